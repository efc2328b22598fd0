#include "auth/session_commands.hpp"

#include <cstdio>

#include <fmt/format.h>

#include "auth/profiles.hpp"
#include "auth/session_refresh.hpp"
#include "auth/session_summary.hpp"
#include "lib/run_log.hpp"

namespace orbeline {
namespace {

// These lines go to standard error only, not to the run's log file.

nlohmann::ordered_json summary_of(const StoredSession& session) { return summary_json(session_summary(session)); }

// What is stored now, after a sign-in or sign-out overtook a renewal.
nlohmann::ordered_json stored_now() {
  auto stored = keyring_load();
  return stored && *stored ? summary_of(**stored) : nlohmann::ordered_json(nullptr);
}

}  // namespace

nlohmann::ordered_json auth_session(const AppHandle&) {
  note_line("[auth_session] called");
  auto loaded = load_session();
  if (!loaded) {
    stderr_line(fmt::format("[auth_session] keyring_load error: {}", loaded.error()));
    return nullptr;
  }
  if (!loaded->session) {
    note_line("[auth_session] no session found");
    return nullptr;
  }
  const StoredSession& session = *loaded->session;
  const bool expired = session_expired(session, unix_now());
  note_line(fmt::format("[auth_session] session loaded, expired={}", expired));
  if (!expired) {
    note_line("[auth_session] returning valid session");
    return summary_of(session);
  }

  auto renewed = refresh_session(session, auth_config(), std::chrono::steady_clock::now() + kRefreshLimit);
  if (renewed) {
    if (save_renewed_session(loaded->epoch, *renewed) == GuardedWrite::stale) return stored_now();
    return summary_of(*renewed);
  }
  const RefreshError& e = renewed.error();
  if (e.kind == RefreshFailure::limit_expired) {
    stderr_line("[auth] token refresh timed out — loading with stale session");
  } else if (ends_sign_in(e)) {
    if (clear_session_of_epoch(loaded->epoch) == GuardedWrite::stale) return stored_now();
    return nullptr;
  } else {
    // A network fault or a troubled service is no reason to sign the user out: the refresh token
    // may still be good, and the next call tries again.
    stderr_line("[auth] token refresh failed — loading with stale session");
  }
  if (session_epoch() != loaded->epoch) return stored_now();
  return summary_of(session);
}

std::expected<void, std::string> auth_sign_out(const AppHandle& app) {
  if (auto cleared = clear_signed_out_session(); !cleared) return cleared;
  clear_active_profile();
  note_line("[profile] deactivated on sign-out");
  if (app.emit) {
    try {
      app.emit(kAuthChangedEvent, auth_changed_payload(std::nullopt));
    } catch (...) {
      // A failed emission does not undo the sign-out.
    }
  }
  return {};
}

}  // namespace orbeline
