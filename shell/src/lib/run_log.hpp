#pragma once
// One timestamped line to standard error and to this run's log file.
#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>

namespace orbeline {

// Writes "<local time %Y-%m-%d %H:%M:%S.mmm> <message>" to stderr and, once a run log is open,
// appends it to the file. Never throws; write errors are ignored. Any thread.
void log_line(std::string_view message) noexcept;

// A plain line (no time stamp) to standard error only, written in one piece: the tagged lines
// ("[auth] …", "[db] …") a user at the terminal may need, errors above all. Never throws.
void stderr_line(std::string_view line) noexcept;

// A routine tagged line (sync rounds, schema migrations, the sign-in's steps, the banner): to the
// run log only, time-stamped as log_line writes it, so the terminal stays quiet. Before a run log is
// open (and in tests, which open none) it goes to standard error as stderr_line does. Never throws.
void note_line(std::string_view line) noexcept;

// This run's log file; empty while none is open.
std::filesystem::path run_log_path() noexcept;

std::string format_log_time(std::chrono::system_clock::time_point t);
// "app-YYYYmmdd-HHMMSS.log" in local time.
std::string run_log_name(std::chrono::system_clock::time_point t);
// Whether a logs-folder entry takes part in pruning.
bool counts_as_run_log(std::string_view file_name);

// Deletes all counted entries but the `keep` with the greatest names. Entries held open by a
// running instance of the program are never deleted.
void prune_run_logs(const std::filesystem::path& logs_dir, std::size_t keep = 9) noexcept;

// Opens (appending, creating) the run log for `now` and stores it in the process-wide slot.
// The file stays open and share-locked for the life of the process. False when it cannot be opened.
bool open_run_log(const std::filesystem::path& logs_dir,
                  std::chrono::system_clock::time_point now = std::chrono::system_clock::now()) noexcept;

// Start-up steps for the run log: create the logs folder, prune, open, banner, panic hook.
// Returns false when the logs folder could not be created (nothing else is set up then).
bool prepare_run_log(const std::filesystem::path& data_root) noexcept;

// A start that only handed its link to the running instance: closes this run's log and removes
// it, unless another running instance holds the same file (started within the same second).
void discard_run_log() noexcept;

// Test seam: forget the open run log (closes it).
void reset_run_log_for_tests() noexcept;

}  // namespace orbeline
