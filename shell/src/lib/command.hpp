#pragma once
// The wrapper family: one registry entry per command, produced from its name, mode, body and argument
// list. A body takes its arguments in table order (optional kinds as std::optional), preceded by
// `const AppHandle&` when it needs the application handle, and returns either a value or
// std::expected<value, std::string> (the error text goes to the page unchanged). void and
// std::expected<void, ...> answer null.
//
//   command<"set_client_active", ExecMode::main_thread, &set_client_active, Arg<"active", arg::Bool>>
//   store_command<"save_agent_rules", ExecMode::store, "agent_rules", &save_agent_rules,
//                 Arg<"scopeKey", arg::OptText>, Arg<"rules", arg::Text>>
//
// Registering a command is one such line in command_table.cpp. A main-thread body holds up the window
// while it runs. A task body runs on the blocking pool, so it may block (HTTP, files, child processes);
// its reply reaches the page through the main-thread poster. A store write (state.db work that can
// wait on the file's lock) runs on the store's own thread, in the order the page sent the requests; a
// store read runs on a reading thread once the writes to its topic sent before it are done; both
// reply through the poster. A body that throws is answered with a failure; it is never silent.
//
// Values are written with nlohmann's to_json, an absent optional as null. A record keeps its declared
// key order when it has a to_json for nlohmann::ordered_json (a template over the JSON type works);
// one with only a nlohmann::json to_json (the 3.11.2 NLOHMANN_DEFINE_* macros) gets sorted keys.
#include <algorithm>
#include <array>
#include <exception>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include <nlohmann/json.hpp>

#include "lib/args.hpp"
#include "lib/command_table.hpp"
#include "lib/dispatch.hpp"
#include "lib/runtime.hpp"

namespace orbeline {

template <std::size_t N>
struct FixedName {
  char text[N]{};
  consteval FixedName(const char (&s)[N]) { std::copy_n(s, N, text); }
  constexpr std::string_view view() const { return {text, N - 1}; }
};

template <FixedName Key, class Kind>
struct Arg {
  static constexpr std::string_view key = Key.view();
  using kind = Kind;
};

// A body that threw: logged as a panic, answered with "command {name} failed unexpectedly: {what}".
void fail_unexpectedly(Reply& reply, std::string_view command, std::exception_ptr error) noexcept;

namespace detail {

template <class T>
inline constexpr bool is_expected = false;
template <class T, class E>
inline constexpr bool is_expected<std::expected<T, E>> = true;
template <class T>
inline constexpr bool is_optional = false;
template <class T>
inline constexpr bool is_optional<std::optional<T>> = true;

template <class T>
void reply_value(Reply& reply, const T& value) noexcept {
  try {
    if constexpr (is_optional<T>) {
      if (!value) return reply.ok(nlohmann::json());
      reply_value(reply, *value);
    } else if constexpr (std::is_same_v<T, nlohmann::json> || std::is_same_v<T, nlohmann::ordered_json>) {
      reply.ok(value);
    } else if constexpr (std::is_constructible_v<nlohmann::ordered_json, const T&>) {
      reply.ok(nlohmann::ordered_json(value));
    } else {
      reply.ok(nlohmann::json(value));
    }
  } catch (const std::exception& e) {
    reply.fail(e.what());  // the value could not be written as JSON
  }
}

template <class R>
void answer(Reply& reply, const R& result) noexcept {
  if constexpr (is_expected<R>) {
    if (!result) return reply.fail(result.error());
    if constexpr (std::is_void_v<typename R::value_type>) {
      reply.ok(nlohmann::json());
    } else {
      reply_value(reply, *result);
    }
  } else {
    reply_value(reply, result);
  }
}

}  // namespace detail

template <FixedName Name, ExecMode Mode, FixedName Topic, auto Body, class... Args>
struct Command {
  static constexpr std::string_view name = Name.view();
  static constexpr std::string_view topic = Topic.view();
  using Values = std::tuple<typename Args::kind::value...>;
  static constexpr bool takes_app = std::is_invocable_v<decltype(Body), const AppHandle&, typename Args::kind::value...>;
  static_assert(takes_app || std::is_invocable_v<decltype(Body), typename Args::kind::value...>,
                "the body does not take the arguments of its command");
  static constexpr std::array<ArgSpec, sizeof...(Args)> specs{ArgSpec{Args::key, Args::kind::tag}...};

  // Reads in table order and stops at the first failure.
  static std::expected<Values, std::string> read(const Payload& payload) {
    const ArgSource src = arg_source(payload);
    std::tuple<std::optional<typename Args::kind::value>...> slots;
    std::string error;
    const bool ok = [&]<std::size_t... I>(std::index_sequence<I...>) {
      return ([&] {
        using A = std::tuple_element_t<I, std::tuple<Args...>>;
        auto v = A::kind::read(src, name, A::key);
        if (!v) {
          error = std::move(v.error());
          return false;
        }
        std::get<I>(slots).emplace(std::move(*v));
        return true;
      }() && ...);
    }(std::index_sequence_for<Args...>{});
    if (!ok) return std::unexpected(std::move(error));
    return std::apply([](auto&... slot) { return Values{std::move(*slot)...}; }, slots);
  }

  static std::optional<std::string> read_args(const Payload& payload) {
    auto values = read(payload);
    if (!values) return std::move(values.error());
    return std::nullopt;
  }

  static void call(Reply& reply, const AppHandle& app, Values&& values) noexcept {
    try {
      std::apply(
          [&](auto&&... v) {
            auto invoke = [&]() -> decltype(auto) {
              if constexpr (takes_app) {
                return std::invoke(Body, app, std::move(v)...);
              } else {
                return std::invoke(Body, std::move(v)...);
              }
            };
            using R = decltype(invoke());
            if constexpr (std::is_void_v<R>) {
              invoke();
              reply.ok(nlohmann::json());
            } else {
              detail::answer(reply, invoke());
            }
          },
          std::move(values));
    } catch (...) {
      fail_unexpectedly(reply, name, std::current_exception());
    }
  }

  static void run(Request& req, const AppHandle& app) noexcept {
    if constexpr (Mode == ExecMode::main_thread) {
      Reply reply = std::move(req.reply);
      const Payload payload = std::move(req.payload);
      try {
        auto values = read(payload);
        if (!values) return reply.fail(values.error());
        call(reply, app, std::move(*values));
      } catch (...) {
        fail_unexpectedly(reply, name, std::current_exception());
      }
    } else if constexpr (Mode == ExecMode::store || Mode == ExecMode::store_read) {
      auto run_here = [](Payload& payload, Reply& reply, const AppHandle& app) noexcept {
        try {
          auto values = read(payload);
          payload = Payload{};
          if (!values) return reply.fail(values.error());
          call(reply, app, std::move(*values));
        } catch (...) {
          fail_unexpectedly(reply, name, std::current_exception());
        }
      };
      // Handed in on the store's thread of its kind (the bridge read the message there): its turn is
      // now, and the reply goes to whoever handed it in, on this thread.
      if (Mode == ExecMode::store ? on_store_writer() : on_store_thread()) {
        Reply reply = std::move(req.reply);
        Payload payload = std::move(req.payload);
        return run_here(payload, reply, app);
      }
      // Nothing but moving the request on the event-loop thread: even reading the arguments (a
      // list of many records) is left to the store's thread.
      try {
        auto job = [payload = std::move(req.payload), reply = reply_on_main_thread(std::move(req.reply)), app,
                    run_here]() mutable { run_here(payload, reply, app); };
        if constexpr (Mode == ExecMode::store) spawn_store_write(topic, std::move(job));
        else spawn_store_read(topic, std::move(job));
      } catch (...) {
        fail_unexpectedly(req.reply, name, std::current_exception());
      }
    } else {
      // Nothing but moving the request on the event-loop thread; the reply hops back to it.
      struct Job {
        Payload payload;
        Reply reply;
        AppHandle app;
      };
      std::shared_ptr<Job> job;
      try {
        job = std::make_shared<Job>(Job{std::move(req.payload), reply_on_main_thread(std::move(req.reply)), app});
        spawn([job] {
          try {
            auto values = read(job->payload);
            if (!values) return job->reply.fail(values.error());
            auto body = [job, v = std::move(*values)]() mutable { call(job->reply, job->app, std::move(v)); };
            if constexpr (Mode == ExecMode::poll) spawn_background(std::move(body));
            else spawn_blocking(std::move(body));
          } catch (...) {
            fail_unexpectedly(job->reply, name, std::current_exception());
          }
        });
      } catch (...) {
        if (job) fail_unexpectedly(job->reply, name, std::current_exception());
      }
    }
  }
};

template <class C, ExecMode Mode>
inline constexpr CommandEntry command_entry{C::name, Mode, C::takes_app, C::specs, &C::run, &C::read_args, C::topic};

template <FixedName Name, ExecMode Mode, auto Body, class... Args>
inline constexpr CommandEntry command = command_entry<Command<Name, Mode, "", Body, Args...>, Mode>;

// State.db work on `Topic`: ExecMode::store for a write, ExecMode::store_read for a read, which waits
// for the writes to the same topic sent before it.
template <FixedName Name, ExecMode Mode, FixedName Topic, auto Body, class... Args>
  requires(Mode == ExecMode::store || Mode == ExecMode::store_read)
inline constexpr CommandEntry store_command = command_entry<Command<Name, Mode, Topic, Body, Args...>, Mode>;

}  // namespace orbeline
