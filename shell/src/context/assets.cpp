#include "context/assets.hpp"

#include "context/csp.hpp"

#include <brotli/decode.h>
#include <sodium.h>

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
  static const AssetTable table{
      std::span(generated::kEmbeddedFiles, generated::kEmbeddedFileCount),
      std::span(generated::kGlobalScriptHashes, generated::kGlobalScriptHashCount),
      std::span(generated::kInlineScriptHashes, generated::kInlineScriptHashesCount)};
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

namespace orbeline {

std::vector<std::string> script_hashes_for(const AssetTable& table, std::string_view html_key) {
  std::vector<std::string> out(table.global_script_hashes.begin(), table.global_script_hashes.end());
  for (const auto& entry : table.inline_script_hashes)
    if (entry.path == html_key) out.insert(out.end(), entry.hashes, entry.hashes + entry.count);
  return out;
}

std::string fresh_nonce() {
  unsigned char raw[16];
  randombytes_buf(raw, sizeof raw);
  char b64[sodium_base64_ENCODED_LEN(sizeof raw, sodium_base64_VARIANT_ORIGINAL)];
  sodium_bin2base64(b64, sizeof b64, raw, sizeof raw, sodium_base64_VARIANT_ORIGINAL);
  return b64;
}

std::optional<ServedAsset> serve_asset(const AssetTable& table, const ContentSecurityPolicy& policy,
                                       std::string_view request_path) {
  auto asset = lookup_asset(table, request_path);
  if (!asset || !asset->is_html) return asset;
  std::vector<std::string> style_nonces;
  constexpr std::string_view placeholder = ORBELINE_STYLE_NONCE_PLACEHOLDER;
  for (auto pos = asset->bytes.find(placeholder); pos != std::string::npos;
       pos = asset->bytes.find(placeholder, pos)) {
    style_nonces.push_back(fresh_nonce());
    asset->bytes.replace(pos, placeholder.size(), style_nonces.back());
  }
  asset->policy = html_policy(policy, script_hashes_for(table, asset->key), style_nonces);
  return asset;
}

}  // namespace orbeline
