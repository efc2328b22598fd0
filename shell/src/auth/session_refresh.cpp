#include "auth/session_refresh.hpp"

#include <atomic>
#include <mutex>

namespace orbeline {
namespace {

std::mutex g_write_mutex;              // orders guarded writes against sign-in and sign-out
std::atomic<std::uint64_t> g_epoch{0};  // changed only under g_write_mutex

using std::chrono::milliseconds;
using std::chrono::steady_clock;

RefreshError failure(RefreshFailure kind, std::string message, std::vector<std::string> causes = {}) {
  return {kind, {std::move(message), std::move(causes)}};
}

}  // namespace

std::expected<StoredSession, RefreshError> refresh_session(const StoredSession& session, const AuthConfig& config,
                                                           std::optional<steady_clock::time_point> limit) {
  if (!session.refresh_token) return std::unexpected(failure(RefreshFailure::no_refresh_token, "no refresh token available"));

  milliseconds timeout = kTokenRequestLimit;
  bool limit_binds = false;
  if (limit) {
    const auto left = std::chrono::duration_cast<milliseconds>(*limit - steady_clock::now());
    if (left <= milliseconds::zero()) return std::unexpected(failure(RefreshFailure::limit_expired, "refresh limit expired"));
    if (left < timeout) {
      timeout = left;
      limit_binds = true;
    }
  }

  auto answer = post_token_form(
      config, {{"grant_type", "refresh_token"}, {"client_id", config.client_id}, {"refresh_token", *session.refresh_token}},
      timeout);
  if (!answer) {
    const HttpError& e = answer.error();
    if (e.timed_out && limit_binds) return std::unexpected(failure(RefreshFailure::limit_expired, "refresh limit expired"));
    if (e.stage == HttpStage::build) return std::unexpected(failure(RefreshFailure::unavailable, e.detail));
    if (e.stage == HttpStage::send)
      return std::unexpected(failure(RefreshFailure::unavailable, "posting refresh_token to /oauth2/token", {e.detail}));
    // The status came, its body did not.
    if (e.status < 200 || e.status > 299) answer = HttpResponse{e.status, ""};
    else return std::unexpected(failure(RefreshFailure::unavailable, "parsing refresh response", {e.detail}));
  }
  if (answer->status < 200 || answer->status > 299) {
    // RFC 6749 5.2: the token endpoint refuses a bad grant or client with 400 or 401. Anything else
    // (a 5xx, a proxy's 403, 429) says nothing about the refresh token.
    const auto kind = answer->status == 400 || answer->status == 401 ? RefreshFailure::rejected : RefreshFailure::unavailable;
    return std::unexpected(
        failure(kind, "token refresh returned " + http_status_text(answer->status) + ": " + utf8_lossy(answer->body)));
  }
  auto tokens = parse_token_response(answer->body);
  if (!tokens) return std::unexpected(failure(RefreshFailure::unavailable, "parsing refresh response", {tokens.error()}));
  auto claims = id_token_claims(tokens->id_token);
  if (!claims) return std::unexpected(RefreshError{RefreshFailure::unavailable, claims.error()});
  if (!tokens->refresh_token) tokens->refresh_token = session.refresh_token;
  return session_from_claims(std::move(*tokens), std::move(*claims), unix_now());
}

bool session_expired(const StoredSession& session, std::uint64_t now) { return now >= session.expires_at_unix; }

std::expected<StoredSession, std::string> ensure_fresh_session() {
  // A sign-out or sign-in during the renewal makes its result stale: start once more from what is
  // stored then, so a signed-out user's request is not sent with the renewed tokens.
  for (int attempt = 0;; ++attempt) {
    auto loaded = load_session();
    if (!loaded) return std::unexpected(loaded.error());
    if (!loaded->session) return std::unexpected(std::string("not signed in"));
    if (!session_expired(*loaded->session, unix_now())) return std::move(*loaded->session);
    auto renewed = refresh_session(*loaded->session, auth_config());
    if (!renewed) return std::unexpected(std::string("session expired. Please sign in again."));
    // A failed save only means the next call renews again.
    if (save_renewed_session(loaded->epoch, *renewed) != GuardedWrite::stale || attempt > 0) return std::move(*renewed);
  }
}

std::uint64_t session_epoch() { return g_epoch.load(); }

std::expected<LoadedSession, std::string> load_session() {
  // The epoch is read first: a sign-out between the two reads makes later writes stale, never lost.
  LoadedSession out{session_epoch(), std::nullopt};
  auto stored = keyring_load();
  if (!stored) return std::unexpected(stored.error());
  out.session = std::move(*stored);
  return out;
}

GuardedWrite save_renewed_session(std::uint64_t epoch, const StoredSession& session) {
  std::lock_guard lock(g_write_mutex);
  if (g_epoch.load() != epoch) return GuardedWrite::stale;
  return keyring_save(session) ? GuardedWrite::done : GuardedWrite::failed;
}

GuardedWrite clear_session_of_epoch(std::uint64_t epoch) {
  std::lock_guard lock(g_write_mutex);
  if (g_epoch.load() != epoch) return GuardedWrite::stale;
  return keyring_clear() ? GuardedWrite::done : GuardedWrite::failed;
}

std::expected<void, std::string> save_signed_in_session(const StoredSession& session) {
  std::lock_guard lock(g_write_mutex);
  auto saved = keyring_save(session);
  g_epoch.fetch_add(1);
  return saved;
}

std::expected<void, std::string> clear_signed_out_session() {
  std::lock_guard lock(g_write_mutex);
  auto cleared = keyring_clear();
  g_epoch.fetch_add(1);
  return cleared;
}

}  // namespace orbeline
