#pragma once
// Per-user data directories under the data root, and ORBELINE_PROFILE, the active one.
//
// ORBELINE_PROFILE lives in a guarded slot: its first read takes the value the process inherited,
// and later changes go to the slot only (setenv is unsafe once threads run). Child processes get
// it through child_environment().
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "auth/session_store.hpp"

namespace orbeline {

// The session's `sub` when it is a safe single folder name (ASCII letters, digits, '.', '_', '-';
// not "." or ".."; at most 128 bytes), otherwise the first 16 lower-case hex digits of the
// SHA-256 of its e-mail exactly as stored.
std::string profile_id(const StoredSession& session);

// data_root()/profiles/<profile_id>; creates nothing.
std::filesystem::path profile_dir(const StoredSession& session);

// The slot's value: the active data directory, or none. Setting or clearing it also empties the
// live account caches (another user's data must not be served).
std::optional<std::string> active_profile();
void set_active_profile(const std::filesystem::path& dir);
void clear_active_profile();

// Test seam: forget the slot, so its next read takes the environment's value again.
void reset_profile_slot_for_tests();

// The active data directory, resolved on every call: the slot's value (when set, non-empty and
// UTF-8), else the stored session's profile directory, else the data root. Creates the profile
// directory it returns (a failure is ignored, the open that follows reports it).
std::filesystem::path data_dir();

// This process's environment as "NAME=value" entries, with ORBELINE_PROFILE and the God State
// token taken from their slots (each left out when its slot holds nothing).
std::vector<std::string> child_environment();

}  // namespace orbeline
