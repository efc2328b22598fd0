#pragma once
#include <string>
#include <vector>

// Quality 0-11 (brotli's best is 11); the reader decodes any of them.
std::string brotli_compress(const std::string& data, int quality = 11);
// 'sha256-<standard base64 of the digest>' of a script text. libsodium must be initialised.
std::string script_hash(const std::string& text);
std::string without_crlf(const std::string& s);
std::vector<std::string> inline_script_hashes(const std::string& html);
std::string with_style_nonce_placeholder(const std::string& html);
