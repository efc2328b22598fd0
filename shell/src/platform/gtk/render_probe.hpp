#pragma once
#include "platform/render_policy.hpp"

namespace orbeline {

/** This machine's and display's answers for the compositing policy; needs GTK initialised. */
RenderEnvironment probe_render_environment();

}  // namespace orbeline
