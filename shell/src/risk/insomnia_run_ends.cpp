/*
 * Keeps notes of ended runs as one JSON array in the data directory. Nothing is cached between
 * calls: each public function takes the one mutex, reads the whole list through read_notes and,
 * when it changes something, hands the list to write_notes, which sorts, trims and rewrites it.
 * The helpers do not lock, so they must be called with the mutex held.
 */
#include "risk/insomnia_run_ends.hpp"

#include <algorithm>
#include <cerrno>
#include <mutex>

#include <nlohmann/json.hpp>

#include "auth/profiles.hpp"
#include "lib/strict_json.hpp"
#include "platform/private_files.hpp"
#include "risk/insomnia_runs.hpp"

namespace orbeline {
namespace {

// Read, change and replace under one lock: two notes at once must not drop one another.
std::mutex& notes_lock() {
  static std::mutex m;
  return m;
}

std::filesystem::path notes_path() { return data_dir() / "insomnia_run_ends.json"; }

// One row that does not parse fails the whole read. The callers differ on that error: listing and
// forgetting pass it on, while insomnia_end_note starts from an empty list.
std::expected<std::vector<InsomniaRunRow>, std::string> read_notes() {
  auto path = notes_path();
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) {
    if (ec) return std::unexpected(ec.message());
    return std::vector<InsomniaRunRow>{};
  }
  auto bytes = read_file_bytes(path);
  if (!bytes) return std::unexpected(bytes.error());
  auto value = parse_without_duplicates(*bytes);
  if (!value) return std::unexpected(value.error());
  if (!value->is_array()) return std::unexpected(std::string("not a list"));
  std::vector<InsomniaRunRow> rows;
  for (const auto& item : *value) {
    auto row = InsomniaRunRowArg::read(item);
    if (!row) return std::unexpected(row.error());
    rows.push_back(std::move(*row));
  }
  return rows;
}

std::expected<void, std::string> write_notes(std::vector<InsomniaRunRow> rows) {
  std::stable_sort(rows.begin(), rows.end(), [](const InsomniaRunRow& a, const InsomniaRunRow& b) {
    // A row without an end is placed by its start: one started at 100 and ended at 900 comes
    // before one started at 500 with no end.
    return a.ended_at_ms.value_or(a.started_at_ms) > b.ended_at_ms.value_or(b.started_at_ms);
  });
  // This cut relies on the sort above: of 201 rows, the last one, with the oldest time, is
  // dropped.
  if (rows.size() > kMaxRunEndNotes) rows.resize(kMaxRunEndNotes);
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const auto& row : rows) list.push_back(row);
  auto path = notes_path();
  if (auto dirs = create_private_dirs(path.parent_path()); !dirs) return std::unexpected(dirs.error());
  return write_private_file(path, list.dump());
}

}  // namespace

std::expected<void, std::string> insomnia_end_note(InsomniaRunRow run) {
  std::lock_guard lock(notes_lock());
  auto rows = read_notes();
  // A file that cannot be read is replaced: the note being made matters more than notes it hid.
  if (!rows) rows = std::vector<InsomniaRunRow>{};
  // Erasing before the push keeps one note per id, and the comparison must finish before `run` is
  // moved from.
  std::erase_if(*rows, [&](const InsomniaRunRow& r) { return r.id == run.id; });
  rows->push_back(std::move(run));
  if (auto written = write_notes(std::move(*rows)); !written) return std::unexpected("insomnia_end_note: " + written.error());
  return {};
}

std::expected<std::vector<InsomniaRunRow>, std::string> insomnia_end_list() {
  std::lock_guard lock(notes_lock());
  auto rows = read_notes();
  if (!rows) return std::unexpected("insomnia_end_list: " + rows.error());
  return rows;
}

std::expected<void, std::string> insomnia_end_forget(std::string run_id) {
  std::lock_guard lock(notes_lock());
  auto rows = read_notes();
  if (!rows) return std::unexpected("insomnia_end_forget: " + rows.error());
  auto before = rows->size();
  std::erase_if(*rows, [&](const InsomniaRunRow& r) { return r.id == run_id; });
  // An unknown id leaves the file untouched.
  if (rows->size() == before) return {};
  if (auto written = write_notes(std::move(*rows)); !written) return std::unexpected("insomnia_end_forget: " + written.error());
  return {};
}

}  // namespace orbeline
