#pragma once
#include "lib/diag_filter.hpp"

namespace orbeline {

// Routes GLib/GTK/WebKit diagnostics through the filter to standard output. Installed once.
void install_glib_log_filter(DiagFilter filter);

}  // namespace orbeline
