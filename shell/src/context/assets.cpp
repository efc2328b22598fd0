#include "context/assets.hpp"

#include <brotli/decode.h>

#include <algorithm>

namespace orbeline {
namespace {

const EmbeddedFile* find(const AssetTable& table, std::string_view key) {
  auto it = std::lower_bound(table.files.begin(), table.files.end(), key,
                             [](const EmbeddedFile& f, std::string_view k) { return f.path < k; });
  return (it != table.files.end() && it->path == key) ? &*it : nullptr;
}

std::optional<std::string> unpack(const EmbeddedFile& f) {
  std::string out(f.unpacked_size, '\0');
  size_t out_size = out.size();
  if (BrotliDecoderDecompress(f.size, f.data, &out_size, reinterpret_cast<uint8_t*>(out.data())) !=
          BROTLI_DECODER_RESULT_SUCCESS ||
      out_size != f.unpacked_size)
    return std::nullopt;
  return out;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

const AssetTable& build_asset_table() {
  static const AssetTable table{std::span(generated::kEmbeddedFiles, generated::kEmbeddedFileCount)};
  return table;
}

std::string percent_decode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && hex_value(s[i + 1]) >= 0 && hex_value(s[i + 2]) >= 0) {
      out += static_cast<char>(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

std::string_view mime_type_for(std::string_view path) {
  static constexpr std::pair<std::string_view, std::string_view> kTypes[] = {
      {".html", "text/html"},         {".js", "text/javascript"},  {".mjs", "text/javascript"},
      {".css", "text/css"},           {".png", "image/png"},       {".svg", "image/svg+xml"},
      {".gif", "image/gif"},          {".ico", "image/x-icon"},    {".json", "application/json"},
      {".woff2", "font/woff2"},       {".webp", "image/webp"},     {".wasm", "application/wasm"}};
  for (auto [ext, type] : kTypes)
    if (path.ends_with(ext)) return type;
  return "application/octet-stream";
}

std::optional<ServedAsset> lookup_asset(const AssetTable& table, std::string_view request_path) {
  std::string_view trimmed = request_path;
  if (trimmed.ends_with('/')) trimmed.remove_suffix(1);
  std::string path = percent_decode(trimmed);
  if (path.empty()) path = "index.html";
  else path.erase(0, 1);
  while (path.starts_with('/')) path.erase(0, 1);
  std::string key = "/" + path;

  const EmbeddedFile* hit = find(table, key);
  if (!hit) hit = find(table, key + ".html");
  if (!hit) hit = find(table, key + "/index.html");
  if (!hit) hit = find(table, "/index.html");
  if (!hit) return std::nullopt;

  auto bytes = unpack(*hit);
  if (!bytes) return std::nullopt;
  ServedAsset out{std::string(hit->path), std::move(*bytes), mime_type_for(hit->path), hit->path.ends_with(".html")};
  return out;
}

}  // namespace orbeline
