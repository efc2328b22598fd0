#pragma once
// The files an Auto Mode runner and the page exchange in the run directory while it works: inbox
// messages to the runner, and ticks.jsonl and insomnia.log back from it. The runner writes its files
// while these commands read them.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace orbeline {

// At most this much of the log per read.
inline constexpr std::uint64_t kLogReadChunk = 32768;

// Replaces the file with `text`; the error is the system's text.
std::expected<void, std::string> write_run_file(const std::filesystem::path& path, std::string_view text);
// The whole file; the error is the system's text.
std::expected<std::string, std::string> read_run_file(const std::filesystem::path& path);

// Writes the trimmed message as inbox/<unix ms>_user.txt. The file appears whole (written under a
// temporary name, then linked into place) and never replaces another: when the name is taken the
// next free millisecond is used, so names keep the order of sending.
std::expected<void, std::string> insomnia_inbox_send(const std::string& run_id, const std::string& message);

// The values of ticks.jsonl whose "tickN" is a non-negative integer above `after`, in file order, at
// most a page of them (kTicksPage): the next page begins after the last one's tickN. Lines that are
// blank, not JSON (one the runner is still writing) or without such a tickN are left.
inline constexpr std::size_t kTicksPage = 200;
std::expected<std::vector<nlohmann::ordered_json>, std::string> insomnia_local_ticks(const std::string& run_id,
                                                                                    std::uint64_t after);

// The size of insomnia.log in bytes; 0 when there is none.
std::expected<std::uint64_t, std::string> insomnia_log_size(const std::string& run_id);

// Up to 32768 bytes of insomnia.log from `offset`, decoded as UTF-8 with ill-formed sequences
// replaced, and the offset after them.
std::expected<std::pair<std::string, std::uint64_t>, std::string> insomnia_read_log(const std::string& run_id,
                                                                                   std::uint64_t offset);

}  // namespace orbeline
