#pragma once
// The embedded front end and the lookup the window's URI scheme serves from.
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "context/asset_data.hpp"
#include "context/csp.hpp"

namespace orbeline {

struct AssetTable {
  std::span<const EmbeddedFile> files;  // sorted by path
  std::span<const std::string_view> global_script_hashes;
  std::span<const InlineScriptHashes> inline_script_hashes;
};

const AssetTable& build_asset_table();

struct ServedAsset {
  std::string key;        // the path found, e.g. "/index.html"
  std::string bytes;      // unpacked
  std::string_view mime;
  bool is_html = false;
  std::string policy;     // Content-Security-Policy for HTML, empty otherwise
};

// Resolves a request path the way a single-page front end needs: unknown paths get the page document.
std::optional<ServedAsset> lookup_asset(const AssetTable& table, std::string_view request_path);

// For an HTML file: the 3 kinds of script hashes that belong in its policy (global, then its own).
std::vector<std::string> script_hashes_for(const AssetTable& table, std::string_view html_key);

// A lookup ready to send: style-nonce placeholders replaced by fresh nonces and, for HTML, the
// policy with the hashes and those nonces.
std::optional<ServedAsset> serve_asset(const AssetTable& table, const std::vector<CspDirective>& policy,
                                       std::string_view request_path);

std::string fresh_nonce();

std::string_view mime_type_for(std::string_view path);
std::string percent_decode(std::string_view s);

}  // namespace orbeline
