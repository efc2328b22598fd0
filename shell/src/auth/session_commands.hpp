#pragma once
// The page's view of the stored sign-in: auth_session and auth_sign_out.
#include <expected>
#include <string>

#include <nlohmann/json.hpp>

#include "lib/dispatch.hpp"

namespace orbeline {

// The session summary, or null when nobody is signed in. An expired session is renewed within 5 s;
// when the renewal runs late or cannot reach the service the stale summary is returned, and only a
// sign-in service that refuses the refresh token (or a session without one) signs the user out.
// Never fails; emits nothing.
nlohmann::ordered_json auth_session(const AppHandle& app);

// Removes the stored session, clears the active profile and emits auth-changed with null.
// Error: the store's ("removing session file").
std::expected<void, std::string> auth_sign_out(const AppHandle& app);

}  // namespace orbeline
