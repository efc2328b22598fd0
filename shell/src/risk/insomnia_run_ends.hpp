#pragma once
// Ends of Auto Mode runs noted outside state.db: a run halted while another process holds the
// database's write lock must not come back "running" after a restart. The page notes the ended row
// here first (a small file of its own, replaced whole, never waiting on state.db's lock), writes it
// to state.db, and forgets the note once that write landed. The history reader takes a noted end
// over a "running" row.
#include <expected>
#include <string>
#include <vector>

#include "store/portfolio.hpp"

namespace orbeline {

// At most this many notes are kept; the oldest ends go first.
inline constexpr std::size_t kMaxRunEndNotes = 200;

// Adds or replaces the note of `run.id`. Error: "insomnia_end_note: {error}".
std::expected<void, std::string> insomnia_end_note(InsomniaRunRow run);

// Every note, newest end first. A missing file is no notes; a file that cannot be read is an error
// ("insomnia_end_list: {error}"): the ends it holds are then unknown.
std::expected<std::vector<InsomniaRunRow>, std::string> insomnia_end_list();

// Drops the note of `run_id` (none is no error). Error: "insomnia_end_forget: {error}".
std::expected<void, std::string> insomnia_end_forget(std::string run_id);

}  // namespace orbeline
