/*
 * Byte-level helpers for text that comes from outside: trimming, checking UTF-8, encoding for
 * URLs, cleaning file names and matching media hosts. They share no state and do not depend on the
 * locale's idea of letters, except for the lower-casing of hosts. Input is treated as bytes that
 * may be malformed, so multi-byte reads are bounded by the length of the text. The trimming
 * function returns a view into its argument, which must outlive the result.
 */
#include "lib/text_utils.hpp"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>


namespace orbeline {
namespace {

bool ascii_alnum(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// The dot before the domain is part of the test: for "example.com", "a.example.com" matches, while
// "badexample.com" and the bare ".example.com" do not.
bool is_subdomain_of(std::string_view host, std::string_view domain) {
  return host.size() > domain.size() + 1 && host.ends_with(domain) && host[host.size() - domain.size() - 1] == '.';
}

// Length of the White_Space character that `text` starts with, or 0.
std::size_t space_at_start(std::string_view t) {
  // Reads past the end give 0, which matches none of the continuation bytes below, so a cut-off
  // sequence counts as no space.
  auto b = [&](std::size_t i) { return i < t.size() ? static_cast<unsigned char>(t[i]) : 0u; };
  if (t.empty()) return 0;
  if (b(0) == ' ' || (b(0) >= 0x09 && b(0) <= 0x0D)) return 1;
  if (b(0) == 0xC2 && (b(1) == 0x85 || b(1) == 0xA0)) return 2;                          // U+0085, U+00A0
  if (b(0) == 0xE1 && b(1) == 0x9A && b(2) == 0x80) return 3;                            // U+1680
  if (b(0) == 0xE2 && b(1) == 0x80 && ((b(2) >= 0x80 && b(2) <= 0x8A) || b(2) == 0xA8 || b(2) == 0xA9 || b(2) == 0xAF))
    return 3;                                                                            // U+2000-200A, 2028, 2029, 202F
  if (b(0) == 0xE2 && b(1) == 0x81 && b(2) == 0x9F) return 3;                            // U+205F
  if (b(0) == 0xE3 && b(1) == 0x80 && b(2) == 0x80) return 3;                            // U+3000
  return 0;
}

}  // namespace

std::string_view trim_white_space(std::string_view text) {
  while (std::size_t n = space_at_start(text)) text.remove_prefix(n);
  for (;;) {
    // A white-space character at the end is 1 to 3 bytes long.
    std::size_t n = 0;
    for (std::size_t len = 1; len <= 3 && len <= text.size() && n == 0; ++len) {
      // The character found must fill the tail exactly. For "à" (C3 A0) neither A0 alone nor the
      // pair is a space, so the letter keeps its last byte.
      if (space_at_start(text.substr(text.size() - len)) == len) n = len;
    }
    if (n == 0) return text;
    text.remove_suffix(n);
  }
}

bool is_valid_utf8(std::string_view text) {
  // Well-formed sequences as Unicode's table 3-7 lists them; this runs over whole files, so ASCII
  // is skipped eight bytes at a time.
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* const end = p + text.size();
  while (p < end) {
    if (end - p >= 8) {
      std::uint64_t word;
      // memcpy instead of a pointer cast, because `p` may not be aligned for a 64-bit read.
      std::memcpy(&word, p, 8);
      // ASCII bytes have the top bit clear, so one mask tests all eight; a block with any other
      // byte falls through to the byte-wise check.
      if ((word & 0x8080808080808080ull) == 0) {
        p += 8;
        continue;
      }
    }
    const unsigned char c = *p;
    if (c < 0x80) {
      ++p;
      continue;
    }
    int more = 0;
    unsigned char lo = 0x80, hi = 0xBF;  // the range of the second byte
    if (c >= 0xC2 && c <= 0xDF) {
      more = 1;
    } else if (c >= 0xE0 && c <= 0xEF) {
      more = 2;
      if (c == 0xE0) lo = 0xA0;  // overlong
      if (c == 0xED) hi = 0x9F;  // surrogates
    } else if (c >= 0xF0 && c <= 0xF4) {
      more = 3;
      if (c == 0xF0) lo = 0x90;  // overlong
      if (c == 0xF4) hi = 0x8F;  // beyond U+10FFFF
    } else {
      return false;
    }
    // The length test comes first and guards the reads after it: E2 82 at the very end has 2 bytes
    // left with `more` at 2, and is refused before a third byte is touched.
    if (end - p <= more || p[1] < lo || p[1] > hi) return false;
    for (int i = 2; i <= more; ++i) {
      if (p[i] < 0x80 || p[i] > 0xBF) return false;
    }
    p += more + 1;
  }
  return true;
}

std::string percent_encode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    if (ascii_alnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
  return out;
}

std::optional<std::string> share_file_name(std::string_view requested) {
  std::string safe;
  safe.reserve(requested.size());
  for (std::size_t i = 0; i < requested.size();) {
    auto c = static_cast<unsigned char>(requested[i]);
    // One replacement per character, so skip a whole UTF-8 sequence at once.
    std::size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 1;
    // A lead byte near the end can claim more bytes than remain; the clamp keeps `i` from passing
    // the end.
    len = std::min(len, requested.size() - i);
    safe += (len == 1 && (ascii_alnum(c) || c == '-' || c == '.')) ? static_cast<char>(c) : '_';
    i += len;
  }
  // Trimming dots and underscores leaves no hidden or dot-only names: "../a b.png" becomes
  // ".._a_b.png" and then "a_b.png", while ".." leaves nothing.
  auto trim = [](char ch) { return ch == '_' || ch == '.'; };
  std::size_t b = 0, e = safe.size();
  while (b < e && trim(safe[b])) ++b;
  while (e > b && trim(safe[e - 1])) --e;
  // The limit applies after trimming, and a longer name is refused, not shortened. Every byte is
  // ASCII by now, so 120 bytes are 120 characters.
  if (b == e || e - b > 120) return std::nullopt;
  return safe.substr(b, e - b);
}

bool is_allowed_media_url(const ParsedUrl& url) {
  if (url.scheme != "https" || url.host.empty() || url.host_is_ip) return false;
  std::string host = ascii_lower(url.host);
  // The web domain itself is accepted as well as its subdomains; for the CDN and storage domains a
  // subdomain is required.
  return host == kServiceWebDomain || is_subdomain_of(host, kServiceWebDomain) ||
         is_subdomain_of(host, kMediaCdnDomain) || is_subdomain_of(host, kMediaStorageDomain);
}

}  // namespace orbeline
