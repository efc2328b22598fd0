#pragma once
// The road from a request the bridge has admitted to the command that it names, and the one reply
// that goes back. Headless: the window's bridge feeds requests in and installs the main-thread poster.
#include <concepts>
#include <expected>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

namespace orbeline {

// One reply per request. Move-only. ok() sends one JSON value, fail() one string; a second answer is
// ignored; a Reply destroyed without answering sends a failure text (never silence).
// The sink gets the serialised JSON text: the value for success, a JSON string for failure.
class Reply {
 public:
  using Sink = std::function<void(bool ok, std::string json_text)>;

  explicit Reply(Sink sink);
  Reply(Reply&& other) noexcept;
  Reply& operator=(Reply&& other) noexcept;  // an unanswered reply being replaced is answered first
  Reply(const Reply&) = delete;
  Reply& operator=(const Reply&) = delete;
  ~Reply();

  // A value that cannot be written as JSON (invalid UTF-8 in a string) becomes a failure with the
  // writer's message.
  void ok(const nlohmann::json& value);
  // Keeps the key order of records; a template so that ok("text") still picks the overload above.
  template <class J>
    requires std::same_as<J, nlohmann::ordered_json>
  void ok(const J& value) {
    ok_ordered(value);
  }
  // Invalid UTF-8 in the text is replaced, so the page always receives a JSON string.
  void fail(std::string_view text);
  bool answered() const noexcept { return done_ || !sink_; }

 private:
  friend Reply reply_on_main_thread(Reply inner);
  void ok_ordered(const nlohmann::ordered_json& value);
  void deliver(bool ok, std::string json_text) noexcept;

  Sink sink_;
  bool done_ = false;
};

inline constexpr std::string_view kUnansweredReplyText = "command ended without a reply";

// What a command body may reach besides its payload: the application handle. The bridge makes
// every member callable from any thread (task bodies run on the runtime's threads).
struct AppHandle {
  std::function<void(std::string_view event, const nlohmann::json& payload)> emit;
  // Opens a URL in the system browser; the error is the system's text.
  std::function<std::expected<void, std::string>(std::string url)> open_url;
  // Shows an existing file (or folder) selected in its folder in the file manager.
  std::function<std::expected<void, std::string>(std::string path)> reveal_file;
  // Puts a picture on the system clipboard: 8-bit RGBA, rows top to bottom, width * height * 4 bytes.
  std::function<std::expected<void, std::string>(std::uint32_t width, std::uint32_t height,
                                                 std::vector<std::uint8_t> rgba)>
      copy_image;
};

// Raw bytes are a payload form the bridge can carry; no command accepts them. Objects keep the page's
// key order, so a JSON argument goes on exactly as the page wrote it.
using Payload = std::variant<nlohmann::ordered_json, std::vector<std::uint8_t>>;

struct Request {
  std::string name;
  Payload payload;
  Reply reply;
};

// Returns false (request untouched: no reply sent) when the name is not registered; the bridge then
// answers "Command {name} not found". Otherwise the request has been consumed: a main-thread command
// has already replied, a task command will reply later through the main-thread poster.
// Call on the main (event-loop) thread, or a store command on the store's (it runs at once). Never throws.
bool dispatch(Request& req, const AppHandle& app);

// "Command {name} not found", the rejection the bridge sends when dispatch() returns false.
std::string command_not_found_text(std::string_view name);

// Replies of task commands and other main-thread work are posted through this; the GTK shell installs
// g_main_context_invoke, tests install a queue they drain. Must be callable from any thread. Without
// a poster (or with an empty one) the work runs at once on the calling thread.
void set_main_thread_poster(std::function<void(std::function<void()>)> poster);
void post_to_main_thread(std::function<void()> work);

// A reply whose answer is handed to the main thread through the poster before it reaches `inner`.
Reply reply_on_main_thread(Reply inner);

}  // namespace orbeline
