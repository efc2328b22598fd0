#pragma once
// Renewal of the access token with the refresh token, and the order between renewals and the
// sign-ins and sign-outs that replace the stored session.
#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "auth/session_store.hpp"
#include "auth/sign_in.hpp"

namespace orbeline {

// The limit auth_session and the sync cycle put on a whole renewal.
inline constexpr std::chrono::seconds kRefreshLimit{5};

enum class RefreshFailure {
  no_refresh_token,  // nothing was sent
  rejected,          // the sign-in service refused the refresh token (400 or 401)
  unavailable,       // no usable answer: transport, time-out, another status, an unreadable answer
  limit_expired,     // the caller's limit ran out first; the request was abandoned
};

struct RefreshError {
  RefreshFailure kind = RefreshFailure::unavailable;
  AuthError error;
};

// Whether the sign-in is over for good: the service said so, or there is nothing to renew with.
inline bool ends_sign_in(const RefreshError& e) {
  return e.kind == RefreshFailure::no_refresh_token || e.kind == RefreshFailure::rejected;
}

// Trades the session's refresh token for new tokens (15 s per request; `limit`, when given, bounds
// the whole renewal). Saves nothing. The renewed session keeps the old refresh token when the
// answer carries none; its identity comes from the new ID token only.
std::expected<StoredSession, RefreshError> refresh_session(
    const StoredSession& session, const AuthConfig& config,
    std::optional<std::chrono::steady_clock::time_point> limit = std::nullopt);

// now >= expires_at_unix.
bool session_expired(const StoredSession& session, std::uint64_t now);

// The stored session with an access token that has not expired, renewed and saved first when
// needed. Errors: the store's text, "not signed in", "session expired. Please sign in again.".
std::expected<StoredSession, std::string> ensure_fresh_session();

// Each sign-in and sign-out opens a new epoch of the stored session. Renewals remember the epoch in
// which they loaded the session and write only while it lasts, so a renewal that ends after a
// sign-out cannot bring the session back, nor overwrite the next user's.
struct LoadedSession {
  std::uint64_t epoch = 0;
  std::optional<StoredSession> session;
};
std::expected<LoadedSession, std::string> load_session();
std::uint64_t session_epoch();

enum class GuardedWrite { done, failed, stale };
// Saves a renewed session / removes the stored one, unless a new epoch has begun since `epoch`.
GuardedWrite save_renewed_session(std::uint64_t epoch, const StoredSession& session);
GuardedWrite clear_session_of_epoch(std::uint64_t epoch);

// Save of a new sign-in and removal on sign-out; both open a new epoch. Errors: the store's.
std::expected<void, std::string> save_signed_in_session(const StoredSession& session);
std::expected<void, std::string> clear_signed_out_session();

}  // namespace orbeline
