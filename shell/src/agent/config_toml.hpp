#pragma once
// config.toml in the data root is shared with the local agent server and its tool servers, and
// written from the main thread and from tasks on the runtime. Every change goes through
// edit_config_toml (or, for a writer that must add text of its own, the three steps it is made
// of), which holds the lock across the whole read-modify-write and replaces the file in one rename,
// so a reader never sees half a file and no writer loses another's change.
#include <expected>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include <toml++/toml.h>

namespace orbeline {

// A process-wide mutex, then an advisory lock (flock) on config.toml.lock beside config.toml,
// which writers in other processes take too. Not reentrant: never take it inside an edit.
class ConfigTomlLock {
 public:
  // Creates the data root when missing (the lock file lives there). The error is the system's text.
  static std::expected<ConfigTomlLock, std::string> acquire();

  ConfigTomlLock(ConfigTomlLock&& other) noexcept;
  ConfigTomlLock& operator=(ConfigTomlLock&&) = delete;
  ~ConfigTomlLock();

 private:
  ConfigTomlLock(std::unique_lock<std::mutex> guard, int fd) : guard_(std::move(guard)), fd_(fd) {}
  std::unique_lock<std::mutex> guard_;
  int fd_ = -1;
};

// The parsed document: an empty table when there is no file; the system's text when it cannot be
// read; "config.toml is not valid TOML: {message}" when it does not parse.
std::expected<toml::table, std::string> read_config_toml(const ConfigTomlLock& held);

// The document in `text`; "config.toml is not valid TOML: {message}" when it does not parse.
std::expected<toml::table, std::string> parse_config_toml(std::string_view text);

// Replaces config.toml with `text` through a new file beside it, flushed and renamed. A
// config.toml that is a symbolic link is replaced at its target and the link stays.
std::expected<void, std::string> replace_config_toml(const ConfigTomlLock& held, std::string_view text);

// A writer's change to the parsed document. An error ends the edit with the file untouched.
using ConfigTomlEdit = std::function<std::expected<void, std::string>(toml::table& root)>;

// Lock, read, apply `edit`, write the whole tree out with write_toml, replace. Any failure leaves
// the file byte for byte as it was and is returned unchanged.
std::expected<void, std::string> edit_config_toml(const ConfigTomlEdit& edit);

}  // namespace orbeline
