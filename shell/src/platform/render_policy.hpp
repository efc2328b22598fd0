#pragma once
// Whether the web view's pages would be composited in software. Hardware compositing drawn by a
// software GL renderer redraws the whole window every frame of any animation, so where no GPU
// takes the work the web view composites only when a page needs it (WebKit's policy "never").

#include <filesystem>

namespace orbeline {

struct RenderEnvironment {
  bool gpu_render_node = false;     // a DRM render node (/dev/dri/renderD*) this user may open
  bool software_gl_forced = false;  // LIBGL_ALWAYS_SOFTWARE asks Mesa for its software renderer
  bool x11_without_dri = false;     // an X display with neither DRI3 nor DRI2 (Xvfb, remote X)
};

bool software_rendering(const RenderEnvironment& env);

/** Whether a render node under `dri` can be opened for reading and writing. */
bool has_gpu_render_node(const std::filesystem::path& dri = "/dev/dri");

/** Mesa's reading of LIBGL_ALWAYS_SOFTWARE: set to anything but "0", "false" or "" forces software. */
bool software_gl_forced(const char* libgl_always_software);

/**
 * Where no GPU does the work, the web processes paint their pages on the CPU: WebKit's GPU painting
 * would run on Mesa's software renderer, which is no faster there and brings the web process down
 * now and then. Sets WEBKIT_SKIA_ENABLE_CPU_RENDERING (which the web processes inherit) unless it is
 * set already; call while the program has one thread.
 */
void paint_on_cpu_without_gpu(const RenderEnvironment& env);

}  // namespace orbeline
