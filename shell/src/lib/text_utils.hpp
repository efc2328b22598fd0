#pragma once
// Making outside text safe before it leaves the program: query values, share file names, media URLs.
#include <optional>
#include <string>
#include <string_view>

#include "context/deployment.hpp"

namespace orbeline {

// Strict UTF-8: overlong forms and surrogates are ill-formed.
bool is_valid_utf8(std::string_view text);

// `text` without white space (Unicode White_Space) at either end; inner white space stays.
std::string_view trim_white_space(std::string_view text);

// RFC 3986 percent-encoding with the unreserved set kept; upper-case hex.
std::string percent_encode(std::string_view text);

// A safe file name for a picture saved to Downloads, or nullopt when nothing usable remains.
std::optional<std::string> share_file_name(std::string_view requested);

// A URL the caller has already parsed into its parts.
struct ParsedUrl {
  std::string scheme;        // lower case, as the parser normalises it
  std::string host;          // empty when there is none
  bool host_is_ip = false;   // an address literal, v4 or v6
};

bool is_allowed_media_url(const ParsedUrl& url);

}  // namespace orbeline
