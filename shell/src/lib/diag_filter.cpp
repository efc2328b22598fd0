/*
 * Parses comma-separated log directives and decides whether a message of a given domain and level
 * passes. Parsing and matching both go through the same trimming and lowercasing, so targets
 * compare as plain prefixes. One bad directive rejects the whole text, and the environment reader
 * then falls back to the default.
 */
#include "lib/diag_filter.hpp"

#include <algorithm>
#include <cctype>

namespace orbeline {
namespace {

std::string lower_trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

std::optional<DiagLevel> parse_level(std::string_view s) {
  static constexpr std::pair<std::string_view, DiagLevel> kLevels[] = {
      {"off", DiagLevel::Off},   {"error", DiagLevel::Error}, {"warn", DiagLevel::Warn},
      {"info", DiagLevel::Info}, {"debug", DiagLevel::Debug}, {"trace", DiagLevel::Trace}};
  for (auto [name, level] : kLevels)
    if (s == name) return level;
  return std::nullopt;
}

bool valid_target(std::string_view t) {
  return !t.empty() && std::all_of(t.begin(), t.end(), [](unsigned char c) {
    return std::isalnum(c) || c == '_' || c == '-' || c == '.' || c == ':';
  });
}

}  // namespace

bool DiagFilter::enabled(std::string_view domain, DiagLevel level) const {
  std::string d = lower_trim(domain);
  const DiagDirective* best = nullptr;
  for (const auto& dir : directives) {
    bool match = dir.target.empty() || d.starts_with(dir.target);
    // Strictly longer, so the first of two equal targets wins: "gtk=warn,gtk=debug" holds gtk to
    // warn.
    if (match && (!best || dir.target.size() > best->target.size())) best = &dir;
  }
  // Higher levels are more verbose: a directive at warn passes error and warn, not info.
  return best && level != DiagLevel::Off && level <= best->level;
}

std::optional<DiagFilter> parse_diag_filter(std::string_view spec) {
  DiagFilter filter;
  std::size_t start = 0;
  while (start <= spec.size()) {
    auto end = spec.find(',', start);
    if (end == std::string_view::npos) end = spec.size();
    std::string part = lower_trim(spec.substr(start, end - start));
    // After the last part end is spec.size(), so start moves one past it and the loop ends.
    start = end + 1;
    // Stray commas are tolerated, but a text of nothing else leaves no directives and is rejected
    // below.
    if (part.empty()) continue;
    // Splits at the first '=', so "a=b=warn" fails on the level "b=warn".
    auto eq = part.find('=');
    if (eq == std::string::npos) {
      // A bare word is either a level for everything or a target switched fully on.
      if (auto level = parse_level(part)) filter.directives.push_back({"", *level});
      else if (valid_target(part)) filter.directives.push_back({part, DiagLevel::Trace});
      else return std::nullopt;
      continue;
    }
    std::string target = lower_trim(part.substr(0, eq));
    auto level = parse_level(lower_trim(part.substr(eq + 1)));
    if (!valid_target(target) || !level) return std::nullopt;
    filter.directives.push_back({target, *level});
  }
  if (filter.directives.empty()) return std::nullopt;
  return filter;
}

DiagFilter diag_filter_from_env(const char* value) {
  if (value)
    if (auto parsed = parse_diag_filter(value)) return *parsed;
  // Dereferenced unchecked: kDefaultDiagFilter must stay parsable.
  return *parse_diag_filter(kDefaultDiagFilter);
}

}  // namespace orbeline
