#include "platform/gtk/app.hpp"

int main(int argc, char** argv) { return orbeline::run_app(argc, argv); }
