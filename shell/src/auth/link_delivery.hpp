#pragma once
// Links of the orbeline scheme reaching the running instance: handed over by a second start, or
// announced as a JSON array of URLs. Each link is handled once, in a task of its own.
#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "auth/sign_in.hpp"
#include "lib/dispatch.hpp"

namespace orbeline {

inline constexpr std::string_view kLinkMarker = "orbeline://";

// The link without its query and fragment values, for log lines: codes and tokens stay out of logs.
std::string redact_link(std::string_view link);

// The links of a command line (every argument that contains the marker), in order.
std::vector<std::string> links_in(const std::vector<std::string>& args);

// Where a link goes to be handled; start-up installs the sign-in callback here. It runs on the
// blocking pool; a failure is logged with its causes and reaches the page as auth-error (the
// message alone).
using DeepLinkHandler = std::function<std::expected<void, AuthError>(const AppHandle&, const std::string& link)>;
void set_deep_link_handler(DeepLinkHandler handler);

// The hand-off callback: one task per link found in `args`. The caller focuses the window.
void on_second_instance(const AppHandle& app, const std::vector<std::string>& args, const std::string& cwd);

// A payload of URLs: the JSON text of an array of strings, each one a URL. One task per URL, in
// its parsed form; a payload that is anything else is dropped whole, silently.
void on_deep_link_event(const AppHandle& app, std::string_view payload);

}  // namespace orbeline
