// The tests read the program's own lines on standard error: all of them, as with ORBELINE_LOG set.
#include "lib/run_log.hpp"

namespace {
[[maybe_unused]] const bool kEveryLine = (orbeline::show_every_line_for_tests(true), true);
}  // namespace
