#pragma once
// The shape of the compiled-in front-end files, filled by the generated source.
#include <cstddef>
#include <string_view>

namespace orbeline {

struct EmbeddedFile {
  std::string_view path;  // request path, leading "/"
  const unsigned char* data;  // Brotli-compressed bytes
  std::size_t size;
  std::size_t unpacked_size;
};

// Placeholder in the stored page document, replaced by a fresh nonce in every response.
#define ORBELINE_STYLE_NONCE_PLACEHOLDER "__ORBELINE_STYLE_NONCE__"

struct InlineScriptHashes {
  std::string_view path;
  const std::string_view* hashes;
  std::size_t count;
};

namespace generated {
extern const EmbeddedFile kEmbeddedFiles[];
extern const std::size_t kEmbeddedFileCount;
extern const std::string_view kGlobalScriptHashes[];  // one per script file, in path order
extern const std::size_t kGlobalScriptHashCount;
extern const InlineScriptHashes kInlineScriptHashes[];  // per HTML file, in document order
extern const std::size_t kInlineScriptHashesCount;
}  // namespace generated

}  // namespace orbeline
