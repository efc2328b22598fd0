#include "agent/rollout.hpp"

#include <unordered_map>

#include <nlohmann/json.hpp>

#include "backend/http.hpp"
#include "lib/text_utils.hpp"
#include "platform/private_files.hpp"
#include "store/data_root.hpp"

namespace orbeline {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// The entries of `dir` in the order the listing gives them (no sorting); empty when it cannot be
// listed, so a stray file among the folders is passed over rather than ending the search.
std::vector<fs::path> entries_of(const fs::path& dir) {
  std::vector<fs::path> out;
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  for (const fs::directory_iterator end; !ec && it != end; it.increment(ec)) out.push_back(it->path());
  return out;
}

// The text of a JSON member when it is a string.
std::string* text_at(json& object, const char* key) {
  const auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get_ptr<std::string*>() : nullptr;
}

// Calls `f(payload, type)` for every line that is a JSON object with an object payload that has a
// string type, in file order. A carriage return before a line feed is dropped.
template <class F>
void each_payload(std::string_view text, F&& f) {
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    json j = json::parse(line, nullptr, false);
    if (!j.is_object()) continue;
    const auto payload = j.find("payload");
    if (payload == j.end() || !payload->is_object()) continue;
    if (const std::string* type = text_at(*payload, "type")) f(*payload, *type);
  }
}

}  // namespace

std::optional<fs::path> find_rollout_file(std::string_view thread_id) {
  for (const auto& year : entries_of(data_root() / "sessions")) {
    for (const auto& month : entries_of(year)) {
      for (const auto& day : entries_of(month)) {
        for (const auto& candidate : entries_of(day)) {
          const std::string name = utf8_lossy(candidate.filename().native());
          if (name.ends_with(".jsonl") && name.find(thread_id) != std::string::npos) return candidate;
        }
      }
    }
  }
  return std::nullopt;
}

std::vector<RolloutItem> read_rollout_items(std::string thread_id) {
  std::vector<RolloutItem> items;
  if (thread_id.empty()) return items;
  const auto path = find_rollout_file(thread_id);
  if (!path) return items;
  const auto bytes = read_file_bytes(*path);
  if (!bytes || !is_valid_utf8(*bytes)) return items;
  return rollout_items_of(*bytes);
}

std::vector<RolloutItem> rollout_items_of(std::string_view text) {
  std::vector<RolloutItem> items;
  // One parse of the file: a tool's name may be given after its output, so the names are filled
  // in once every line has been seen (the last name given for a call id wins).
  std::unordered_map<std::string, std::string> tool_names;
  std::vector<std::pair<std::size_t, std::string>> unnamed;  // tool_call item, its call id
  each_payload(text, [&](json& payload, const std::string& type) {
    if (type == "function_call") {
      std::string* id = text_at(payload, "call_id");
      std::string* name = text_at(payload, "name");
      if (id && name) tool_names[std::move(*id)] = std::move(*name);
    } else if (type == "user_message" || type == "agent_message") {
      std::string* message = text_at(payload, "message");
      if (message && !message->empty()) {
        items.push_back({type == "user_message" ? "user" : "agent", std::move(*message), ""});
      }
    } else if (type == "reasoning" || type == "thought") {
      std::string* text = text_at(payload, "text");
      if (!text) text = text_at(payload, "message");
      if (text && !text->empty()) items.push_back({"reasoning", std::move(*text), ""});
    } else if (type == "function_call_output") {
      std::string* id = text_at(payload, "call_id");
      if (!id) return;
      std::string* output = text_at(payload, "output");
      std::string text = output ? std::move(*output) : std::string();
      constexpr std::string_view kMarker = "Output:\n";
      if (const auto at = text.find(kMarker); at != std::string::npos) text.erase(0, at + kMarker.size());
      unnamed.emplace_back(items.size(), std::move(*id));
      items.push_back({"tool_call", std::move(text), ""});
    }
  });
  for (auto& [index, id] : unnamed) {
    if (const auto name = tool_names.find(id); name != tool_names.end()) items[index].meta = name->second;
  }
  return items;
}

std::vector<ToolCall> read_rollout_tool_calls(std::string) { return {}; }

}  // namespace orbeline
