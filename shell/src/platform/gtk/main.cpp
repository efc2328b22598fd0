#include "platform/gtk/app.hpp"
#include "platform/render_policy.hpp"
#include "risk/god_mode.hpp"

#include <cstdlib>

int main(int argc, char** argv) {
  // Here, while the program has one thread (setenv and unsetenv are unsafe later).
  orbeline::take_god_mode_token_from_environment();
  // The display is not open yet: a GPU is judged by its render node and Mesa's software switch.
  orbeline::paint_on_cpu_without_gpu({.gpu_render_node = orbeline::has_gpu_render_node(),
                                      .software_gl_forced = orbeline::software_gl_forced(std::getenv("LIBGL_ALWAYS_SOFTWARE"))});
  return orbeline::run_app(argc, argv);
}
