#pragma once
// Reaching beyond the web view for sharing: open a link in the browser, save a picture the page drew
// or a media file the service publishes into the Downloads folder (optionally with the picture on
// the clipboard), and show a saved file in the file manager.
#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "lib/dispatch.hpp"

namespace orbeline {

inline constexpr std::size_t kMaxShareImageBase64 = 20'971'520;  // as received, before trimming
inline constexpr int kMaxShareCopies = 500;                      // name-2 ... name-500
inline constexpr std::chrono::seconds kMediaRequestLimit{90};    // the whole download, redirects included
inline constexpr std::uint64_t kMaxMediaBytes = 256ull << 20;
inline constexpr int kMaxMediaRedirects = 5;
// A picture larger than this is saved but not put on the clipboard.
inline constexpr std::uint32_t kMaxClipboardSide = 16'384;
inline constexpr std::uint64_t kMaxClipboardPixels = 64ull << 20;

struct SavedShareMedia {
  std::string path;      // dir joined with filename
  std::string dir;       // the Downloads folder used
  std::string filename;  // the chosen name, possibly with a "-N" before the extension
  bool copied_image = false;
};

template <class Json>
void to_json(Json& j, const SavedShareMedia& m) {
  j = Json::object();
  j["path"] = m.path;
  j["dir"] = m.dir;
  j["filename"] = m.filename;
  j["copied_image"] = m.copied_image;
}

// Commands. Errors are the texts the page is shown.
std::expected<void, std::string> open_external_url(const AppHandle& app, std::string url);
std::expected<SavedShareMedia, std::string> save_share_image(const AppHandle& app, std::string data_base64,
                                                             std::string filename, bool copy_image);
std::expected<SavedShareMedia, std::string> save_share_media(const AppHandle& app, std::string url,
                                                             std::string filename, bool copy_image);
std::expected<void, std::string> reveal_share_media(const AppHandle& app, std::string path);

// Writes `bytes` under `name` (already cleaned) in the Downloads folder without ever replacing a
// file: an existing name is reused only when it holds exactly these bytes, otherwise name-2,
// name-3, ... up to name-500 are tried.
std::expected<SavedShareMedia, std::string> save_to_downloads(const AppHandle& app, std::string_view name,
                                                              std::string_view bytes, bool copy_image);

// True for the URLs media may come from: is_allowed_media_url, plus the origins a test admitted.
bool media_url_allowed(std::string_view url);

// Test seam: origins ("http://127.0.0.1:PORT") admitted besides the allow-list while set; the
// release program never calls it.
void admit_media_origins_for_tests(std::vector<std::string> origins);

}  // namespace orbeline
