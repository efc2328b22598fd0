/*
 * Sends GLib's log records to standard output as the application's own lines. The writer reduces a
 * record to its domain, message and level, asks the filter, and prints what passes. Filter and
 * writer are set together and stay for the life of the process.
 */
#include "platform/gtk/glib_log.hpp"

#include <glib.h>

#include <cstdio>
#include <string>

#include "lib/run_log.hpp"

namespace orbeline {
namespace {

DiagFilter* g_filter = nullptr;

// A record may carry further bits beside its level, such as the fatal flag, so bits are tested
// from the most severe down: WARNING with the fatal flag still gives Warn.
DiagLevel to_level(GLogLevelFlags flags) {
  if (flags & (G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL)) return DiagLevel::Error;
  if (flags & G_LOG_LEVEL_WARNING) return DiagLevel::Warn;
  if (flags & (G_LOG_LEVEL_MESSAGE | G_LOG_LEVEL_INFO)) return DiagLevel::Info;
  return DiagLevel::Debug;
}

const char* level_name(DiagLevel l) {
  switch (l) {
    case DiagLevel::Error: return "ERROR";
    case DiagLevel::Warn: return "WARN";
    case DiagLevel::Info: return "INFO";
    case DiagLevel::Debug: return "DEBUG";
    default: return "TRACE";
  }
}

GLogWriterOutput writer(GLogLevelFlags flags, const GLogField* fields, gsize n_fields, gpointer) {
  const char* domain = "";
  const char* message = "";
  for (gsize i = 0; i < n_fields; ++i) {
    std::string_view key = fields[i].key;
    if (fields[i].length != -1) continue;  // only plain strings are of use here
    if (key == "GLIB_DOMAIN") domain = static_cast<const char*>(fields[i].value);
    else if (key == "MESSAGE") message = static_cast<const char*>(fields[i].value);
  }
  DiagLevel level = to_level(flags);
  if (g_filter && g_filter->enabled(domain, level)) {
    std::string line = format_log_time(std::chrono::system_clock::now()) + "  " + level_name(level) + " " +
                       (*domain ? domain : "orbeline") + ": " + message + "\n";
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
  }
  // A line the filter dropped is finished too, so it is reported as handled.
  return G_LOG_WRITER_HANDLED;
}

}  // namespace

void install_glib_log_filter(DiagFilter filter) {
  // GLib accepts a writer function only once per process, so a later call leaves the first filter
  // in place.
  if (g_filter) return;
  g_filter = new DiagFilter(std::move(filter));
  g_log_set_writer_func(writer, nullptr, nullptr);
}

}  // namespace orbeline
