#pragma once
// The queue of memory operations that processes beside the shell append to, one JSON value per
// line, in the data root's memory_sync_queue.jsonl. The shell never writes it; it only drains it.
//
// A drain takes the queue's exclusive flock without waiting (a held lock leaves the queue for the
// next call), renames the file to memory_sync_queue.draining.jsonl (never over an existing one),
// reads it, then removes it. Writers keep lines safe by appending under a lock of their own:
//   open the queue with O_WRONLY | O_APPEND | O_CREAT, flock it (LOCK_EX or LOCK_SH), and when
//   fstat of the descriptor no longer matches stat of the path (a drain moved the file away while
//   the writer waited), close and start again; then write whole lines and close.
// A writer that appends without the lock may still lose a line: one that opened the queue before
// the rename and writes after the drain's last read.
#include <string_view>

#include <nlohmann/json.hpp>

namespace orbeline {

struct MemorySyncOps {
  nlohmann::ordered_json ops = nlohmann::ordered_json::array();  // each usable line's value, in file order
};

inline void to_json(nlohmann::ordered_json& j, const MemorySyncOps& m) { j = {{"ops", m.ops}}; }

// Every usable line queued so far, each once: first those of a draining file that an earlier drain
// left behind, then the queue's. Blank lines and lines that are not JSON are dropped; never fails.
MemorySyncOps read_and_clear_memory_sync_queue();

// Appends the value of each usable line of `text` to `ops`: one value per "\n"-separated line (a
// "\r" before it allowed; the last line needs no "\n"). A line that is not JSON, ill-formed UTF-8
// included, is dropped and the others stay.
void parse_memory_sync_lines(std::string_view text, nlohmann::ordered_json& ops);

}  // namespace orbeline
