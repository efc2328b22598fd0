#pragma once
// Protection of the stored session for the current user, in place of the Windows Data Protection
// API: an authenticated libsodium secret box under a key kept outside the data root (in the XDG
// data folder, mode 0600), so a copied ~/.orbeline cannot be opened elsewhere. A blob made under
// another key, altered, or cut short does not unprotect.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace orbeline {

// <XDG data home>/orbeline/session.key
std::filesystem::path protect_key_path();

// `plain` sealed under the user's key (created on first use). Errors: "DPAPI encrypt failed: {error}".
std::expected<std::string, std::string> dpapi_protect(std::string_view plain);

// The bytes sealed in `blob`. Errors: "DPAPI decrypt failed: {error}".
std::expected<std::string, std::string> dpapi_unprotect(std::string_view blob);

}  // namespace orbeline
