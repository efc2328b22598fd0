#pragma once
// The embedded front end and the lookup the window's URI scheme serves from.
#include <memory>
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

// The files of a table, each blob unpacked once (paths that share a blob share its bytes) and kept
// for as long as this object lives. Safe to use from any thread: a file another thread is unpacking
// is waited for, never unpacked twice.
class UnpackedAssets {
 public:
  explicit UnpackedAssets(const AssetTable& table);
  ~UnpackedAssets();
  UnpackedAssets(const UnpackedAssets&) = delete;
  UnpackedAssets& operator=(const UnpackedAssets&) = delete;

  const AssetTable& table() const { return table_; }
  // The file's unpacked bytes (unpacking them now if nobody has yet); null for a blob that does not
  // unpack to its recorded size. `file` must be one of the table's own entries.
  std::shared_ptr<const std::string> bytes(const EmbeddedFile& file);
  // Whether `file` is unpacked already, so bytes() returns at once.
  bool ready(const EmbeddedFile& file) const;
  // Unpacks every file not unpacked yet, in the order the page asks for them.
  void unpack_all();

 private:
  struct Slot;
  Slot& slot_of(const EmbeddedFile& file) const;
  AssetTable table_;
  std::vector<std::size_t> slot_index_;  // per file of the table
  std::unique_ptr<Slot[]> slots_;        // per distinct blob
};

// A store over `table` that lives as long as the process (scheme requests finishing on worker threads
// may still read it while the program ends) and unpacks every file on a thread of its own, so the
// page's first requests find their bytes ready and the main thread never unpacks.
UnpackedAssets& unpack_in_background(const AssetTable& table);

struct ServedAsset {
  std::string key;        // the path found, e.g. "/index.html"
  std::shared_ptr<const std::string> body;  // unpacked; shared with the store except for HTML
  std::string_view mime;
  bool is_html = false;
  std::string policy;     // Content-Security-Policy for HTML, empty otherwise

  std::string_view bytes() const { return *body; }
};

// The table entry a request path names, the way a single-page front end needs: unknown paths get the
// page document; null when not even that exists.
const EmbeddedFile* resolve_asset(const AssetTable& table, std::string_view request_path);

// resolve_asset, with the file's bytes from the store.
std::optional<ServedAsset> lookup_asset(UnpackedAssets& assets, std::string_view request_path);

// For an HTML file: the 3 kinds of script hashes that belong in its policy (global, then its own).
std::vector<std::string> script_hashes_for(const AssetTable& table, std::string_view html_key);

// A lookup ready to send: style-nonce placeholders replaced by fresh nonces and, for HTML, the
// policy with the hashes and those nonces.
std::optional<ServedAsset> serve_asset(UnpackedAssets& assets, const std::vector<CspDirective>& policy,
                                       std::string_view request_path);

std::string fresh_nonce();

std::string_view mime_type_for(std::string_view path);
std::string percent_decode(std::string_view s);

}  // namespace orbeline
