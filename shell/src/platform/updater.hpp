#pragma once
// Self-update: the release manifest, minisign-signed packages and their install into the user's
// installation folder. An installation is a folder the user can write that holds the marker file
// `.orbeline-install` and the window program `orbeline-gui`; a release package is a gzip-compressed
// tar of such a folder. Installing unpacks beside it and swaps the two folders; the old one is kept
// as `<name>.previous` until the next start.
#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "context/app_context.hpp"
#include "lib/dispatch.hpp"

namespace orbeline {

inline constexpr std::string_view kInstallMarker = ".orbeline-install";
// What a package may unpack to: this many times its own size, and never more than the ceiling.
inline constexpr std::uint64_t kMaxUnpackedRatio = 10;
inline constexpr std::uint64_t kMaxUnpackedBytes = std::uint64_t{4} << 30;
inline constexpr std::string_view kInstalledProgram = "orbeline-gui";
inline constexpr std::string_view kPreviousSuffix = ".previous";
#if defined(__aarch64__)
inline constexpr std::string_view kUpdatePlatform = "linux-aarch64";
#else
inline constexpr std::string_view kUpdatePlatform = "linux-x86_64";
#endif

// ---- minisign ----

struct MinisignKey {
  std::array<unsigned char, 8> key_id{};
  std::array<unsigned char, 32> public_key{};
};

struct MinisignSignature {
  bool prehashed = true;  // "ED": the signature covers BLAKE2b-512 of the file; "Ed": the file itself
  std::array<unsigned char, 8> key_id{};
  std::array<unsigned char, 64> signature{};
  std::string trusted_comment;
  std::array<unsigned char, 64> global_signature{};
};

// The key as the deployment stores it: base64 of the two-line public key text.
std::expected<MinisignKey, std::string> parse_minisign_public_key(std::string_view base64_text);
// The signature as a manifest carries it: base64 of the four-line signature file.
std::expected<MinisignSignature, std::string> parse_minisign_signature(std::string_view base64_text);
// Key id as minisign prints it (16 upper-case hex digits, most significant byte first).
std::string minisign_key_id_text(const std::array<unsigned char, 8>& key_id);

// Checks `file` against the signature: key ids, the file's signature (streamed for "ED"), the global
// signature over the signature and its trusted comment, and that the trusted comment names
// `version:{version}`.
std::expected<void, std::string> verify_update_file(const MinisignKey& key, const MinisignSignature& signature,
                                                     const std::filesystem::path& file, std::string_view version);

// ---- versions ----

// Semantic version order (pre-releases before their release, build metadata ignored); nullopt when
// either text is not a semantic version.
std::optional<int> compare_versions(std::string_view a, std::string_view b);

// ---- settings ----

struct UpdaterConfig {
  std::string endpoint;              // the latest.json URL
  std::string public_key;            // base64 minisign public key text
  bool loopback_http = false;        // the endpoint was moved by ORBELINE_UPDATE_ENDPOINT: http to loopback allowed
  std::string current_version;
  std::filesystem::path executable;  // this program, as read at start
  std::chrono::milliseconds check_timeout{30'000};
  std::chrono::milliseconds stall_limit{30'000};  // a download that receives nothing this long fails
  std::uint64_t max_package_bytes = 512ull << 20;
};

// From the context's updater settings; ORBELINE_UPDATE_ENDPOINT moves the endpoint, and
// ORBELINE_UPDATE_PUBKEY replaces the key only in a run started for automation. Call at start.
UpdaterConfig updater_config_from_env(const AppContext& ctx, bool automation, std::filesystem::path executable);

// The path this process was started from (/proc/self/exe), or empty.
std::filesystem::path read_own_executable();

// https, or http to a loopback address when `loopback_http`; the error names the URL.
std::expected<void, std::string> check_update_url(std::string_view url, bool loopback_http);

// ---- check, download, install ----

struct UpdateOffer {
  std::string current_version;
  std::string version;
  std::optional<std::string> date;
  std::optional<std::string> body;
  nlohmann::json raw;  // the whole manifest
  std::string url;
  std::string signature;  // base64 signature file text
};

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// nullopt when the published version is not above the running one.
std::expected<std::optional<UpdateOffer>, std::string> check_for_update(const UpdaterConfig& config,
                                                                        const HeaderList& headers = {});
std::expected<UpdateOffer, std::string> parse_update_manifest(std::string_view text, std::string_view current_version);

// The folder holding `executable` when it is a user installation; else the refusal text.
std::expected<std::filesystem::path, std::string> installation_of(const std::filesystem::path& executable);

// Downloads, verifies and installs `offer` into the installation of `config.executable`. Nothing is
// swapped unless everything checks out; a failure leaves the installation as it was and removes
// what it made. One at a time per process.
std::expected<void, std::string> download_and_install(const UpdaterConfig& config, const UpdateOffer& offer);

// Unpacks a verified package into the empty folder `into`, refusing absolute names,
// "..", links leading out, anything but files, folders and symlinks, and more than the unpacked
// limit, and checks it holds an executable orbeline-gui and the installation marker.
std::expected<void, std::string> unpack_update_package(const std::filesystem::path& archive,
                                                       const std::filesystem::path& into);

// Puts `fresh` in the place of `installation` and the old one at `previous`.
std::expected<void, std::string> swap_installation(const std::filesystem::path& installation,
                                                   const std::filesystem::path& fresh,
                                                   const std::filesystem::path& previous);
// The two-rename form, for file systems that refuse an atomic exchange.
std::expected<void, std::string> swap_installation_by_renames(const std::filesystem::path& installation,
                                                              const std::filesystem::path& fresh,
                                                              const std::filesystem::path& previous);

// At start: removes the `.previous` folder an earlier update left beside this installation, and
// what an install cut off by the end of the process left there.
void remove_previous_installation(const std::filesystem::path& executable);

// ---- the window's updater commands ----

void set_updater_config(UpdaterConfig config);
// The executable path read at start, which a restart starts (after an update it names the new one).
std::filesystem::path start_executable();

// "check" and "download_and_install" of the updater plugin and "close" of the resources plugin
// (which frees a check's handle).
bool serves_updater_command(std::string_view plugin, std::string_view command);
// Answers `reply`, from a worker thread for the slow ones.
void run_updater_command(std::string_view plugin, std::string_view command, const nlohmann::json& payload,
                         Reply reply);

}  // namespace orbeline
