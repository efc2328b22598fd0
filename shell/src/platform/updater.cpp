/*
 * Brings a user installation up to date: a manifest from the configured endpoint is compared with
 * the running version, and an offer that is newer can be downloaded, checked against its minisign
 * signature, unpacked beside the installation and swapped in by rename. The window drives this in
 * two steps: a check stores the offer under a number, and the install takes that number back, so
 * the package URL and signature come from the stored manifest and not from the window. Settings
 * and offers live in one state behind a mutex, which is let go before network or disk work starts.
 */
#include "platform/updater.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sodium.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>

#include <fmt/format.h>

#include "backend/http.hpp"
#include "lib/runtime.hpp"
#include "lib/text_utils.hpp"

namespace orbeline {
namespace fs = std::filesystem;
using json = nlohmann::json;

namespace {

// fetch counts the first request as hop 0, so five redirects mean up to six requests, and a sixth
// redirect answer is an error.
constexpr int kMaxRedirects = 5;

std::string strerror_text(int err) { return std::strerror(err); }

// The buffer starts as long as the text, which is enough because decoding shrinks it, and is then
// cut to the decoded length. Blanks and line ends are skipped; any other foreign character, also
// after the data, gives nullopt instead of a shortened result. Empty text decodes to an empty
// string.
std::optional<std::string> base64_decode(std::string_view text) {
  std::string out(text.size(), '\0');
  std::size_t len = 0;
  const char* end = nullptr;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), " \t\r\n",
                        &len, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size())
    return std::nullopt;
  out.resize(len);
  return out;
}

// Lines without their line ends; a final empty line is dropped.
std::vector<std::string_view> text_lines(std::string_view text) {
  // The views point into `text`, so they are valid only as long as the caller's buffer. "a\r\nb\n"
  // gives "a" and "b"; an empty line in the middle is kept and counts towards the line totals the
  // parsers demand.
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    auto nl = text.find('\n');
    auto line = text.substr(0, nl);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return lines;
}

template <std::size_t N>
bool decode_exact(std::string_view b64, std::array<unsigned char, N>& out, std::string* prefix = nullptr,
                  std::size_t prefix_len = 0) {
  auto bytes = base64_decode(b64);
  if (!bytes || bytes->size() != prefix_len + N) return false;
  if (prefix) *prefix = bytes->substr(0, prefix_len);
  std::memcpy(out.data(), bytes->data() + prefix_len, N);
  return true;
}

// The static runs sodium_init once, even with several threads arriving together. It returns 1 when
// the library was already started, so everything from 0 up counts as success.
bool sodium_ready() {
  static const bool ok = sodium_init() >= 0;
  return ok;
}

}  // namespace

// ---- minisign ----

std::string minisign_key_id_text(const std::array<unsigned char, 8>& key_id) {
  std::string out;
  // The id is stored with its lowest byte first and printed highest byte first: bytes 01 02 03 04
  // 05 06 07 08 become "0807060504030201".
  for (auto it = key_id.rbegin(); it != key_id.rend(); ++it) out += fmt::format("{:02X}", *it);
  return out;
}

// The setting is base64 around a whole two-line key file, and the second line of that file is
// base64 again, so two decodes are needed. Each failure gives the same message.
std::expected<MinisignKey, std::string> parse_minisign_public_key(std::string_view base64_text) {
  const auto fail = [] { return std::unexpected(std::string("the update public key is not a minisign public key")); };
  auto text = base64_decode(base64_text);
  if (!text) return fail();
  auto lines = text_lines(*text);
  if (lines.size() != 2 || !lines[0].starts_with("untrusted comment:")) return fail();
  // After the two algorithm letters come 8 bytes of key id and 32 bytes of Ed25519 key. Both kinds
  // of signature are made with an "Ed" key, so no other letters are accepted here.
  std::array<unsigned char, 40> packed{};
  std::string alg;
  if (!decode_exact(lines[1], packed, &alg, 2) || alg != "Ed") return fail();
  MinisignKey key;
  std::memcpy(key.key_id.data(), packed.data(), 8);
  std::memcpy(key.public_key.data(), packed.data() + 8, 32);
  return key;
}

// Checks the form only; whether the signature holds is decided in verify_update_file. As with the
// key, the outer base64 wraps a text file: untrusted comment, signature, trusted comment, global
// signature, in this order.
std::expected<MinisignSignature, std::string> parse_minisign_signature(std::string_view base64_text) {
  const auto fail = [](std::string_view why) {
    return std::unexpected(fmt::format("the update signature is not a minisign signature: {}", why));
  };
  auto text = base64_decode(base64_text);
  if (!text) return fail("not base64");
  auto lines = text_lines(*text);
  if (lines.size() != 4) return fail("expected four lines");
  if (!lines[0].starts_with("untrusted comment:")) return fail("no untrusted comment");
  constexpr std::string_view kTrusted = "trusted comment: ";
  if (!lines[2].starts_with(kTrusted)) return fail("no trusted comment");
  MinisignSignature sig;
  // 8 bytes of key id followed by the 64-byte signature, with the algorithm letters split off as
  // the prefix.
  std::array<unsigned char, 72> packed{};
  std::string alg;
  if (!decode_exact(lines[1], packed, &alg, 2)) return fail("unreadable signature line");
  // "ED" signs the BLAKE2b-512 hash of the file, "Ed" the file's own bytes. The flag picks the
  // branch in file_signature_holds, and a mix-up would make a good signature fail.
  if (alg == "ED") sig.prehashed = true;
  else if (alg == "Ed") sig.prehashed = false;
  else return fail("unknown signature algorithm");
  std::memcpy(sig.key_id.data(), packed.data(), 8);
  std::memcpy(sig.signature.data(), packed.data() + 8, 64);
  // Kept without its label, because the global signature covers just the text after it.
  sig.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
  if (!decode_exact(lines[3], sig.global_signature)) return fail("unreadable global signature");
  return sig;
}

namespace {

// Keeps two failures apart: an error means the file could not be read, false means it was read and
// the signature does not match.
std::expected<bool, std::string> file_signature_holds(const MinisignKey& key, const MinisignSignature& sig,
                                                      const fs::path& file) {
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(fmt::format("cannot read {}: {}", file.string(), strerror_text(errno)));
  // Closes the descriptor on each return below. It points at the local `fd`, which is declared
  // first and so outlives it.
  std::unique_ptr<int, void (*)(int*)> closer(&fd, [](int* f) { ::close(*f); });
  if (sig.prehashed) {
    crypto_generichash_state state;
    // No key and the full 64 bytes of output, as minisign hashes it; another length would give
    // another digest. The file passes through in 64 KiB pieces, so memory use does not grow with
    // the package.
    crypto_generichash_init(&state, nullptr, 0, crypto_generichash_BYTES_MAX);
    std::vector<unsigned char> buf(1 << 16);
    while (true) {
      ssize_t n = ::read(fd, buf.data(), buf.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return std::unexpected(fmt::format("cannot read {}: {}", file.string(), strerror_text(errno)));
      if (n == 0) break;
      crypto_generichash_update(&state, buf.data(), static_cast<std::size_t>(n));
    }
    unsigned char digest[crypto_generichash_BYTES_MAX];
    crypto_generichash_final(&state, digest, sizeof digest);
    return crypto_sign_verify_detached(sig.signature.data(), digest, sizeof digest, key.public_key.data()) == 0;
  }
  // The legacy form signs the file itself, which Ed25519 needs whole: mapped, not read into memory.
  struct stat st{};
  if (::fstat(fd, &st) != 0) return std::unexpected(fmt::format("cannot read {}: {}", file.string(), strerror_text(errno)));
  const auto size = static_cast<std::size_t>(st.st_size);
  // mmap refuses a length of zero, so an empty file is checked as an empty message without a
  // mapping.
  if (size == 0) return crypto_sign_verify_detached(sig.signature.data(), nullptr, 0, key.public_key.data()) == 0;
  void* map = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
  if (map == MAP_FAILED) return std::unexpected(fmt::format("cannot read {}: {}", file.string(), strerror_text(errno)));
  bool ok = crypto_sign_verify_detached(sig.signature.data(), static_cast<const unsigned char*>(map), size,
                                        key.public_key.data()) == 0;
  ::munmap(map, size);
  return ok;
}

// Whitespace-separated "version:" tokens of the trusted comment must name exactly `version`.
bool comment_names_version(std::string_view comment, std::string_view version) {
  // For version 1.2.0, "timestamp:5 version:1.2.0" holds, a comment without such a token does not,
  // and "version:1.2.0 version:1.3.0" fails at the second token although the first matched.
  bool named = false;
  std::size_t i = 0;
  while (i < comment.size()) {
    while (i < comment.size() && (comment[i] == ' ' || comment[i] == '\t')) ++i;
    std::size_t j = i;
    while (j < comment.size() && comment[j] != ' ' && comment[j] != '\t') ++j;
    auto token = comment.substr(i, j - i);
    if (token.starts_with("version:")) {
      // 8 is the length of "version:". The rest is compared as text, so 1.2.0 and 1.2.0+b1 are
      // different here although compare_versions calls them equal.
      if (token.substr(8) != version) return false;
      named = true;
    }
    i = j;
  }
  return named;
}

}  // namespace

// The package is accepted when four things hold: the key ids agree, the file signature fits, the
// trusted comment is signed too, and that comment names `version`. The manifest itself carries no
// signature that is checked, so the last step is what ties its version number to the package: a
// correctly signed package of another version is turned down.
std::expected<void, std::string> verify_update_file(const MinisignKey& key, const MinisignSignature& sig,
                                                     const fs::path& file, std::string_view version) {
  if (!sodium_ready()) return std::unexpected(std::string("the crypto library could not start"));
  // The id is only a label and proves nothing; comparing it first gives a clearer message than a
  // failed signature would.
  if (sig.key_id != key.key_id)
    return std::unexpected(fmt::format("update signature was made with key {}, not the update key {}",
                                       minisign_key_id_text(sig.key_id), minisign_key_id_text(key.key_id)));
  auto holds = file_signature_holds(key, sig, file);
  if (!holds) return std::unexpected(holds.error());
  if (!*holds) return std::unexpected(std::string("update signature does not match the package"));
  // The global signature covers the 64 signature bytes followed directly by the comment, which
  // binds the comment to this one signature. The comment's version is read only after this has
  // been verified.
  std::string global(reinterpret_cast<const char*>(sig.signature.data()), sig.signature.size());
  global += sig.trusted_comment;
  if (crypto_sign_verify_detached(sig.global_signature.data(), reinterpret_cast<const unsigned char*>(global.data()),
                                  global.size(), key.public_key.data()) != 0)
    return std::unexpected(std::string("update signature's trusted comment is not signed by the update key"));
  if (!comment_names_version(sig.trusted_comment, version))
    return std::unexpected(fmt::format("update signature does not name version {}", version));
  return {};
}

// ---- versions ----

namespace {

// `pre` holds views into the text given to parse_version, so that text has to outlive the Version.
// An empty `pre` means a full release; build metadata is checked but not kept.
struct Version {
  std::uint64_t core[3]{};
  std::vector<std::string_view> pre;
};

// False for an empty string, which all_of alone would accept.
bool all_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// "0" is a number and "01" is not. A value beyond 64 bits makes from_chars report an error and
// gives nullopt instead of wrapping round.
std::optional<std::uint64_t> number(std::string_view s) {
  if (!all_digits(s) || (s.size() > 1 && s[0] == '0')) return std::nullopt;
  std::uint64_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return v;
}

// Returns at least one piece and keeps empty ones: "" gives one empty string and "1..2" gives "1",
// "" and "2". The version parser relies on those empty pieces to refuse such text.
std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  while (true) {
    auto p = s.find(sep);
    out.push_back(s.substr(0, p));
    if (p == std::string_view::npos) return out;
    s.remove_prefix(p + 1);
  }
}

bool identifier_ok(std::string_view id) {
  return !id.empty() && std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
  });
}

std::optional<Version> parse_version(std::string_view text) {
  // The build part goes first because it may hold a dash itself: in "1.0.0+a-b" the dash must not
  // start a pre-release. "1.2.3-rc.1+b5" drops "b5" and leaves core 1.2.3 with the identifiers
  // "rc" and "1".
  if (auto plus = text.find('+'); plus != std::string_view::npos) {
    for (auto id : split(text.substr(plus + 1), '.'))
      if (!identifier_ok(id)) return std::nullopt;
    text = text.substr(0, plus);
  }
  Version v;
  std::string_view core = text;
  // Only the first dash separates; later ones belong to an identifier, so "1.0.0-a-b" has the
  // single identifier "a-b".
  if (auto dash = text.find('-'); dash != std::string_view::npos) {
    core = text.substr(0, dash);
    v.pre = split(text.substr(dash + 1), '.');
    // An identifier made of digits must also pass number(), so "rc.01" is refused.
    // compare_identifiers needs this, since it compares such digits by their length.
    for (auto id : v.pre)
      if (!identifier_ok(id) || (all_digits(id) && !number(id))) return std::nullopt;
  }
  auto parts = split(core, '.');
  if (parts.size() != 3) return std::nullopt;
  for (int i = 0; i < 3; ++i) {
    auto n = number(parts[i]);
    if (!n) return std::nullopt;
    v.core[i] = *n;
  }
  return v;
}

// Digits are compared by value without converting them: "9" against "10" is decided by length and
// gives -1, where plain text order would say the opposite. Equal lengths can then be compared as
// text.
int compare_identifiers(std::string_view a, std::string_view b) {
  const bool na = all_digits(a), nb = all_digits(b);
  if (na && nb) {
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;  // no leading zeros: longer is larger
    return a.compare(b) < 0 ? -1 : a == b ? 0 : 1;
  }
  // A numeric identifier ranks below one with letters, so "1" comes before "alpha".
  if (na != nb) return na ? -1 : 1;
  return a.compare(b) < 0 ? -1 : a == b ? 0 : 1;
}

}  // namespace

// Gives -1, 0 or 1 in semantic version order, or nullopt when either text is not a version. Build
// metadata plays no part: 1.0.0+a and 1.0.0+b are equal.
std::optional<int> compare_versions(std::string_view a, std::string_view b) {
  auto va = parse_version(a), vb = parse_version(b);
  if (!va || !vb) return std::nullopt;
  for (int i = 0; i < 3; ++i)
    if (va->core[i] != vb->core[i]) return va->core[i] < vb->core[i] ? -1 : 1;
  // With equal cores a full release is above its pre-releases: 1.0.0 against 1.0.0-rc.1 gives 1,
  // and two full releases give 0.
  if (va->pre.empty() || vb->pre.empty()) return va->pre.empty() == vb->pre.empty() ? 0 : va->pre.empty() ? 1 : -1;
  for (std::size_t i = 0; i < std::min(va->pre.size(), vb->pre.size()); ++i)
    if (int c = compare_identifiers(va->pre[i], vb->pre[i]); c != 0) return c;
  // The shared identifiers are all equal here, so the longer list wins: 1.0.0-alpha is below
  // 1.0.0-alpha.1.
  if (va->pre.size() == vb->pre.size()) return 0;
  return va->pre.size() < vb->pre.size() ? -1 : 1;
}

// ---- settings ----

UpdaterConfig updater_config_from_env(const AppContext& ctx, bool automation, fs::path executable) {
  UpdaterConfig c;
  // One branch is a temporary, so the conditional yields a temporary as well, and binding it to
  // the reference keeps it alive until the function ends.
  const json& settings = ctx.plugin_settings.contains("updater") ? ctx.plugin_settings["updater"] : json::object();
  if (settings.contains("endpoints") && settings["endpoints"].is_array() && !settings["endpoints"].empty())
    c.endpoint = settings["endpoints"][0].get<std::string>();
  if (settings.contains("pubkey") && settings["pubkey"].is_string()) c.public_key = settings["pubkey"].get<std::string>();
  c.current_version = ctx.version;
  c.executable = std::move(executable);
  // An empty value or one that is not UTF-8 leaves the configured endpoint alone. Choosing the
  // endpoint this way also turns on loopback_http, so that check_update_url lets a local server
  // speak plain http.
  if (const char* v = std::getenv("ORBELINE_UPDATE_ENDPOINT"); v && *v && is_valid_utf8(v)) {
    c.endpoint = v;
    c.loopback_http = true;
  }
  // A test key only where a test drives the program; a plain run always trusts the built-in key.
  if (const char* v = std::getenv("ORBELINE_UPDATE_PUBKEY"); automation && v && *v) c.public_key = v;
  return c;
}

// The link follows the running file: read after a swap, it names the place the old version was
// moved to. On failure the path is empty, which installation_of refuses.
fs::path read_own_executable() {
  std::error_code ec;
  auto p = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::path() : p;
}

// https passes with any host. Plain http passes only with `loopback_http` and a literal loopback
// address; the name localhost is refused, as it would first have to be resolved.
std::expected<void, std::string> check_update_url(std::string_view url, bool loopback_http) {
  auto origin = http_url_origin(url);
  const auto refuse = [&] { return std::unexpected(fmt::format("updates are fetched over https only, not {}", url)); };
  if (!origin) return refuse();
  if (origin->starts_with("https://")) return {};
  if (!loopback_http) return refuse();
  std::string_view host = std::string_view(*origin).substr(7);
  // Tested before the port is cut off, because the IPv6 address has colons of its own and the cut
  // at the first colon would tear it apart.
  if (host.starts_with("[::1]")) return {};
  host = host.substr(0, host.find(':'));
  // The host must have exactly four parts, so a longer host name that merely begins like a
  // loopback address does not pass.
  auto octets = split(host, '.');
  if (octets.size() == 4 && octets[0] == "127" &&
      std::all_of(octets.begin(), octets.end(), [](auto o) { return all_digits(o) && o.size() <= 3; }))
    return {};
  return refuse();
}

// ---- fetching ----

namespace {

// The detail is passed on word for word; download_and_install searches it for the size limit
// message.
std::string http_failure(std::string_view what, const HttpError& e) {
  if (e.timed_out) return fmt::format("{} failed: the update server did not answer in time", what);
  return fmt::format("{} failed: {}", what, e.detail);
}

// Follows redirects itself so every hop passes the same URL check.
std::expected<HttpResponse, std::string> fetch(std::string url, bool loopback_http, std::string_view what,
                                               const std::vector<std::string>& headers,
                                               std::chrono::milliseconds timeout, const HttpStream* stream) {
  for (int hop = 0; hop <= kMaxRedirects; ++hop) {
    // Runs at the top of each round and thus for redirect targets too: with loopback_http off, a
    // redirect to plain http ends the fetch.
    if (auto ok = check_update_url(url, loopback_http); !ok) return std::unexpected(ok.error());
    HttpRequest req;
    req.url = url;
    req.headers = headers;
    req.timeout = timeout;
    auto res = stream ? http_stream(req, *stream) : http_send(req);
    if (!res) return std::unexpected(http_failure(what, res.error()));
    // A 3xx answer without a location falls through to the status test below and is reported as a
    // failure.
    if (res->status >= 300 && res->status < 400 && !res->location.empty()) {
      url = res->location;
      continue;
    }
    if (res->status < 200 || res->status > 299)
      return std::unexpected(fmt::format("{} failed: {}", what, http_status_text(res->status)));
    return std::move(*res);
  }
  return std::unexpected(fmt::format("{} failed: too many redirects", what));
}

// The length is given because the literal holds a zero byte: without it the view would end after
// "\r\n" and a zero byte in a header would pass.
bool header_text_ok(std::string_view s) { return s.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos; }

}  // namespace

// Checks the form and picks the release for this platform. Whether the version is newer is left to
// check_for_update.
std::expected<UpdateOffer, std::string> parse_update_manifest(std::string_view text, std::string_view current_version) {
  json j;
  try {
    j = json::parse(text);
  } catch (const std::exception& e) {
    return std::unexpected(fmt::format("the update manifest is not valid JSON: {}", e.what()));
  }
  if (!j.is_object()) return std::unexpected(std::string("the update manifest is not a JSON object"));
  if (!j.contains("version") || !j["version"].is_string())
    return std::unexpected(std::string("the update manifest has no version"));
  UpdateOffer offer;
  offer.version = j["version"].get<std::string>();
  // Comparing the version with itself has a result exactly when it parses, so this is a plain
  // validity test.
  if (!compare_versions(offer.version, offer.version))
    return std::unexpected(fmt::format("the update manifest's version {} is not a semantic version", offer.version));
  // Notes and date are optional: when missing or not a string they stay unset and the offer is
  // still good.
  if (j.contains("notes") && j["notes"].is_string()) offer.body = j["notes"].get<std::string>();
  if (j.contains("pub_date") && j["pub_date"].is_string()) offer.date = j["pub_date"].get<std::string>();
  const json* release = nullptr;
  if (j.contains("platforms") && j["platforms"].is_object() && j["platforms"].contains(kUpdatePlatform))
    release = &j["platforms"][std::string(kUpdatePlatform)];
  if (!release || !release->is_object())
    return std::unexpected(fmt::format("the update manifest has no release for {}", kUpdatePlatform));
  for (const char* field : {"url", "signature"})
    if (!release->contains(field) || !(*release)[field].is_string() || (*release)[field].get<std::string>().empty())
      return std::unexpected(fmt::format("the update manifest's release for {} has no {}", kUpdatePlatform, field));
  offer.url = (*release)["url"].get<std::string>();
  offer.signature = (*release)["signature"].get<std::string>();
  offer.current_version = std::string(current_version);
  // Comes last because `release` points into `j`; the URL and signature have to be copied out
  // before the document is moved away.
  offer.raw = std::move(j);
  return offer;
}

// Three outcomes: an error, an empty optional when there is nothing newer, or the offer. A
// malformed manifest is an error even if its version is old, because it is parsed in full before
// the comparison.
std::expected<std::optional<UpdateOffer>, std::string> check_for_update(const UpdaterConfig& config,
                                                                        const HeaderList& headers) {
  std::vector<std::string> lines{"Accept: application/json"};
  for (const auto& [name, value] : headers) {
    // Name and value are joined into one header line, so a colon or blank in the name would shift
    // where the value starts, and a line break would begin another header.
    if (name.empty() || name.find_first_of(": \t") != std::string::npos || !header_text_ok(name) ||
        !header_text_ok(value))
      return std::unexpected(std::string("invalid update request header: a name must be a token and neither may hold a line break"));
    lines.push_back(name + ": " + value);
  }
  auto res = fetch(config.endpoint, config.loopback_http, "update check", lines, config.check_timeout, nullptr);
  if (!res) return std::unexpected(res.error());
  auto offer = parse_update_manifest(res->body, config.current_version);
  if (!offer) return std::unexpected(offer.error());
  auto order = compare_versions(offer->version, config.current_version);
  // The same or an older version is no update. The offered version has parsed by now, so a missing
  // order means the current version is not a semantic one; that counts as no update too.
  if (!order || *order <= 0) return std::optional<UpdateOffer>();
  return std::optional<UpdateOffer>(std::move(*offer));
}

// ---- installing ----

std::expected<fs::path, std::string> installation_of(const fs::path& executable) {
  const fs::path dir = executable.parent_path();
  const auto refuse = [&] {
    return std::unexpected(fmt::format("updates install only into a user installation; {} is not one",
                                       dir.empty() ? std::string("(unknown)") : dir.string()));
  };
  std::error_code ec;
  // The marker file is what tells a user installation from any other folder the program may run
  // from. An error while looking for it counts as no marker.
  if (dir.empty() || !fs::is_regular_file(dir / kInstallMarker, ec)) return refuse();
  // The parent must be writable as well: the download, the new folder and the renames all make or
  // change entries there.
  if (::access(dir.c_str(), W_OK) != 0 || ::access(dir.parent_path().c_str(), W_OK) != 0) return refuse();
  return dir;
}

namespace {

// Removes what an install made unless it is released.
struct Leftovers {
  // Releasing a path means taking it out of this list. Each removal has its own error code, so one
  // that fails neither throws from the destructor nor keeps the others from being tried.
  std::vector<fs::path> paths;
  ~Leftovers() {
    for (auto& p : paths) {
      std::error_code ec;
      fs::remove_all(p, ec);
    }
  }
};

// Also serves as the permission to delete: a folder under the previous version's name is removed
// only when it holds the marker.
bool is_installation(const fs::path& dir) {
  std::error_code ec;
  return fs::is_regular_file(dir / kInstallMarker, ec);
}

// Stays in the same parent folder, so moving the old version there is a rename within one
// directory.
fs::path previous_of(const fs::path& installation) {
  return installation.parent_path() / (installation.filename().string() + std::string(kPreviousSuffix));
}

struct ArchiveReadDeleter {
  void operator()(archive* a) const { archive_read_free(a); }
};
struct ArchiveWriteDeleter {
  void operator()(archive* a) const { archive_write_free(a); }
};

// A member's name relative to the package root ("" for the root itself), or nullopt when it is
// absolute or climbs with "..".
std::optional<fs::path> member_path(std::string_view name) {
  // "./bin/app" and "bin//app" both become "bin/app". "a/../b" is refused although it would stay
  // inside, so no ".." reaches the disk paths.
  if (name.starts_with('/')) return std::nullopt;
  fs::path out;
  for (auto part : split(name, '/')) {
    if (part.empty() || part == ".") continue;
    if (part == "..") return std::nullopt;
    out /= std::string(part);
  }
  return out;
}

// Compares whole path components and does not look at the disk. For root /r, /r/x gives "x" and is
// inside, /r2 gives "../r2" and is not; the root itself gives "." and counts as inside.
bool inside(const fs::path& path, const fs::path& root) {
  auto rel = path.lexically_relative(root);
  return !rel.empty() && *rel.begin() != "..";
}

}  // namespace

// `into` must exist already. Each member is checked before it is written, and the result is
// checked again on disk. On failure the folder is left half filled, and removing it is up to the
// caller, which lists it in its Leftovers.
std::expected<void, std::string> unpack_update_package(const fs::path& archive_path, const fs::path& into) {
  std::error_code ec;
  // Members are written under the real path of the folder, so the symlink guard sees no link on the way.
  const fs::path root = fs::canonical(into, ec);
  if (ec) return std::unexpected(fmt::format("cannot unpack the update: {}", ec.message()));
  std::unique_ptr<archive, ArchiveReadDeleter> in(archive_read_new());
  std::unique_ptr<archive, ArchiveWriteDeleter> out(archive_write_disk_new());
  if (!in || !out) return std::unexpected(std::string("cannot unpack the update: out of memory"));
  // Only these two are enabled, so a package that is not a tar archive, plain or gzip-compressed,
  // is not recognised.
  archive_read_support_filter_gzip(in.get());
  archive_read_support_format_tar(in.get());
  // Absolute names are refused below, before each name is placed under the folder (which makes it
  // absolute); libarchive refuses ".." and writing through a symlink on its own too.
  archive_write_disk_set_options(out.get(), ARCHIVE_EXTRACT_SECURE_SYMLINKS | ARCHIVE_EXTRACT_SECURE_NODOTDOT);
  const auto lib_error = [](archive* a) {
    const char* s = archive_error_string(a);
    return fmt::format("the update package cannot be unpacked: {}", s ? s : "unknown error");
  };
  // A signed package is still bounded on disk: a few times its own size, never past the ceiling.
  const auto package_bytes = fs::file_size(archive_path, ec);
  if (ec) return std::unexpected(fmt::format("cannot unpack the update: {}", ec.message()));
  const std::uint64_t unpacked_limit =
      std::min<std::uint64_t>(package_bytes * kMaxUnpackedRatio, kMaxUnpackedBytes);
  std::uint64_t unpacked = 0;
  const auto too_big = [&] {
    return fmt::format("the update package unpacks to more than {} bytes ({} times its size, at most {} MiB)",
                       unpacked_limit, kMaxUnpackedRatio, kMaxUnpackedBytes >> 20);
  };
  if (archive_read_open_filename(in.get(), archive_path.c_str(), 1 << 16) != ARCHIVE_OK)
    return std::unexpected(lib_error(in.get()));
  archive_entry* entry = nullptr;
  while (true) {
    int rc = archive_read_next_header(in.get(), &entry);
    if (rc == ARCHIVE_EOF) break;
    // libarchive's codes get lower as they get worse, so below ARCHIVE_WARN means failed or fatal.
    // Mere warnings pass, here and in the writes below.
    if (rc < ARCHIVE_WARN) return std::unexpected(lib_error(in.get()));
    const char* raw_name = archive_entry_pathname(entry);
    const std::string name = raw_name ? raw_name : "";
    auto rel = member_path(name);
    if (!rel) return std::unexpected(fmt::format("the update package member {} leaves the package folder", name));
    const auto type = archive_entry_filetype(entry);
    // A hard link names a second path that member_path has not seen, so it is refused along with
    // devices, pipes and the like.
    if (archive_entry_hardlink(entry) || (type != AE_IFREG && type != AE_IFDIR && type != AE_IFLNK))
      return std::unexpected(fmt::format("the update package member {} is not a file, folder or symlink", name));
    if (rel->empty()) continue;  // the root folder itself
    if (type == AE_IFLNK) {
      const char* target = archive_entry_symlink(entry);
      fs::path t = target ? target : "";
      // "r" stands in for the package root. In bin/app a target of "../lib/x" normalises to
      // "r/lib/x" and passes, while "../../x" normalises to "x", which lies outside "r", and is
      // refused.
      if (t.empty() || t.is_absolute() || !inside((fs::path("r") / rel->parent_path() / t).lexically_normal(), "r"))
        return std::unexpected(fmt::format("the update package link {} leads out of the package", name));
    }
    const std::string placed = (root / *rel).string();
    archive_entry_copy_pathname(entry, placed.c_str());
    if (archive_write_header(out.get(), entry) < ARCHIVE_WARN) return std::unexpected(lib_error(out.get()));
    if (type == AE_IFREG && archive_entry_size(entry) > 0) {
      // Refused before any of its data is written. `unpacked` is at most the limit here, so the
      // subtraction cannot wrap, as a sum with a huge stated size could. With a limit of 100 and
      // 70 written, a member of 40 exceeds the remaining 30.
      if (static_cast<std::uint64_t>(archive_entry_size(entry)) > unpacked_limit - unpacked)
        return std::unexpected(too_big());
      const void* block;
      std::size_t size;
      la_int64_t offset;
      while ((rc = archive_read_data_block(in.get(), &block, &size, &offset)) == ARCHIVE_OK) {
        // Counted as written, in case a header understates what follows.
        unpacked += size;
        if (unpacked > unpacked_limit) return std::unexpected(too_big());
        if (archive_write_data_block(out.get(), block, size, offset) < ARCHIVE_WARN)
          return std::unexpected(lib_error(out.get()));
      }
      // The loop stops at any code but ARCHIVE_OK, and only the end of data means the member is
      // complete; a damaged or cut-off archive ends up here.
      if (rc != ARCHIVE_EOF) return std::unexpected(lib_error(in.get()));
    }
    if (archive_write_finish_entry(out.get()) < ARCHIVE_WARN) return std::unexpected(lib_error(out.get()));
  }
  // Closing sets folder permissions and times that libarchive put off until the contents were
  // written, so it can still fail. Freeing the handle alone would lose that error.
  if (archive_write_close(out.get()) != ARCHIVE_OK) return std::unexpected(lib_error(out.get()));

  // Links judged by where they really lead now that everything is in place (a link through another
  // link can lead elsewhere than its text says).
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    // Looks at the link itself, not its target. The iterator does not descend through linked
    // folders by default, so a link to a parent folder causes no endless walk.
    auto st = it->symlink_status(ec);
    if (ec) break;
    if (fs::is_symlink(st)) {
      auto real = fs::weakly_canonical(it->path(), ec);
      if (ec || !inside(real, root))
        return std::unexpected(fmt::format("the update package link {} leads out of the package",
                                           it->path().lexically_relative(root).string()));
    } else if (!fs::is_regular_file(st) && !fs::is_directory(st)) {
      return std::unexpected(fmt::format("the update package member {} is not a file, folder or symlink",
                                         it->path().lexically_relative(root).string()));
    }
  }
  // The loop also ends on an error, so this tells a finished walk from one that broke off.
  if (ec) return std::unexpected(fmt::format("cannot check the unpacked update: {}", ec.message()));
  const fs::path program = root / kInstalledProgram;
  if (!fs::is_regular_file(program, ec) || ::access(program.c_str(), X_OK) != 0)
    return std::unexpected(fmt::format("the update package holds no executable {}", kInstalledProgram));
  // Without it the next update would not recognise the folder as an installation.
  if (!fs::is_regular_file(root / kInstallMarker, ec))
    return std::unexpected(fmt::format("the update package holds no {} marker", kInstallMarker));
  return {};
}

// Used where the two folders cannot be exchanged in one step: between the two renames there is no
// installation at its path. `previous` must be free or an empty folder, since rename does not
// replace one with content.
std::expected<void, std::string> swap_installation_by_renames(const fs::path& installation, const fs::path& fresh,
                                                              const fs::path& previous) {
  if (::rename(installation.c_str(), previous.c_str()) != 0)
    return std::unexpected(fmt::format("cannot move {} aside: {}", installation.string(), strerror_text(errno)));
  if (::rename(fresh.c_str(), installation.c_str()) != 0) {
    // Saved at once, because the rename that puts the old version back may overwrite errno, and
    // the message needs both reasons.
    const int err = errno;
    if (::rename(previous.c_str(), installation.c_str()) != 0)
      return std::unexpected(fmt::format("cannot put the new version in place ({}), and the old one stays at {}: {}",
                                         strerror_text(err), previous.string(), strerror_text(errno)));
    return std::unexpected(fmt::format("cannot put the new version in place: {}", strerror_text(err)));
  }
  return {};
}

// The exchange is a single step, so the installation path names a complete folder at every moment,
// the old one or the new one.
std::expected<void, std::string> swap_installation(const fs::path& installation, const fs::path& fresh,
                                                   const fs::path& previous) {
  if (::renameat2(AT_FDCWD, fresh.c_str(), AT_FDCWD, installation.c_str(), RENAME_EXCHANGE) != 0) {
    // These codes say that the kernel or the file system does not know the exchange, so plain
    // renames are tried. Other errors are reported directly.
    if (errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP || errno == ENOTSUP)
      return swap_installation_by_renames(installation, fresh, previous);
    return std::unexpected(fmt::format("cannot put the new version in place: {}", strerror_text(errno)));
  }
  // The new version is in place; the old one now sits under the temporary name.
  if (::rename(fresh.c_str(), previous.c_str()) != 0) {
    std::error_code ec;
    fs::remove_all(fresh, ec);
  }
  return {};
}

// Must not run during an install, whose download and new folder it would delete. Errors are
// ignored, and what could not be removed is left for a later call.
void remove_previous_installation(const fs::path& executable) {
  const fs::path dir = executable.parent_path();
  if (dir.empty()) return;
  std::error_code ec;
  const fs::path previous = previous_of(dir);
  if (is_installation(previous)) fs::remove_all(previous, ec);  // only ever a folder an update put there
  // What an install cut off by the end of the process left beside the installation.
  const std::string base = "." + dir.filename().string();
  for (auto it = fs::directory_iterator(dir.parent_path(), ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.starts_with(base + ".download-") || name.starts_with(base + ".new-")) fs::remove_all(it->path(), ec);
  }
}

// The cheap checks come first, so a wrong folder, key or signature format fails before anything is
// downloaded. The installation stays as it is until the swap at the end, and each earlier return
// cleans up through `leftovers`.
std::expected<void, std::string> download_and_install(const UpdaterConfig& config, const UpdateOffer& offer) {
  static std::atomic<bool> busy{false};
  // exchange returns the old value, so a second caller sees true and leaves before `release`
  // exists; it therefore cannot clear the flag of the install in progress.
  if (busy.exchange(true)) return std::unexpected(std::string("an update is already being installed"));
  struct Release {
    ~Release() { busy = false; }
  } release;

  auto installation = installation_of(config.executable);
  if (!installation) return std::unexpected(installation.error());
  auto key = parse_minisign_public_key(config.public_key);
  if (!key) return std::unexpected(key.error());
  auto signature = parse_minisign_signature(offer.signature);
  if (!signature) return std::unexpected(signature.error());

  // Beside the installation: the same file system as the swap.
  const fs::path parent = installation->parent_path();
  const std::string base = installation->filename().string();
  Leftovers leftovers;
  // mkostemp writes the chosen name over the X characters, so the path is read from this string
  // only after the call.
  std::string file_template = (parent / ("." + base + ".download-XXXXXX")).string();
  int fd = ::mkostemp(file_template.data(), O_CLOEXEC);
  if (fd < 0) return std::unexpected(fmt::format("cannot store the update in {}: {}", parent.string(), strerror_text(errno)));
  const fs::path download = file_template;
  leftovers.paths.push_back(download);

  std::uint64_t received = 0;
  bool too_large = false;
  int write_error = 0;
  HttpStream stream;
  stream.stall = config.stall_limit;
  stream.max_bytes = config.max_package_bytes;
  // Returning false stops the transfer, and the reason is kept in `too_large` or `write_error`, as
  // fetch knows nothing of either.
  stream.on_body = [&](std::string_view chunk) {
    // Counted before writing, so the file on disk does not grow past max_package_bytes.
    received += chunk.size();
    if (received > config.max_package_bytes) {
      too_large = true;
      return false;
    }
    // write may take only part of the chunk; the loop goes on with the rest.
    while (!chunk.empty()) {
      ssize_t n = ::write(fd, chunk.data(), chunk.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        write_error = errno;
        return false;
      }
      chunk.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  };
  auto fetched = fetch(offer.url, config.loopback_http, "update download", {}, std::chrono::milliseconds(0), &stream);
  // Closed ahead of the returns below so that none of them leaks it. The result is kept because
  // some file systems report a failed write only at this point.
  const int close_rc = ::close(fd);
  const auto limit_text = [&] {
    return fmt::format("the update package is larger than {} MiB", config.max_package_bytes >> 20);
  };
  // The callback's own reasons are looked at first: stopping the transfer also makes fetch fail,
  // but with a less exact message.
  if (too_large) return std::unexpected(limit_text());
  if (write_error) return std::unexpected(fmt::format("cannot store the update: {}", strerror_text(write_error)));
  if (!fetched) {
    // The transfer can also be ended by stream.max_bytes, without the callback seeing too much.
    // That case is known only by its text and gets the same message.
    if (fetched.error().find("Maximum file size exceeded") != std::string::npos) return std::unexpected(limit_text());
    return std::unexpected(fetched.error());
  }
  if (close_rc != 0) return std::unexpected(fmt::format("cannot store the update: {}", strerror_text(errno)));

  // Stands before unpacking on purpose: the archive reader gets to see the package only after its
  // signature has held.
  if (auto verified = verify_update_file(*key, *signature, download, offer.version); !verified)
    return std::unexpected(verified.error());

  std::string dir_template = (parent / ("." + base + ".new-XXXXXX")).string();
  if (!::mkdtemp(dir_template.data()))
    return std::unexpected(fmt::format("cannot unpack the update in {}: {}", parent.string(), strerror_text(errno)));
  const fs::path fresh = dir_template;
  leftovers.paths.push_back(fresh);
  if (auto unpacked = unpack_update_package(download, fresh); !unpacked) return std::unexpected(unpacked.error());
  // The new folder gets the old one's permissions, not the private ones of a temporary folder.
  if (struct stat st{}; ::stat(installation->c_str(), &st) == 0) ::chmod(fresh.c_str(), st.st_mode & 07777);

  const fs::path previous = previous_of(*installation);
  std::error_code ec;
  // symlink_status does not follow links, so even a link that leads nowhere counts as something in
  // the way.
  if (fs::exists(fs::symlink_status(previous, ec))) {
    if (!is_installation(previous))
      return std::unexpected(fmt::format("cannot keep the old version: {} is in the way", previous.string()));
    // An older previous version has to go before the swap, because the rename to this name fails
    // while the folder has content.
    fs::remove_all(previous, ec);
    if (ec) return std::unexpected(fmt::format("cannot remove {}: {}", previous.string(), ec.message()));
  }
  if (auto swapped = swap_installation(*installation, fresh, previous); !swapped)
    return std::unexpected(swapped.error());
  // The new folder has taken the installation's name, so only the package file is left to delete.
  leftovers.paths = {download};
  return {};
}

// ---- the window's commands ----

namespace {

// Used by the window's commands and by the pool's tasks, so access goes through the mutex. An
// offer stays until it is closed, even after an install, so a failed install can be tried again
// with the same number. Numbers start at 1 and are not reused.
struct UpdaterState {
  std::mutex mutex;
  std::optional<UpdaterConfig> config;
  std::map<std::int64_t, UpdateOffer> offers;  // the resource table of check results
  std::int64_t next_rid = 1;
};

UpdaterState& state() {
  static UpdaterState s;
  return s;
}

// Returns a copy, so the lock is free again before slow work begins, and a later
// set_updater_config does not change a task that is under way.
UpdaterConfig current_config() {
  std::lock_guard lock(state().mutex);
  return state().config.value_or(UpdaterConfig{});
}

std::string invalid_args(std::string_view key, std::string_view command, std::string_view why) {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command, why);
}

// A string such as "1" or a fraction such as 1.5 gives nullopt, as does a payload that is not an
// object.
std::optional<std::int64_t> rid_arg(const json& payload) {
  if (!payload.is_object() || !payload.contains("rid") || !payload["rid"].is_number_integer()) return std::nullopt;
  return payload["rid"].get<std::int64_t>();
}

std::string invalid_rid(std::int64_t rid) { return fmt::format("resource id {} is invalid", rid); }

}  // namespace

void set_updater_config(UpdaterConfig config) {
  std::lock_guard lock(state().mutex);
  state().config = std::move(config);
}

// Gives the path recorded in the settings instead of reading the process link again, which changes
// its answer after a swap.
fs::path start_executable() { return current_config().executable; }

// run_updater_command relies on this choice: it tests only for "resources" and "check" and treats
// everything else as an install, so a new command has to be added in both places.
bool serves_updater_command(std::string_view plugin, std::string_view command) {
  return (plugin == "updater" && (command == "check" || command == "download_and_install")) ||
         (plugin == "resources" && command == "close");
}

// The check and the install run on the blocking pool; their answers hop back to the main thread
// like every task command's, since the window's reply holds WebKit objects that only it may touch.
void run_updater_command(std::string_view plugin, std::string_view command, const json& payload, Reply reply) {
  if (plugin == "resources") {
    auto rid = rid_arg(payload);
    if (!rid) return reply.fail(invalid_args("rid", "close", "expected an integer"));
    std::lock_guard lock(state().mutex);
    // erase returns how many entries it removed; 0 means the number was unknown or closed before.
    if (state().offers.erase(*rid) == 0) return reply.fail(invalid_rid(*rid));
    return reply.ok(json(nullptr));
  }
  if (command == "check") {
    HeaderList headers;
    const json none;
    // `none` is a named value, not a temporary, so the reference binds to the payload's own list
    // without a copy. Missing headers and an explicit null both mean no extra headers.
    const json& given = payload.is_object() && payload.contains("headers") ? payload["headers"] : none;
    if (!given.is_null()) {
      bool ok = given.is_array();
      // When the value is not a list the loop runs over an empty one, and the failure is reported
      // once below.
      for (const auto& pair : ok ? given : json::array()) {
        if (!pair.is_array() || pair.size() != 2 || !pair[0].is_string() || !pair[1].is_string()) {
          ok = false;
          break;
        }
        headers.emplace_back(pair[0].get<std::string>(), pair[1].get<std::string>());
      }
      if (!ok) return reply.fail(invalid_args("headers", "check", "expected a list of name-value pairs"));
    }
    // The task owns its headers, since `payload` is only borrowed for this call and may be gone
    // when the task runs.
    spawn_blocking([reply = reply_on_main_thread(std::move(reply)), headers = std::move(headers)]() mutable {
      auto found = check_for_update(current_config(), headers);
      if (!found) return reply.fail(found.error());
      if (!*found) return reply.ok(json(nullptr));
      auto& offer = **found;
      std::int64_t rid;
      {
        std::lock_guard lock(state().mutex);
        rid = state().next_rid++;
        // The table gets a copy, and the answer below is built from the task's own offer after the
        // lock is released.
        state().offers[rid] = offer;
      }
      // Only the number matters for the install; the other fields are for display. A missing date
      // or body is sent as null, so the keys are present in each answer.
      nlohmann::ordered_json handle = {{"rid", rid},
                                       {"currentVersion", offer.current_version},
                                       {"version", offer.version},
                                       {"date", offer.date ? json(*offer.date) : json(nullptr)},
                                       {"body", offer.body ? json(*offer.body) : json(nullptr)},
                                       {"rawJson", offer.raw}};
      reply.ok(handle);
    });
    return;
  }
  // download_and_install
  auto rid = rid_arg(payload);
  if (!rid) return reply.fail(invalid_args("rid", "download_and_install", "expected an integer"));
  // Copied out under the lock, so closing the number while the install runs does not take the
  // offer away from it.
  std::optional<UpdateOffer> offer;
  {
    std::lock_guard lock(state().mutex);
    if (auto it = state().offers.find(*rid); it != state().offers.end()) offer = it->second;
  }
  if (!offer) return reply.fail(invalid_rid(*rid));
  spawn_blocking([reply = reply_on_main_thread(std::move(reply)), offer = std::move(*offer)]() mutable {
    auto installed = download_and_install(current_config(), offer);
    if (!installed) return reply.fail(installed.error());
    reply.ok(json(nullptr));
  });
}

}  // namespace orbeline
