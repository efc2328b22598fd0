#pragma once
// Links of the orbeline scheme handed to the running instance by a second start.
#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/dispatch.hpp"

namespace orbeline {

inline constexpr std::string_view kLinkMarker = "orbeline://";

// The link without its query and fragment values, for log lines: codes and tokens stay out of logs.
std::string redact_link(std::string_view link);

// The links of a command line (every argument that contains the marker), in order.
std::vector<std::string> links_in(const std::vector<std::string>& args);

// Where a link goes to be handled; the sign-in callback installs itself here. It runs on the
// asynchronous runtime and returns an error text on failure.
using DeepLinkHandler = std::function<std::expected<void, std::string>(const AppHandle&, const std::string& link)>;
void set_deep_link_handler(DeepLinkHandler handler);

// The hand-off callback: one task per link found in `args`. The caller focuses the window.
void on_second_instance(const AppHandle& app, const std::vector<std::string>& args, const std::string& cwd);

}  // namespace orbeline
