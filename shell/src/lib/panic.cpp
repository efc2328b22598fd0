/*
 * Reports exceptions that nobody caught, by two routes that share describe(). The terminate
 * handler logs, runs the cleanup and ends the process, while run_guarded() stops the exception at
 * the edge of a body and lets its thread go on. The install flag also decides whether
 * run_guarded() writes to the log.
 */
#include "lib/panic.hpp"

#include <unistd.h>

#include <atomic>

#include <fmt/format.h>

#include "lib/run_log.hpp"

namespace orbeline {
namespace {

std::terminate_handler g_previous = nullptr;
std::atomic<bool> g_installed{false};
std::atomic<void (*)() noexcept> g_cleanup{nullptr};

struct PanicInfo {
  std::string file;
  unsigned line;
  std::string message;
};

// Rethrows to find the type. Panic is caught ahead of its base std::exception, or its own location
// would be lost; the others keep the fallback location, and an unlisted type keeps the text
// "panic" too.
PanicInfo describe(std::exception_ptr e, const std::source_location& fallback) {
  PanicInfo info{fallback.file_name(), static_cast<unsigned>(fallback.line()), "panic"};
  // std::terminate can run with no active exception, and rethrowing a null pointer is undefined.
  if (!e) return info;
  try {
    std::rethrow_exception(e);
  } catch (const Panic& p) {
    info = {p.where().file_name(), static_cast<unsigned>(p.where().line()), p.what()};
  } catch (const std::exception& ex) {
    info.message = ex.what();
  } catch (const std::string& s) {
    info.message = s;
  } catch (const char* s) {
    info.message = s ? s : "panic";
  } catch (...) {
  }
  return info;
}

void on_terminate() {
  log_panic_exception(std::current_exception(), std::source_location::current());
  // Taking the pointer out first means a cleanup that itself ends in terminate is not entered
  // again.
  if (auto cleanup = g_cleanup.exchange(nullptr)) cleanup();
  if (g_previous) g_previous();
  std::abort();
}

}  // namespace

void log_panic(std::string_view file, unsigned line, std::string_view message) noexcept {
  try {
    log_line(fmt::format("PANIC at {}:{}: {}", file, line, message));
  } catch (...) {
  }
}

void log_panic_exception(std::exception_ptr e, const std::source_location& fallback) noexcept {
  try {
    auto info = describe(e, fallback);
    log_panic(info.file, info.line, info.message);
  } catch (...) {
  }
}

void install_panic_hook() noexcept {
  // A second installation would store on_terminate as its own predecessor, and the handler would
  // then call itself without end.
  if (g_installed.exchange(true)) return;
  g_previous = std::set_terminate(on_terminate);
}

void set_panic_cleanup(void (*cleanup)() noexcept) noexcept { g_cleanup.store(cleanup); }

bool run_guarded(const std::function<void()>& body, std::source_location where) noexcept {
  try {
    body();
    return true;
  } catch (...) {
    auto e = std::current_exception();
    // Building the report allocates and may throw; leaving this noexcept function that way would
    // end the process.
    try {
      auto info = describe(e, where);
      // Without the hook (no logs folder) only the default report is written.
      if (g_installed.load()) log_panic(info.file, info.line, info.message);
      // The default report, as an unhandled error on this thread would give it.
      auto report = fmt::format("thread panicked at {}:{}:\n{}\n", info.file, info.line, info.message);
      [[maybe_unused]] auto n = ::write(STDERR_FILENO, report.data(), report.size());
    } catch (...) {
    }
    return false;
  }
}

}  // namespace orbeline
