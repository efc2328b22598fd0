/*
 * Takes links that reach the running instance, from a second start's arguments or a JSON payload,
 * and passes each to the installed handler on the blocking pool. Both entry points end in
 * start_link_task, which calls handle_link, logs a failure and emits the auth error event. The
 * handler is the one piece of shared state and is guarded by a mutex. Link text goes through
 * redact_link before it is logged here.
 */
#include "auth/link_delivery.hpp"

#include <cstdio>
#include <mutex>
#include <optional>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "auth/session_summary.hpp"
#include "auth/sign_in_callback.hpp"
#include "lib/run_log.hpp"
#include "lib/runtime.hpp"

namespace orbeline {
namespace {

std::mutex g_handler_mutex;
DeepLinkHandler g_handler;  // guarded by g_handler_mutex


std::expected<void, AuthError> handle_link(const AppHandle& app, const std::string& link) {
  DeepLinkHandler handler;
  {
    // The handler is copied under the lock and called outside it, so a slow sign-in does not block
    // set_deep_link_handler, and a handler that installs another one does not deadlock.
    std::lock_guard lock(g_handler_mutex);
    handler = g_handler;
  }
  // With no handler the link is logged and dropped, not queued; the result counts as success, so
  // the page gets no error event.
  if (!handler) {
    stderr_line(fmt::format("[auth] deep-link received, no sign-in handler yet: {}", redact_link(link)));
    return {};
  }
  try {
    return handler(app, link);
  } catch (const std::exception& e) {
    return std::unexpected(AuthError{e.what(), {}});
  }
}

// One link, handled once; a failure is logged in full and the page is told its message.
void start_link_task(const AppHandle& app, std::string link, bool forwarded) {
  // The task outlives this call, so it owns copies of the app handle and the link.
  spawn_blocking([app, link = std::move(link), forwarded] {
    if (forwarded) stderr_line(fmt::format("[auth] single-instance forwarded deep-link: {}", redact_link(link)));
    auto result = handle_link(app, link);
    if (result) return;
    stderr_line(fmt::format("[auth] deep-link failed: {}", result.error().full()));
    try {
      if (app.emit) app.emit(kAuthErrorEvent, auth_error_payload(result.error().message));
    } catch (...) {
      // Nobody to tell: the line above is all there is.
    }
  });
}

}  // namespace

std::string redact_link(std::string_view link) {
  auto cut = link.find_first_of("?#");
  if (cut == std::string_view::npos) return std::string(link);
  std::string out(link.substr(0, cut));
  // Keep the parameter names, which say what kind of link it was, and drop their values.
  auto query = link.substr(cut + 1);
  if (link[cut] == '?') {
    if (auto hash = query.find('#'); hash != std::string_view::npos) query = query.substr(0, hash);
    std::string names;
    std::size_t start = 0;
    while (start <= query.size() && !query.empty()) {
      // find gives npos for the last pair, and min turns that into the query's end, which also
      // ends the loop below.
      auto end = std::min(query.find('&', start), query.size());
      auto pair = query.substr(start, end - start);
      auto name = pair.substr(0, pair.find('='));
      // "?code=1&state=2" becomes "?code=…&state=…"; pairs with an empty name are skipped.
      if (!name.empty()) names += (names.empty() ? "?" : "&") + std::string(name) + "=…";
      start = end + 1;
      if (end == query.size()) break;
    }
    out += names;
  }
  return out;
}

std::vector<std::string> links_in(const std::vector<std::string>& args) {
  std::vector<std::string> out;
  for (const auto& a : args)
    if (a.find(kLinkMarker) != std::string::npos) out.push_back(a);
  return out;
}

void set_deep_link_handler(DeepLinkHandler handler) {
  std::lock_guard lock(g_handler_mutex);
  g_handler = std::move(handler);
}

void on_second_instance(const AppHandle& app, const std::vector<std::string>& args, const std::string&) {
  for (auto& link : links_in(args)) start_link_task(app, std::move(link), true);
}

void on_deep_link_event(const AppHandle& app, std::string_view payload) {
  // Links are collected first and their tasks started after the loop, so a bad third entry cannot
  // leave the first two already running.
  std::vector<std::string> links;
  try {
    const auto urls = nlohmann::json::parse(payload);
    if (!urls.is_array()) return;
    for (const auto& url : urls) {
      if (!url.is_string()) return;
      auto parsed = parse_link(url.get<std::string>());
      if (!parsed) return;
      links.push_back(std::move(parsed->serialized));
    }
  } catch (const nlohmann::json::exception&) {
    return;
  }
  for (auto& link : links) start_link_task(app, std::move(link), false);
}

}  // namespace orbeline
