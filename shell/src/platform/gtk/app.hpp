#pragma once

namespace orbeline {

// The whole start sequence; returns only when the event loop has ended.
int run_app(int argc, char** argv);

}  // namespace orbeline
