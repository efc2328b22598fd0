/*
 * Delivers a command's answer and finds the command to run. A Reply owns a sink that success and
 * failure both reach through deliver, which empties it first, so later answers are ignored.
 * Dispatch looks the name up in a registry and hands the request to the entry found, while replies
 * finished on other threads can be wrapped to travel through the installed poster.
 */
#include "lib/dispatch.hpp"

#include <expected>
#include <memory>
#include <mutex>
#include <source_location>

#include <fmt/format.h>

#include "lib/command_table.hpp"
#include "lib/panic.hpp"

namespace orbeline {

using nlohmann::json;

Reply::Reply(Sink sink) : sink_(std::move(sink)) {}

Reply::Reply(Reply&& other) noexcept : sink_(std::move(other.sink_)), done_(other.done_) {
  other.sink_ = nullptr;
  // Marks the source answered, so its destructor does not report a failure for a reply that now
  // lives here.
  other.done_ = true;
}

Reply& Reply::operator=(Reply&& other) noexcept {
  if (this != &other) {
    // The reply being overwritten still owes an answer, so it fails before its sink is lost.
    if (!answered()) fail(kUnansweredReplyText);
    sink_ = std::move(other.sink_);
    done_ = other.done_;
    other.sink_ = nullptr;
    other.done_ = true;
  }
  return *this;
}

Reply::~Reply() {
  if (!answered()) fail(kUnansweredReplyText);
}

namespace {

template <class J>
std::expected<std::string, std::string> written(const J& value) {
  try {
    return value.dump();
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
}

}  // namespace

void Reply::ok(const json& value) {
  if (answered()) return;
  auto text = written(value);
  text ? deliver(true, std::move(*text)) : fail(text.error());
}

void Reply::ok_ordered(const nlohmann::ordered_json& value) {
  if (answered()) return;
  auto text = written(value);
  text ? deliver(true, std::move(*text)) : fail(text.error());
}

void Reply::fail(std::string_view text) {
  if (answered()) return;
  std::string encoded;
  try {
    // Error texts may hold invalid UTF-8; the replace handler substitutes U+FFFD where a plain
    // dump would throw.
    encoded = json(std::string(text)).dump(-1, ' ', false, json::error_handler_t::replace);
  } catch (...) {
    encoded = "\"out of memory\"";
  }
  deliver(false, std::move(encoded));
}

void Reply::deliver(bool ok, std::string json_text) noexcept {
  if (answered()) return;
  // Emptied before the call, so a sink that throws or comes back to this reply cannot be run
  // twice.
  Sink sink = std::move(sink_);
  sink_ = nullptr;
  done_ = true;
  try {
    sink(ok, std::move(json_text));
  } catch (...) {
    log_panic_exception(std::current_exception(), std::source_location::current());
  }
}

namespace {

using Poster = std::function<void(std::function<void()>)>;

struct PosterSlot {
  std::mutex mutex;
  std::shared_ptr<const Poster> poster;
};

// Never destroyed: runtime threads may post replies while static destructors run at exit.
PosterSlot& poster_slot() {
  static auto* slot = new PosterSlot();
  return *slot;
}

}  // namespace

void set_main_thread_poster(std::function<void(std::function<void()>)> poster) {
  auto next = poster ? std::make_shared<const Poster>(std::move(poster)) : nullptr;
  std::lock_guard lock(poster_slot().mutex);
  poster_slot().poster = std::move(next);
}

void post_to_main_thread(std::function<void()> work) {
  std::shared_ptr<const Poster> poster;
  {
    std::lock_guard lock(poster_slot().mutex);
    // Only the pointer is copied under the lock; the poster runs outside it, so posted work may
    // post again without deadlock.
    poster = poster_slot().poster;
  }
  if (poster) {
    (*poster)(std::move(work));
  } else {
    // With no poster installed the work runs at once on the calling thread.
    work();
  }
}

Reply reply_on_main_thread(Reply inner) {
  // Shared because std::function needs a copyable callable and a Reply can only be moved.
  auto target = std::make_shared<Reply>(std::move(inner));
  return Reply([target](bool ok, std::string json_text) {
    post_to_main_thread([target, ok, text = std::move(json_text)]() mutable { target->deliver(ok, std::move(text)); });
  });
}

std::string command_not_found_text(std::string_view name) { return fmt::format("Command {} not found", name); }

bool dispatch_in(const CommandRegistry& registry, Request& req, const AppHandle& app) {
  const CommandEntry* entry = registry.find(req.name);
  // The request is left untouched here, so its reply is still the caller's to answer.
  if (!entry) return false;
  entry->run(req, app);
  return true;
}

bool dispatch(Request& req, const AppHandle& app) { return dispatch_in(builtin_commands(), req, app); }

}  // namespace orbeline
