// Turning built front-end files into what the program embeds: compression, script hashes and the
// style-nonce placeholder. Shared by the build step and the tests.
#include "asset_build.hpp"

#include <brotli/encode.h>
#include <sodium.h>

#include <cctype>
#include <stdexcept>

#include "context/asset_data.hpp"

std::string brotli_compress(const std::string& data, int quality) {
  size_t out_size = BrotliEncoderMaxCompressedSize(data.size());
  if (out_size == 0) out_size = data.size() + 1024;
  std::string out(out_size, '\0');
  if (!BrotliEncoderCompress(quality, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, data.size(),
                             reinterpret_cast<const uint8_t*>(data.data()), &out_size,
                             reinterpret_cast<uint8_t*>(out.data()))) {
    throw std::runtime_error("brotli compression failed");
  }
  out.resize(out_size);
  return out;
}

// The policy source for a script text: 'sha256-<standard base64 of the digest>'.
std::string script_hash(const std::string& text) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(text.data()), text.size());
  char b64[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)];
  sodium_bin2base64(b64, sizeof b64, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);
  return "'sha256-" + std::string(b64) + "'";
}

std::string without_crlf(const std::string& s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i)
    if (!(s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n')) out += s[i];
  return out;
}

static std::string lower(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Hashes of the inline scripts that have content, in document order.
std::vector<std::string> inline_script_hashes(const std::string& html) {
  std::vector<std::string> out;
  const std::string lc = lower(html);
  size_t pos = 0;
  while ((pos = lc.find("<script", pos)) != std::string::npos) {
    size_t open_end = lc.find('>', pos);
    if (open_end == std::string::npos) break;
    size_t close = lc.find("</script", open_end);
    if (close == std::string::npos) break;
    std::string text = html.substr(open_end + 1, close - open_end - 1);
    if (!text.empty()) out.push_back(script_hash(text));
    pos = close + 8;
  }
  return out;
}

// Every inline style element gets the nonce placeholder the server fills per response.
std::string with_style_nonce_placeholder(const std::string& html) {
  std::string out;
  const std::string lc = lower(html);
  size_t pos = 0, copied = 0;
  while ((pos = lc.find("<style", pos)) != std::string::npos) {
    size_t open_end = lc.find('>', pos);
    if (open_end == std::string::npos) break;
    bool is_tag = pos + 6 < lc.size() && (lc[pos + 6] == '>' || std::isspace(static_cast<unsigned char>(lc[pos + 6])));
    if (is_tag && lc.substr(pos, open_end - pos).find("nonce=") == std::string::npos) {
      out += html.substr(copied, pos + 6 - copied);
      out += " nonce=\"" ORBELINE_STYLE_NONCE_PLACEHOLDER "\"";
      copied = pos + 6;
    }
    pos = open_end;
  }
  return out + html.substr(copied);
}

