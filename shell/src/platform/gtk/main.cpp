#include "platform/gtk/app.hpp"
#include "risk/god_mode.hpp"

int main(int argc, char** argv) {
  // Here, while the program has one thread (setenv and unsetenv are unsafe later).
  orbeline::take_god_mode_token_from_environment();
  return orbeline::run_app(argc, argv);
}
