#pragma once
// The fixed registry of the application's commands and selection by name: by length first, then by
// bytes among the few names of that length. Exact and allocation-free: no trimming, no case folding.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

#include "lib/args.hpp"
#include "lib/dispatch.hpp"

namespace orbeline {

enum class ExecMode : std::uint8_t {
  main_thread,  // arguments read and body run at once on the event-loop thread; replies before returning
  task,         // moved into a task on the runtime; arguments read there, the body awaited on the blocking pool
  poll,         // a read the page repeats: as a task, but the body runs on the background share
  store,        // a state.db write: arguments read and body run on the store's one writing thread, one
                // after another in the order the page sent them; the reply hops back to the event-loop thread
  store_read,   // a state.db read: on a reading thread of the store's, after the writes to its topic the
                // page sent before it, never behind writes to other topics
};

struct ArgSpec {
  std::string_view key;
  ArgKind kind;
};

struct CommandEntry {
  std::string_view name;
  ExecMode mode;
  bool takes_app;                  // the body also gets the application handle
  std::span<const ArgSpec> args;   // in reading order: the first bad one is reported
  // Consumes the request's payload and reply; never throws.
  void (*run)(Request& req, const AppHandle& app);
  // The argument phase of run() alone, no body: the failure text the page would get, or none.
  // May throw what the readers throw (run() answers that as an unexpected failure).
  std::optional<std::string> (*read_args)(const Payload& payload) = nullptr;
  // For store work: what it reads or writes; a read waits for the earlier writes to the same topic.
  std::string_view store_topic = {};
};

inline constexpr std::size_t kMaxCommandName = 32;

// A registry as dispatch sees it: entries sorted by name length, and where each length starts.
struct CommandRegistry {
  std::span<const CommandEntry> entries;
  std::array<std::uint16_t, kMaxCommandName + 2> start{};  // length n: [start[n], start[n + 1])

  // The registered names of this length; empty for every length nothing is registered under.
  constexpr std::span<const CommandEntry> candidates(std::size_t length) const noexcept {
    if (length > kMaxCommandName) return {};
    return entries.subspan(start[length], start[length + 1] - start[length]);
  }
  constexpr const CommandEntry* find(std::string_view name) const noexcept {
    for (const CommandEntry& e : candidates(name.size())) {
      if (e.name == name) return &e;
    }
    return nullptr;
  }
};

template <std::size_t N>
struct FixedRegistry {
  std::array<CommandEntry, N> sorted{};
  std::array<std::uint16_t, kMaxCommandName + 2> start{};
  constexpr CommandRegistry view() const noexcept { return {sorted, start}; }
};

// Builds the index; throws (a compile error when constant-evaluated) on an empty or over-long name
// and on a name registered twice.
template <std::size_t N>
constexpr FixedRegistry<N> make_registry(const std::array<CommandEntry, N>& entries) {
  FixedRegistry<N> r;
  r.sorted = entries;
  for (std::size_t i = 1; i < N; ++i) {  // insertion sort: constexpr and stable
    for (std::size_t j = i; j > 0 && r.sorted[j].name.size() < r.sorted[j - 1].name.size(); --j) {
      std::swap(r.sorted[j], r.sorted[j - 1]);
    }
  }
  std::array<std::uint16_t, kMaxCommandName + 1> count{};
  for (std::size_t i = 0; i < N; ++i) {
    const std::string_view name = r.sorted[i].name;
    if (name.empty() || name.size() > kMaxCommandName) throw std::length_error("command name length");
    for (std::size_t j = 0; j < i; ++j) {
      if (r.sorted[j].name == name) throw std::invalid_argument("command registered twice");
    }
    ++count[name.size()];
  }
  for (std::size_t len = 0; len <= kMaxCommandName; ++len) {
    r.start[len + 1] = static_cast<std::uint16_t>(r.start[len] + count[len]);
  }
  return r;
}

// The application's commands: those whose bodies are built.
const CommandRegistry& builtin_commands() noexcept;

// dispatch() over any registry (tests and benchmarks bring their own).
bool dispatch_in(const CommandRegistry& registry, Request& req, const AppHandle& app);

}  // namespace orbeline
