#pragma once
#include <string>
#include <vector>

std::string brotli_compress(const std::string& data);
// 'sha256-<standard base64 of the digest>' of a script text. libsodium must be initialised.
std::string script_hash(const std::string& text);
std::string without_crlf(const std::string& s);
std::vector<std::string> inline_script_hashes(const std::string& html);
std::string with_style_nonce_placeholder(const std::string& html);
