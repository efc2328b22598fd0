#pragma once
// The embedded front end and the lookup the window's URI scheme serves from.
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "context/asset_data.hpp"

namespace orbeline {

struct AssetTable {
  std::span<const EmbeddedFile> files;  // sorted by path
};

const AssetTable& build_asset_table();

struct ServedAsset {
  std::string key;        // the path found, e.g. "/index.html"
  std::string bytes;      // unpacked
  std::string_view mime;
  bool is_html = false;
};

// Resolves a request path the way a single-page front end needs: unknown paths get the page document.
std::optional<ServedAsset> lookup_asset(const AssetTable& table, std::string_view request_path);

std::string_view mime_type_for(std::string_view path);
std::string percent_decode(std::string_view s);

}  // namespace orbeline
