#pragma once
// Fatal errors ("panics"): logged with their source location, then handed to the previous handler.
#include <exception>
#include <functional>
#include <source_location>
#include <stdexcept>
#include <string>
#include <string_view>

namespace orbeline {

inline constexpr std::string_view kBuildOs = "linux";
#if defined(__x86_64__)
inline constexpr std::string_view kBuildArch = "x86_64";
#elif defined(__aarch64__)
inline constexpr std::string_view kBuildArch = "aarch64";
#else
inline constexpr std::string_view kBuildArch = "unknown";
#endif

// An error that carries where it was raised.
class Panic : public std::runtime_error {
 public:
  explicit Panic(const std::string& message, std::source_location where = std::source_location::current())
      : std::runtime_error(message), where_(where) {}
  const std::source_location& where() const noexcept { return where_; }

 private:
  std::source_location where_;
};

[[noreturn]] inline void panic(const std::string& message,
                               std::source_location where = std::source_location::current()) {
  throw Panic(message, where);
}

// "PANIC at {file}:{line}: {message}" through log_line.
void log_panic(std::string_view file, unsigned line, std::string_view message) noexcept;

// Logs the exception in `e` as a panic. `fallback` is the location used when the exception carries none.
void log_panic_exception(std::exception_ptr e, const std::source_location& fallback) noexcept;

// Puts a terminate handler in front of the current one: it logs the panic, then calls the old one.
void install_panic_hook() noexcept;
// Runs in the panic hook before the process ends (child processes that must not outlive it).
void set_panic_cleanup(void (*cleanup)() noexcept) noexcept;

// Runs a thread or task body; an escaping exception is logged as a panic and reported on stderr
// the way an unhandled one would be, then the body simply ends. Returns false when it panicked.
bool run_guarded(const std::function<void()>& body,
                 std::source_location where = std::source_location::current()) noexcept;

}  // namespace orbeline
