/*
 * Turns a map of paths to contents into an in-memory AssetTable of brotli blobs and script hashes.
 * The constructor does all the work; the entries it builds point into the fixture's own
 * containers, so the fixture must outlive their use.
 */
#pragma once
// An asset table built in the test from literal files, the way the build step builds the real one.
#include <sodium.h>

#include <deque>
#include <map>
#include <string>
#include <vector>

#include "asset_build.hpp"
#include "context/assets.hpp"

namespace orbeline::testing {

class AssetFixture {
 public:
  explicit AssetFixture(const std::map<std::string, std::string>& files) {
    if (sodium_init() < 0) throw std::runtime_error("sodium");
    for (auto& [path, content] : files) {
      std::string raw = content;
      if (path.ends_with(".js")) global_.push_back(script_hash(without_crlf(raw)));
      if (path.ends_with(".html")) {
        // The placeholder goes in before hashing and compressing, so hashes, blob and recorded
        // size describe the same text.
        raw = with_style_nonce_placeholder(raw);
        auto& hashes = inline_store_.emplace_back(inline_script_hashes(raw));
        auto& views = inline_views_.emplace_back(hashes.begin(), hashes.end());
        inline_.push_back({paths_.emplace_back(path), views.data(), views.size()});
      }
      auto& blob = blobs_.emplace_back(brotli_compress(raw));
      files_.push_back({paths_.emplace_back(path), reinterpret_cast<const unsigned char*>(blob.data()), blob.size(),
                        raw.size()});
    }
    // Views are taken only after the loop, since growth of global_ moves its strings.
    global_views_.assign(global_.begin(), global_.end());
    table_ = {files_, global_views_, inline_};
  }
  const AssetTable& table() const { return table_; }

 private:
  // Deques keep earlier elements in place while emplace_back adds more, which the stored pointers
  // rely on.
  std::deque<std::string> paths_, blobs_;
  std::vector<std::string> global_;
  std::vector<std::string_view> global_views_;
  std::deque<std::vector<std::string>> inline_store_;
  std::deque<std::vector<std::string_view>> inline_views_;
  std::vector<InlineScriptHashes> inline_;
  std::vector<EmbeddedFile> files_;
  AssetTable table_;
};

}  // namespace orbeline::testing
