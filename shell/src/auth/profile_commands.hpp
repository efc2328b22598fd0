#pragma once
// The commands with which the page switches the active profile directory after a sign-in or
// sign-out.
#include <expected>
#include <string>

namespace orbeline {

// Makes the stored user's profile directory the active one and migrates its state.db; returns
// the directory as text. Errors: "no session — cannot activate profile", the session store's
// error text, or the system's text when the directory cannot be created (nothing changes then).
std::expected<std::string, std::string> activate_user_profile();

// Forgets the active profile. data_dir() returns to the data root only once no session is stored.
void deactivate_user_profile();

}  // namespace orbeline
