/*
 * Reduces what is known about the machine's graphics to one answer, where a single sign of
 * software drawing is enough, and hands it to WebKit through the environment.
 */
#include "platform/render_policy.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <string_view>
#include <system_error>

namespace orbeline {

bool software_rendering(const RenderEnvironment& env) {
  return !env.gpu_render_node || env.software_gl_forced || env.x11_without_dri;
}

bool has_gpu_render_node(const std::filesystem::path& dri) {
  std::error_code ec;
  // A missing or unreadable folder sets ec, so the result is false rather than an exception.
  for (std::filesystem::directory_iterator it(dri, ec), end; !ec && it != end; it.increment(ec)) {
    if (!it->path().filename().string().starts_with("renderD")) continue;
    // A node can exist and still refuse this user, so each is tried by opening it; after a failure
    // on renderD128, renderD129 still gets its turn.
    const int fd = ::open(it->path().c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) continue;
    ::close(fd);
    return true;
  }
  return false;
}

bool software_gl_forced(const char* libgl_always_software) {
  if (libgl_always_software == nullptr) return false;
  const std::string_view v(libgl_always_software);
  return !(v.empty() || v == "0" || v == "false");
}

void paint_on_cpu_without_gpu(const RenderEnvironment& env) {
  if (software_rendering(env)) ::setenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1", /*overwrite=*/0);
}

}  // namespace orbeline
