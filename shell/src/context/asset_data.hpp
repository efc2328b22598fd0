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

namespace generated {
extern const EmbeddedFile kEmbeddedFiles[];
extern const std::size_t kEmbeddedFileCount;
}  // namespace generated

}  // namespace orbeline
