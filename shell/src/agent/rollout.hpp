#pragma once
// Past conversations as the local agent server records them: one JSON object per line in
// <data root>/sessions/<year>/<month>/<day>/<name with the thread id>.jsonl. Read only; the data
// root, never the profile folder.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orbeline {

struct RolloutItem {
  std::string kind;  // "user", "agent", "reasoning" or "tool_call"
  std::string text;
  std::string meta;  // the tool's name for a tool_call, else empty
  bool operator==(const RolloutItem&) const = default;
};

template <class J>
void to_json(J& j, const RolloutItem& i) {
  j = J{{"kind", i.kind}, {"text", i.text}, {"meta", i.meta}};
}

struct ToolCall {
  std::string call_id;
  std::string name;
  std::string output;
};

template <class J>
void to_json(J& j, const ToolCall& c) {
  j = J{{"call_id", c.call_id}, {"name", c.name}, {"output", c.output}};
}

// The first .jsonl file, in directory listing order, whose name contains `thread_id`. A folder
// level that cannot be listed (a stray file where a folder should be) is passed over.
std::optional<std::filesystem::path> find_rollout_file(std::string_view thread_id);

// The thread's items in file order; empty when there is no such file, it is not UTF-8, or the
// thread id is empty (it would match any file). Lines that are not JSON, such as a last line the
// agent server is still writing, are skipped.
std::vector<RolloutItem> read_rollout_items(std::string thread_id);

// The items of a rollout file's text (UTF-8), as read_rollout_items gives them.
std::vector<RolloutItem> rollout_items_of(std::string_view text);

// Always empty.
std::vector<ToolCall> read_rollout_tool_calls(std::string thread_id);

}  // namespace orbeline
