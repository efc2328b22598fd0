/*
 * Runs a table of filter strings, domains and levels through the diagnostic filter and checks
 * which messages would be shown; each case builds its own filter, so no case affects another.
 */
#include "lib/diag_filter.hpp"

#include <gtest/gtest.h>

using namespace orbeline;

TEST(DiagFilter, DefaultsAndOverrides) {
  struct Case {
    const char* env;  // null: unset
    const char* domain;
    DiagLevel level;
    bool shown;
  } cases[] = {
      {nullptr, "orbeline", DiagLevel::Info, true},
      {nullptr, "orbeline", DiagLevel::Debug, false},
      {nullptr, "Gtk", DiagLevel::Warn, true},
      {nullptr, "Gtk", DiagLevel::Info, false},
      {nullptr, "WebKitGTK", DiagLevel::Warn, true},
      {nullptr, "libsoup", DiagLevel::Error, false},  // everything else off
      {"not a=valid=filter", "orbeline", DiagLevel::Info, true},  // unparsable: the default
      {"bogus=loud", "Gtk", DiagLevel::Warn, true},
      {"debug", "libsoup", DiagLevel::Debug, true},
      {"warn,webkit=debug", "WebKit", DiagLevel::Debug, true},
      {"warn,webkit=debug", "Gtk", DiagLevel::Info, false},
      {"gtk=off", "Gtk", DiagLevel::Error, false},
      {"web=info,webkit=error", "WebKit", DiagLevel::Warn, false},  // longest target wins
  };
  // In the last case web=info alone would let a WebKit warning through, but webkit=error is the
  // longer match and hides it. Targets match without regard to case: webkit=debug applies to
  // WebKit.
  for (auto& c : cases)
    EXPECT_EQ(diag_filter_from_env(c.env).enabled(c.domain, c.level), c.shown)
        << (c.env ? c.env : "(unset)") << " " << c.domain;
}
