// Kept apart from the rest of the window: Xlib's macros (None, Bool, Status) collide with names
// elsewhere.
#include "platform/gtk/render_probe.hpp"

#include <gdk/gdkx.h>

#include <cstdlib>

namespace orbeline {
namespace {

bool x11_without_dri() {
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr || !GDK_IS_X11_DISPLAY(display)) return false;
  ::Display* x = gdk_x11_display_get_xdisplay(display);
  int opcode = 0, event = 0, error = 0;
  return !XQueryExtension(x, "DRI3", &opcode, &event, &error) && !XQueryExtension(x, "DRI2", &opcode, &event, &error);
}

}  // namespace

RenderEnvironment probe_render_environment() {
  return {.gpu_render_node = has_gpu_render_node(),
          .software_gl_forced = software_gl_forced(std::getenv("LIBGL_ALWAYS_SOFTWARE")),
          .x11_without_dri = x11_without_dri()};
}

}  // namespace orbeline
