/*
 * Turns request paths into front-end files that are stored Brotli-compressed in the program, and
 * prepares them for serving. resolve_asset picks the table entry, UnpackedAssets decompresses each
 * distinct blob once and shares the result, and serve_asset gives HTML pages fresh style nonces
 * and a matching policy. A background thread unpacks everything ahead of need, while a request
 * that comes sooner unpacks its own file or waits for the thread already doing so.
 */
#include "context/assets.hpp"

#include "context/csp.hpp"

#include <brotli/decode.h>
#include <sodium.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <thread>

namespace orbeline {
namespace {

// Binary search, so the table must be sorted by path in plain byte order; an entry out of order
// could be missed.
const EmbeddedFile* find(const AssetTable& table, std::string_view key) {
  auto it = std::lower_bound(table.files.begin(), table.files.end(), key,
                             [](const EmbeddedFile& f, std::string_view k) { return f.path < k; });
  return (it != table.files.end() && it->path == key) ? &*it : nullptr;
}

std::shared_ptr<const std::string> unpack(const EmbeddedFile& f) {
  auto out = std::make_shared<std::string>(f.unpacked_size, '\0');
  size_t out_size = out->size();
  // The recorded unpacked size is both the buffer's size and a check: a blob that decodes to any
  // other length gives null, just as a damaged one does.
  if (BrotliDecoderDecompress(f.size, f.data, &out_size, reinterpret_cast<uint8_t*>(out->data())) !=
          BROTLI_DECODER_RESULT_SUCCESS ||
      out_size != f.unpacked_size)
    return nullptr;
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

// Decodes valid %XX pairs and copies everything else as it stands: "%41b%4" becomes "Ab%4". A "+"
// is not turned into a space.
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

struct UnpackedAssets::Slot {
  const EmbeddedFile* file = nullptr;  // the first entry holding this blob
  std::once_flag once;
  std::atomic<bool> done{false};
  std::shared_ptr<const std::string> bytes;  // written once, under `once`
};

// Entries that point to the same blob share a slot. With data pointers A, B, A the index becomes
// 0, 1, 0 and two slots are made.
UnpackedAssets::UnpackedAssets(const AssetTable& table) : table_(table), slot_index_(table.files.size()) {
  std::map<const unsigned char*, std::size_t> blob_slot;
  for (std::size_t i = 0; i < table.files.size(); ++i)
    slot_index_[i] = blob_slot.emplace(table.files[i].data, blob_slot.size()).first->second;
  slots_ = std::make_unique<Slot[]>(blob_slot.size());
  // Runs backwards so that the lowest entry writes last and stays as the slot's file.
  for (std::size_t i = table.files.size(); i-- > 0;) slots_[slot_index_[i]].file = &table.files[i];
}

UnpackedAssets::~UnpackedAssets() = default;

// Finds the entry's index by its distance from the start of the table, so `file` must be an
// element of the table itself, never a copy.
UnpackedAssets::Slot& UnpackedAssets::slot_of(const EmbeddedFile& file) const {
  return slots_[slot_index_[static_cast<std::size_t>(&file - table_.files.data())]];
}

// Concurrent callers for one blob wait for the first to finish. A failed unpack is remembered as
// null and is not tried again.
std::shared_ptr<const std::string> UnpackedAssets::bytes(const EmbeddedFile& file) {
  Slot& slot = slot_of(file);
  std::call_once(slot.once, [&] {
    slot.bytes = unpack(*slot.file);
    slot.done.store(true, std::memory_order_release);
  });
  return slot.bytes;
}

// Does not wait. True means that unpacking has finished, even if it failed.
bool UnpackedAssets::ready(const EmbeddedFile& file) const {
  return slot_of(file).done.load(std::memory_order_acquire);
}

void UnpackedAssets::unpack_all() {
  // The order the page asks for them: the documents, what they name (the entry's scripts and style
  // sheet), the other scripts and style sheets, then the rest.
  std::vector<int> rank(table_.files.size(), 3);
  std::vector<std::shared_ptr<const std::string>> pages;
  for (std::size_t i = 0; i < table_.files.size(); ++i) {
    const auto& f = table_.files[i];
    if (!f.path.ends_with(".html")) continue;
    rank[i] = 0;
    if (auto page = bytes(f)) pages.push_back(std::move(page));
  }
  for (std::size_t i = 0; i < table_.files.size(); ++i) {
    const auto path = table_.files[i].path;
    if (rank[i] == 0) continue;
    if (std::ranges::any_of(pages, [&](const auto& page) { return page->find(path) != std::string::npos; })) rank[i] = 1;
    else if (path.ends_with(".js") || path.ends_with(".css")) rank[i] = 2;
  }
  std::vector<std::size_t> order(table_.files.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  // Stable, so files of equal rank keep their table order. Pages were already unpacked above, and
  // asking for them again costs only the lookup.
  std::ranges::stable_sort(order, {}, [&](std::size_t i) { return rank[i]; });
  for (std::size_t i : order) (void)bytes(table_.files[i]);
}

UnpackedAssets& unpack_in_background(const AssetTable& table) {
  auto* assets = new UnpackedAssets(table);  // never freed: see the header
  std::thread([assets] { assets->unpack_all(); }).detach();
  return *assets;
}

// Tries the exact path, then ".html", then "/index.html" below it, and falls back to the main
// page, so "/docs/" looks for "/docs", "/docs.html", "/docs/index.html" and "/index.html". Null is
// returned only when the main page is absent too. The first character is dropped unchecked, so a
// path is expected to begin with "/".
const EmbeddedFile* resolve_asset(const AssetTable& table, std::string_view request_path) {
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
  return hit;
}

std::optional<ServedAsset> lookup_asset(UnpackedAssets& assets, std::string_view request_path) {
  const EmbeddedFile* hit = resolve_asset(assets.table(), request_path);
  if (!hit) return std::nullopt;
  // Null here means that the blob did not unpack; the caller gets the same empty result as for a
  // path that was not found.
  auto bytes = assets.bytes(*hit);
  if (!bytes) return std::nullopt;
  return ServedAsset{std::string(hit->path), std::move(bytes), mime_type_for(hit->path), hit->path.ends_with(".html")};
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
  // The length includes the terminating zero: 16 random bytes give 24 characters plus one.
  char b64[sodium_base64_ENCODED_LEN(sizeof raw, sodium_base64_VARIANT_ORIGINAL)];
  sodium_bin2base64(b64, sizeof b64, raw, sizeof raw, sodium_base64_VARIANT_ORIGINAL);
  return b64;
}

std::optional<ServedAsset> serve_asset(UnpackedAssets& assets, const ContentSecurityPolicy& policy,
                                       std::string_view request_path) {
  auto asset = lookup_asset(assets, request_path);
  if (!asset || !asset->is_html) return asset;
  // The stored page keeps its placeholders; each response gets a copy with nonces of its own.
  auto page = std::make_shared<std::string>(*asset->body);
  std::vector<std::string> style_nonces;
  constexpr std::string_view placeholder = ORBELINE_STYLE_NONCE_PLACEHOLDER;
  // Each placeholder gets its own nonce, collected in document order. The search can resume at the
  // same position because base64 has no underscore, so a nonce can never look like a placeholder.
  for (auto pos = page->find(placeholder); pos != std::string::npos; pos = page->find(placeholder, pos)) {
    style_nonces.push_back(fresh_nonce());
    page->replace(pos, placeholder.size(), style_nonces.back());
  }
  asset->body = std::move(page);
  // The policy is built from the very nonces written into this copy, so the body and the policy
  // must be sent together.
  asset->policy = html_policy(policy, script_hashes_for(assets.table(), asset->key), style_nonces);
  return asset;
}

}  // namespace orbeline
