#include "auth/link_delivery.hpp"

#include <cstdio>
#include <mutex>

#include <fmt/format.h>

#include "lib/runtime.hpp"

namespace orbeline {
namespace {

std::mutex g_handler_mutex;
DeepLinkHandler g_handler;  // guarded by g_handler_mutex

void err_line(const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); }

std::expected<void, std::string> handle_link(const AppHandle& app, const std::string& link) {
  DeepLinkHandler handler;
  {
    std::lock_guard lock(g_handler_mutex);
    handler = g_handler;
  }
  if (!handler) {
    err_line(fmt::format("[auth] deep-link received, no sign-in handler yet: {}", redact_link(link)));
    return {};
  }
  return handler(app, link);
}

}  // namespace

std::string redact_link(std::string_view link) {
  auto cut = link.find_first_of("?#");
  if (cut == std::string_view::npos) return std::string(link);
  std::string out(link.substr(0, cut));
  // Keep the parameter names, which say what kind of link it was, and drop their values.
  auto query = link.substr(cut + 1);
  if (link[cut] == '?') {
    if (auto hash = query.find('#'); hash != std::string_view::npos) query = query.substr(0, hash);
    std::string names;
    std::size_t start = 0;
    while (start <= query.size() && !query.empty()) {
      auto end = std::min(query.find('&', start), query.size());
      auto pair = query.substr(start, end - start);
      auto name = pair.substr(0, pair.find('='));
      if (!name.empty()) names += (names.empty() ? "?" : "&") + std::string(name) + "=…";
      start = end + 1;
      if (end == query.size()) break;
    }
    out += names;
  }
  return out;
}

std::vector<std::string> links_in(const std::vector<std::string>& args) {
  std::vector<std::string> out;
  for (const auto& a : args)
    if (a.find(kLinkMarker) != std::string::npos) out.push_back(a);
  return out;
}

void set_deep_link_handler(DeepLinkHandler handler) {
  std::lock_guard lock(g_handler_mutex);
  g_handler = std::move(handler);
}

void on_second_instance(const AppHandle& app, const std::vector<std::string>& args, const std::string&) {
  for (auto& link : links_in(args)) {
    spawn([app, link] {
      err_line(fmt::format("[auth] single-instance forwarded deep-link: {}", redact_link(link)));
      auto result = handle_link(app, link);
      if (!result) {
        err_line(fmt::format("[auth] deep-link failed: {}", result.error()));
        if (app.emit) app.emit("auth-error", result.error());
      }
    });
  }
}

}  // namespace orbeline
