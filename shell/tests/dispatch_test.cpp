// Dispatcher: replies, selection by name, the registry against the command table, task mode and the
// result writer.
#include "lib/dispatch.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

#include "lib/client_active.hpp"
#include "lib/command.hpp"
#include "lib/command_table.hpp"
#include "support/command_table_data.hpp"
#include "support/main_queue.hpp"

using namespace orbeline;
// Payloads keep the page's key order.
using nlohmann::ordered_json;
using orbeline::testing::kCommandTable;
using orbeline::testing::MainQueue;

namespace {

// Every answer a sink received, and on which thread.
struct Sent {
  bool ok;
  // Serialized JSON as the sink got it, not the bare message; a string reply still has its quotes
  // and escapes.
  std::string text;
  // Lets a test tell an answer delivered by the main loop from one given directly on a worker.
  std::thread::id thread;
};
// Hands out replies whose sink appends to a vector shared with this object. The sink holds its own
// shared_ptr, so the vector lives as long as a reply that is still queued. There is no lock around
// it: the worker tests count on answers being delivered on the main thread.
struct Capture {
  std::shared_ptr<std::vector<Sent>> sent = std::make_shared<std::vector<Sent>>();
  Reply reply() {
    return Reply([s = sent](bool ok, std::string text) { s->push_back({ok, std::move(text), std::this_thread::get_id()}); });
  }
  std::size_t count() const { return sent->size(); }
  // Also checks that exactly one answer came, so reading a reply through it catches a second one.
  const Sent& only() const {
    EXPECT_EQ(sent->size(), 1u);
    return sent->front();
  }
};

// Parsing throws when the text is not JSON, and get throws when it is not a string, so this also
// proves that the reply was a single JSON string.
std::string decoded(const Sent& s) { return ordered_json::parse(s.text).get<std::string>(); }

// A gate the test opens; bodies wait on it (bounded, so a broken test cannot hang).
struct Gate {
  // Guards open and inside; both are changed and tested only with it held.
  std::mutex m;
  std::condition_variable cv;
  bool open = false;
  // Goes up on entry and is never lowered, so it counts all bodies that have entered this gate.
  // Each test that needs one makes its own.
  int inside = 0;
  // Returns how many were inside when the gate opened.
  int enter_and_wait() {
    // The entry is counted and announced before the wait, so wait_inside() can see a body that is
    // blocked here. Waiting gives up the mutex, which lets further bodies in, and the count is
    // read after waking with the lock held again.
    std::unique_lock lock(m);
    ++inside;
    cv.notify_all();
    cv.wait_for(lock, std::chrono::seconds(20), [&] { return open; });
    return inside;
  }
  // False when fewer than n bodies got in within the time limit. Tests call it to be sure that a
  // worker is really blocked before they check what happens meanwhile.
  bool wait_inside(int n) {
    std::unique_lock lock(m);
    return cv.wait_for(lock, std::chrono::seconds(20), [&] { return inside >= n; });
  }
  void release() {
    // Setting open under the mutex means that a body between its check and its sleep cannot miss
    // the wake-up. One condition variable serves both kinds of waiter, hence notify_all.
    std::lock_guard lock(m);
    open = true;
    cv.notify_all();
  }
};
// Command bodies are plain functions named in template arguments and cannot capture anything, so
// they reach the gate of the current test through this pointer. The gate lives on the test's
// stack: set the pointer before dispatching, and clear it only after the waiting bodies have
// answered.
Gate* g_gate = nullptr;

std::string slow() {
  g_gate->enter_and_wait();
  return "slow done";
}
std::string quick() { return "quick"; }
std::string echo_text(std::string text) { return text; }

// Both calls must be inside at once to return their own text.
std::expected<std::string, std::string> rendezvous(std::string tag) {
  // If the calls ran one after the other, the first would wait out the time limit alone, come back
  // with a count of 1 and take the error branch.
  return g_gate->enter_and_wait() >= 2 ? std::expected<std::string, std::string>(tag)
                             : std::unexpected(std::string("did not overlap"));
}

std::string throws() { throw std::runtime_error("boom"); }

// Written where the argument is decoded, and read by the tests only after the reply has arrived.
std::thread::id g_read_thread;
// Accepts any JSON value and yields 1. Its real purpose is the side effect in read(), which shows
// on which thread arguments are decoded; note_thread() does the same for the body.
struct ThreadProbeArg {
  using value = int;
  static constexpr std::string_view wanted = "anything";
  static std::expected<int, std::string> read(const ordered_json&) {
    g_read_thread = std::this_thread::get_id();
    return 1;
  }
};
std::thread::id g_body_thread;
void note_thread(int) { g_body_thread = std::this_thread::get_id(); }

// The handle is not listed among the Arg entries of t_emit; the dispatcher passes it in, and
// takes_app in the entry records that.
void emits(const AppHandle& app, std::string what) { app.emit("probe-event", ordered_json{{"what", what}}); }

// The fields are deliberately not in alphabetical order: a writer that sorted its keys would put
// alpha before zeta and fail the result tests.
struct Rec {
  int zeta = 1;
  std::string alpha = "a";
  std::optional<int> mid;
};
// Found by nlohmann::json through the namespace of Rec. Taking ordered_json keeps the keys in the
// order they are inserted here.
void to_json(nlohmann::ordered_json& j, const Rec& r) {
  j = {{"zeta", r.zeta}, {"alpha", r.alpha}};
  if (r.mid) j["mid"] = *r.mid;  // left out when empty
}
Rec record() { return {}; }
// From here on each body stands for one shape of result: an empty optional is written as null, a
// pair as a two-element array, a vector as an array, and both void and an empty expected<void> as
// null.
std::optional<Rec> no_record() { return std::nullopt; }
std::pair<std::string, std::uint64_t> pair() { return {"text", 5}; }
std::vector<Rec> records() { return {Rec{}, Rec{2, "b", 3}}; }
std::expected<void, std::string> acts() { return {}; }
void acts_plainly() {}
// The quotes and the newline need escaping in JSON, so this shows that an error text is escaped
// exactly once.
std::expected<int, std::string> body_error() { return std::unexpected(std::string("bad \"quoted\"\nsecond line")); }
// The byte 0xFF never occurs in valid UTF-8. As a result it cannot be written, while in the error
// text below it is replaced.
std::string invalid_utf8() { return "ok\xff"; }
std::expected<int, std::string> invalid_utf8_error() { return std::unexpected(std::string("err\xff")); }

constexpr auto M = ExecMode::main_thread;
constexpr auto T = ExecMode::task;
constexpr auto S = ExecMode::store;

// Store bodies note the order they ran in.
std::mutex g_store_order_mutex;
std::vector<std::string> g_store_order;
// Waits before it takes the order lock and notes its tag only afterwards. If a later store call
// were let through during the wait, its tag would come first in the list.
std::string store_slow(std::string tag) {
  g_gate->enter_and_wait();
  std::lock_guard lock(g_store_order_mutex);
  g_store_order.push_back(tag);
  return tag;
}
std::string store_quick(std::string tag) {
  std::lock_guard lock(g_store_order_mutex);
  g_store_order.push_back(tag);
  return tag;
}

// Ties each name to a mode, a body and its typed arguments. The key given in Arg is both the
// payload key and the name used in error texts. The body throws() is entered once for each of the
// three modes, because each mode has its own route for turning an exception into an answer.
constexpr std::array kTestCommands = {
    command<"t_slow", T, &slow>,
    command<"t_quick", M, &quick>,
    command<"t_rendezvous", T, &rendezvous, Arg<"tag", arg::Text>>,
    command<"t_throw_main", M, &throws>,
    command<"t_throw_task", T, &throws>,
    command<"t_task_threads", T, &note_thread, Arg<"v", arg::Record<ThreadProbeArg>>>,
    command<"t_task_text", T, &echo_text, Arg<"v", arg::Text>>,
    command<"t_emit", T, &emits, Arg<"what", arg::Text>>,
    command<"t_record", M, &record>,
    command<"t_no_record", M, &no_record>,
    command<"t_pair", M, &pair>,
    command<"t_records", M, &records>,
    command<"t_acts", M, &acts>,
    command<"t_acts_plainly", T, &acts_plainly>,
    command<"t_body_error", T, &body_error>,
    command<"t_invalid_utf8", M, &invalid_utf8>,
    command<"t_invalid_utf8_error", M, &invalid_utf8_error>,
    command<"t_store_slow", S, &store_slow, Arg<"tag", arg::Text>>,
    command<"t_store_quick", S, &store_quick, Arg<"tag", arg::Text>>,
    command<"t_store_threads", S, &note_thread, Arg<"v", arg::Record<ThreadProbeArg>>>,
    command<"t_store_throw", S, &throws>,
};
const auto kTestRegistry = make_registry(kTestCommands);

// The request owns the reply made here. If it is destroyed while still holding an unanswered
// reply, the sink gets the fixed failure text, so a test that expects silence must check the count
// before the request goes away.
Request request(std::string name, Capture& c, Payload payload = ordered_json::object()) {
  return Request{std::move(name), std::move(payload), c.reply()};
}

}  // namespace

TEST(Reply, AnswersExactlyOnce) {
  Capture c;
  {
    Reply r = c.reply();
    // Only the first answer reaches the sink; the second ok and the late fail are dropped without
    // an error.
    r.ok(ordered_json{{"a", 1}});
    r.ok(ordered_json(2));
    r.fail("late");
  }
  EXPECT_TRUE(c.only().ok);
  EXPECT_EQ(c.only().text, R"({"a":1})");

  Capture dropped;
  { Reply r = dropped.reply(); }
  EXPECT_FALSE(dropped.only().ok);
  EXPECT_EQ(decoded(dropped.only()), kUnansweredReplyText);

  Capture moved;
  {
    Reply a = moved.reply();
    // The duty to answer moves along with the reply. If a still held it, its destructor would send
    // a second answer after the one from b.
    Reply b = std::move(a);
    EXPECT_TRUE(a.answered());  // a moved-from reply says nothing
    b.fail("from b");
  }
  EXPECT_EQ(decoded(moved.only()), "from b");

  Capture replaced, replacement;
  {
    Reply a = replaced.reply();
    // Assigning over an unanswered reply ends it: the old sink gets the failure text, and the ok
    // that follows goes to the new sink alone.
    a = replacement.reply();
    a.ok(ordered_json(true));
  }
  EXPECT_EQ(decoded(replaced.only()), kUnansweredReplyText);
  EXPECT_EQ(replacement.only().text, "true");
}

TEST(Reply, FailureIsAlwaysOneJsonString) {
  Capture c;
  // Quotes, a newline and a backslash must come back unchanged after one round of parsing.
  c.reply().fail("a \"b\"\n\\c");
  EXPECT_EQ(decoded(c.only()), "a \"b\"\n\\c");
  Capture bad;
  bad.reply().fail("x\xff");
  EXPECT_EQ(decoded(bad.only()), "x\xEF\xBF\xBD");  // replaced, still a JSON string
  Capture plain;
  plain.reply().ok("plain text");
  EXPECT_EQ(plain.only().text, R"("plain text")");
  Capture unwritable;
  // A success value is not repaired the way a failure text is: the bad byte turns the ok into a
  // failure that carries the writer's message.
  unwritable.reply().ok(ordered_json("x\xff"));
  EXPECT_FALSE(unwritable.only().ok);
  EXPECT_NE(decoded(unwritable.only()).find("invalid UTF-8"), std::string::npos);
}

TEST(Reply, OnMainThreadGoesThroughThePoster) {
  Capture c;
  {
    // The inner scope ends the queue before the last part, which needs to run without a poster.
    MainQueue queue;
    // The thread is joined before the count is checked, so a count of 0 proves that the answer is
    // waiting in the queue and is not merely late.
    std::thread([r = reply_on_main_thread(c.reply())]() mutable { r.ok(ordered_json(1)); }).join();
    EXPECT_EQ(c.count(), 0u);
    EXPECT_TRUE(queue.run_until([&] { return c.count() == 1; }));
    EXPECT_EQ(c.only().thread, std::this_thread::get_id());
  }
  Capture inline_reply;  // without a poster the work runs where it is posted
  reply_on_main_thread(inline_reply.reply()).ok(ordered_json(2));
  EXPECT_EQ(inline_reply.only().text, "2");
}

TEST(Dispatch, SelectsOnlyTheExactName) {
  // A registry of every name of the table, each answering with its own name.
  static std::array<CommandEntry, std::size(kCommandTable)> entries;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    entries[i] = {kCommandTable[i].name, M, false, {}, [](Request& req, const AppHandle&) {
                    Reply r = std::move(req.reply);
                    r.ok(ordered_json(req.name));
                  }};
  }
  static const auto all = make_registry(entries);
  const CommandRegistry reg = all.view();

  for (const auto& row : kCommandTable) {
    Capture c;
    Request req = request(std::string(row.name), c);
    ASSERT_TRUE(dispatch_in(reg, req, {})) << row.name;
    EXPECT_EQ(decoded(c.only()), row.name);
  }

  // Near misses in case, spaces, missing or extra letters, and lengths around those in use. The
  // explicit length 8 keeps the zero byte in the string, which would otherwise end it at
  // "api_get". The Cyrillic letter takes two bytes, so 5 + 2 gives the 7 bytes of api_get and only
  // a comparison of the contents can reject it.
  const std::string misses[] = {
      "API_GET", "Api_get", "api_get ", " api_get", "api_ge", "api_gett", std::string("api_get\0", 8),
      "plugin:shell|api_get", "", "abcdef", "abcdefghijk", std::string(25, 'a'), std::string(31, 'a'),
      std::string(33, 'a'), std::string(200, 'a'), "exchange_portfolio", "connected_exchanges_summary",
      "api_g\xd0\xb5",  // same length as api_get, a Cyrillic last letter
  };
  for (const auto& name : misses) {
    Capture c;
    // The payload is checked after the miss because the caller still needs the whole request to
    // deal with a name the registry does not know.
    Request req = request(name, c, ordered_json{{"keep", 1}});
    EXPECT_FALSE(dispatch_in(reg, req, {})) << name;
    EXPECT_EQ(c.count(), 0u) << name;  // untouched: the bridge answers
    EXPECT_EQ(std::get<ordered_json>(req.payload), (ordered_json{{"keep", 1}}));
    // Answering through the same reply shows that dispatch did not use it up.
    req.reply.fail(command_not_found_text(req.name));
    EXPECT_EQ(decoded(c.only()), "Command " + name + " not found");
  }

  // Lengths that no name has fail before any comparison.
  for (std::size_t len : {0, 1, 6, 11, 25, 26, 27, 28, 29, 30, 31, 33, 64}) {
    EXPECT_TRUE(reg.candidates(len).empty()) << len;
  }
  // The buckets from 7, the shortest length allowed, up to the maximum must add up to the table
  // again. A smaller total would mean an entry that no lookup by length can reach.
  std::size_t total = 0;
  for (std::size_t len = 7; len <= kMaxCommandName; ++len) total += reg.candidates(len).size();
  EXPECT_EQ(total, std::size(kCommandTable));
}

TEST(Dispatch, RegisteredCommandsMatchTheTable) {
  std::size_t main_thread = 0, store = 0, store_reads = 0;
  std::set<std::string_view> names;
  for (const auto& row : kCommandTable) {
    // insert() reports false for a name already in the set, so duplicate rows fail here.
    EXPECT_TRUE(names.insert(row.name).second) << row.name;
    const auto n = row.name.size();
    // The exact-name test relies on these gaps: it expects no candidates for lengths 11 and 25 to
    // 31. A new command with such a length needs a change in both tests.
    EXPECT_TRUE(n >= 7 && n <= 32 && n != 11 && (n < 25 || n > 31)) << row.name;
    EXPECT_EQ(row.name.find_first_not_of("abcdefghijklmnopqrstuvwxyz_"), std::string_view::npos) << row.name;
    main_thread += row.mode == M;
    // Counts both store modes, so the 16 below include the 9 reads.
    store += row.mode == ExecMode::store || row.mode == ExecMode::store_read;
    store_reads += row.mode == ExecMode::store_read;
    // Every piece of store work names what it reads or writes, and nothing else does.
    EXPECT_EQ(row.topic.empty(), row.mode != ExecMode::store && row.mode != ExecMode::store_read) << row.name;
  }
  // Fixed totals make adding, removing or moving a command a deliberate change here as well. The
  // remaining 70 - 25 - 16 = 29 commands are neither main-thread nor store work.
  EXPECT_EQ(names.size(), 70u);
  EXPECT_EQ(main_thread, 25u);
  EXPECT_EQ(store, 16u);
  EXPECT_EQ(store_reads, 9u);
  for (auto name : orbeline::testing::kUnregisteredBridgeNames) EXPECT_FALSE(names.contains(name)) << name;

  // Spells a kind the way the args column of the table does, with a question mark for optional
  // ones. Without a default label a compiler can warn about a new kind; until it is added, the "?"
  // makes the comparison fail.
  auto kind_text = [](ArgKind k) -> std::string_view {
    switch (k) {
      case ArgKind::boolean: return "bool";
      case ArgKind::optional_boolean: return "bool?";
      case ArgKind::text: return "text";
      case ArgKind::optional_text: return "text?";
      case ArgKind::integer: return "integer";
      case ArgKind::unsigned_integer: return "unsigned";
      case ArgKind::optional_unsigned32: return "unsigned32?";
      case ArgKind::optional_unsigned: return "unsigned?";
      case ArgKind::optional_number: return "number?";
      case ArgKind::text_list: return "text list";
      case ArgKind::json: return "JSON";
      case ArgKind::record: return "record";
      case ArgKind::optional_record: return "record?";
    }
    return "?";
  };
  const CommandRegistry& reg = builtin_commands();
  // An empty registry would let the loop below pass without checking anything, so one known
  // command must be present.
  ASSERT_NE(reg.find("set_client_active"), nullptr);
  for (const CommandEntry& e : reg.entries) {
    auto row = std::find_if(std::begin(kCommandTable), std::end(kCommandTable), [&](auto& r) { return r.name == e.name; });
    ASSERT_NE(row, std::end(kCommandTable)) << e.name << " is not in the command table";
    std::string args;
    // Joins the arguments in declared order, so a required boolean named active reads
    // "active:bool". A different order fails just like a different kind.
    for (const ArgSpec& a : e.args) {
      if (!args.empty()) args += ", ";
      args += std::string(a.key) + ":" + std::string(kind_text(a.kind));
    }
    EXPECT_EQ(args, row->args) << e.name;
    EXPECT_EQ(e.mode, row->mode) << e.name;
    EXPECT_EQ(e.store_topic, row->topic) << e.name;
    EXPECT_EQ(e.takes_app, row->app) << e.name;
  }
  for (auto name : orbeline::testing::kUnregisteredBridgeNames) {
    Capture c;
    Request req = request(std::string(name), c, ordered_json{{"exchange", "binance"}});
    EXPECT_FALSE(dispatch(req, {})) << name;
    EXPECT_EQ(c.count(), 0u);
    req.reply.fail(command_not_found_text(req.name));
  }
}

TEST(Dispatch, SetClientActive) {
  // The flag is global, so it gets a known value before the first call.
  CLIENT_ACTIVE = false;
  // The deduced return type is a plain Sent, so the answer is copied out before the capture is
  // destroyed.
  auto send = [](Payload payload) {
    Capture c;
    Request req = request("set_client_active", c, std::move(payload));
    EXPECT_TRUE(dispatch(req, {}));
    return c.only();  // main thread: answered before dispatch returns
  };
  const std::string prefix = "invalid args `active` for command `set_client_active`: ";
  // The string "true" is not converted to a boolean. A wrong type and a missing key share the
  // prefix but differ in the rest of the message.
  auto wrong = send(ordered_json{{"active", "true"}});
  EXPECT_FALSE(wrong.ok);
  EXPECT_EQ(decoded(wrong), prefix + "invalid type: string, expected a boolean");
  EXPECT_EQ(decoded(send(ordered_json::object())), prefix + "command set_client_active missing required key active");
  EXPECT_FALSE(CLIENT_ACTIVE);

  auto on = send(ordered_json{{"active", true}});
  EXPECT_TRUE(on.ok);
  EXPECT_EQ(on.text, "null");
  EXPECT_TRUE(CLIENT_ACTIVE);
  send(ordered_json{{"active", nullptr}});
  EXPECT_TRUE(CLIENT_ACTIVE);  // a bad call leaves the flag as it was
  send(ordered_json{{"active", false}});
  EXPECT_FALSE(CLIENT_ACTIVE);
}

TEST(TaskCommands, ASlowTaskDoesNotDelayAMainThreadCommand) {
  MainQueue queue;
  Gate gate;
  g_gate = &gate;
  Capture slow_reply, quick_reply;
  Request slow_req = request("t_slow", slow_reply);
  ASSERT_TRUE(dispatch_in(kTestRegistry.view(), slow_req, {}));
  // Without this wait the quick command might be answered before the slow body had even started,
  // and the test would prove nothing.
  ASSERT_TRUE(gate.wait_inside(1));  // the slow body is running

  Request quick_req = request("t_quick", quick_reply);
  ASSERT_TRUE(dispatch_in(kTestRegistry.view(), quick_req, {}));
  EXPECT_EQ(decoded(quick_reply.only()), "quick");  // answered before dispatch returned
  EXPECT_EQ(slow_reply.count(), 0u);

  gate.release();
  // The worker only posts its answer; it reaches the sink when this thread runs the queue.
  ASSERT_TRUE(queue.run_until([&] { return slow_reply.count() == 1; }));
  EXPECT_EQ(decoded(slow_reply.only()), "slow done");
  EXPECT_EQ(slow_reply.only().thread, std::this_thread::get_id());  // delivered on the main thread
  g_gate = nullptr;
}

TEST(TaskCommands, OverlappingCallsEachGetTheirOwnReply) {
  MainQueue queue;
  Gate gate;
  g_gate = &gate;
  Capture first, second;
  Request a = request("t_rendezvous", first, ordered_json{{"tag", "first"}});
  Request b = request("t_rendezvous", second, ordered_json{{"tag", "second"}});
  ASSERT_TRUE(dispatch_in(kTestRegistry.view(), a, {}));
  ASSERT_TRUE(dispatch_in(kTestRegistry.view(), b, {}));
  // The gate opens only once both are in, so both bodies see a count of 2. Both calls use the same
  // command, so the differing tags show that neither reply nor argument is mixed up between them.
  ASSERT_TRUE(gate.wait_inside(2));  // both bodies run at the same time
  gate.release();
  ASSERT_TRUE(queue.run_until([&] { return first.count() + second.count() == 2; }));
  EXPECT_EQ(decoded(first.only()), "first");
  EXPECT_EQ(decoded(second.only()), "second");
  g_gate = nullptr;
}

TEST(TaskCommands, ThrowingBodiesAnswerOnceWithAFailure) {
  MainQueue queue;
  for (std::string name : {"t_throw_main", "t_throw_task"}) {
    Capture c;
    Request req = request(name, c);
    ASSERT_TRUE(dispatch_in(kTestRegistry.view(), req, {}));
    // Waits for more than 0 and not for exactly 1, so that a double answer ends the wait and is
    // reported by only().
    ASSERT_TRUE(queue.run_until([&] { return c.count() > 0; }));
    EXPECT_FALSE(c.only().ok);
    EXPECT_EQ(decoded(c.only()), "command " + name + " failed unexpectedly: boom");
  }
  // A second answer that was posted but not yet delivered would still be pending here.
  EXPECT_EQ(queue.pending(), 0u);
}

TEST(TaskCommands, ArgumentsAreReadOffTheMainThread) {
  MainQueue queue;
  Capture c;
  Request req = request("t_task_threads", c, ordered_json{{"v", 1}});
  ASSERT_TRUE(dispatch_in(kTestRegistry.view(), req, {}));
  ASSERT_TRUE(queue.run_until([&] { return c.count() == 1; }));
  EXPECT_EQ(c.only().text, "null");
  EXPECT_NE(g_read_thread, std::this_thread::get_id());
  EXPECT_NE(g_body_thread, std::this_thread::get_id());

  Capture bad;  // an argument failure arrives through the main thread as well
  // A bytes payload has no keys, so v cannot be looked up in it. The failure arises while the task
  // reads its arguments, before echo_text is called.
  Request bad_req = request("t_task_text", bad, Payload(std::vector<std::uint8_t>{1, 2}));
  ASSERT_TRUE(dispatch_in(kTestRegistry.view(), bad_req, {}));
  // Nothing has run the queue since the dispatch, so an answer at this point would have bypassed
  // it.
  EXPECT_EQ(bad.count(), 0u);
  ASSERT_TRUE(queue.run_until([&] { return bad.count() == 1; }));
  EXPECT_EQ(decoded(bad.only()), "invalid args `v` for command `t_task_text`: command t_task_text expected a value "
                                 "for key v but the IPC call used a bytes payload");
  EXPECT_EQ(bad.only().thread, std::this_thread::get_id());
}

TEST(TaskCommands, BodiesMarkedWithTheAppGetTheHandle) {
  MainQueue queue;
  auto events = std::make_shared<std::vector<std::pair<std::string, ordered_json>>>();
  // The task emits on a worker while this test reads the events, so both sides take this lock.
  std::mutex m;
  AppHandle app{[&, events](std::string_view name, const ordered_json& payload) {
    std::lock_guard lock(m);
    events->emplace_back(name, payload);
  }};
  EXPECT_TRUE(kTestRegistry.view().find("t_emit")->takes_app);
  EXPECT_FALSE(kTestRegistry.view().find("t_slow")->takes_app);
  Capture c;
  // An "app" key sent by the page is just an unread payload entry; the handle comes from the
  // caller of dispatch.
  Request req = request("t_emit", c, ordered_json{{"what", "hello"}, {"app", "ignored"}});
  ASSERT_TRUE(dispatch_in(kTestRegistry.view(), req, app));
  app.emit = nullptr;  // the task holds its own copy of the handle
  ASSERT_TRUE(queue.run_until([&] { return c.count() == 1; }));
  EXPECT_EQ(c.only().text, "null");
  std::lock_guard lock(m);
  ASSERT_EQ(events->size(), 1u);
  EXPECT_EQ(events->front().first, "probe-event");
  EXPECT_EQ(events->front().second, (ordered_json{{"what", "hello"}}));
}

// A store body waiting on a locked file does not hold the loop: dispatch returns at once and a
// main-thread command is answered meanwhile; the store calls sent after it run after it, in the
// order sent.
TEST(StoreCommands, RunOffTheLoopOneAfterAnotherInThePagesOrder) {
  MainQueue queue;
  Gate gate;
  g_gate = &gate;
  // The list is global and outlives a test, so entries from an earlier one would upset the
  // comparisons below.
  g_store_order.clear();
  Capture slow_reply, quick_reply;
  std::vector<Capture> queued(5);
  Request slow_req = request("t_store_slow", slow_reply, ordered_json{{"tag", "slow"}});
  ASSERT_TRUE(dispatch_in(kTestRegistry.view(), slow_req, {}));
  ASSERT_TRUE(gate.wait_inside(1));
  for (std::size_t i = 0; i < queued.size(); ++i) {
    // Each request is destroyed at the end of its round while its call still waits behind the slow
    // one. Dispatch must therefore have taken over the reply by then, or the sink would get the
    // unanswered text.
    Request req = request("t_store_quick", queued[i], ordered_json{{"tag", "q" + std::to_string(i)}});
    ASSERT_TRUE(dispatch_in(kTestRegistry.view(), req, {}));
  }
  Request quick_req = request("t_quick", quick_reply);
  ASSERT_TRUE(dispatch_in(kTestRegistry.view(), quick_req, {}));
  EXPECT_EQ(decoded(quick_reply.only()), "quick");
  EXPECT_EQ(slow_reply.count(), 0u);
  {
    std::lock_guard lock(g_store_order_mutex);
    EXPECT_TRUE(g_store_order.empty());  // nothing overtook the waiting body
  }

  gate.release();
  // Store calls finish in order, so the last answer means that the earlier ones have been
  // delivered too.
  ASSERT_TRUE(queue.run_until([&] { return queued.back().count() == 1; }));
  EXPECT_EQ(decoded(slow_reply.only()), "slow");
  EXPECT_EQ(slow_reply.only().thread, std::this_thread::get_id());  // delivered on the main thread
  for (std::size_t i = 0; i < queued.size(); ++i) EXPECT_EQ(decoded(queued[i].only()), "q" + std::to_string(i));
  std::lock_guard lock(g_store_order_mutex);
  EXPECT_EQ(g_store_order, (std::vector<std::string>{"slow", "q0", "q1", "q2", "q3", "q4"}));
  g_gate = nullptr;
}

TEST(StoreCommands, ArgumentsAreReadOffTheLoopAndFailuresStillAnswer) {
  MainQueue queue;
  Capture c;
  Request req = request("t_store_threads", c, ordered_json{{"v", 1}});
  // Both start out as the main thread's id, so values left by another test cannot satisfy the
  // checks below; they differ only if the reader and the body ran elsewhere.
  g_read_thread = g_body_thread = std::this_thread::get_id();
  ASSERT_TRUE(dispatch_in(kTestRegistry.view(), req, {}));
  EXPECT_EQ(c.count(), 0u);
  ASSERT_TRUE(queue.run_until([&] { return c.count() == 1; }));
  EXPECT_EQ(c.only().text, "null");
  EXPECT_NE(g_read_thread, std::this_thread::get_id());
  EXPECT_NE(g_body_thread, std::this_thread::get_id());

  Capture bad, thrown;
  Request bad_req = request("t_store_quick", bad, ordered_json{{"tag", 5}});
  Request throw_req = request("t_store_throw", thrown);
  // The two failing calls go out back to back: one fails while its argument is read, the other
  // inside its body. Both must answer, so the first failure may not hold up the calls behind it.
  ASSERT_TRUE(dispatch_in(kTestRegistry.view(), bad_req, {}));
  ASSERT_TRUE(dispatch_in(kTestRegistry.view(), throw_req, {}));
  ASSERT_TRUE(queue.run_until([&] { return bad.count() == 1 && thrown.count() == 1; }));
  EXPECT_FALSE(bad.only().ok);
  // rfind with position 0 finds the text only at the very start, so this compares the prefix and
  // leaves the rest of the message open.
  EXPECT_EQ(decoded(bad.only()).rfind("invalid args `tag` for command `t_store_quick`", 0), 0u) << decoded(bad.only());
  EXPECT_EQ(decoded(thrown.only()), "command t_store_throw failed unexpectedly: boom");
}

TEST(ResultWriter, ValuesAsThePageReceivesThem) {
  MainQueue queue;
  struct Case {
    std::string command;
    bool ok;
    std::string text;
  } cases[] = {
      {"t_record", true, R"({"zeta":1,"alpha":"a"})"},  // declared order, not sorted
      {"t_no_record", true, "null"},
      {"t_pair", true, R"(["text",5])"},
      {"t_records", true, R"([{"zeta":1,"alpha":"a"},{"zeta":2,"alpha":"b","mid":3}])"},
      {"t_acts", true, "null"},
      {"t_acts_plainly", true, "null"},
      {"t_body_error", false, ordered_json("bad \"quoted\"\nsecond line").dump()},  // unchanged, one JSON string
      {"t_invalid_utf8_error", false, ordered_json("err\xEF\xBF\xBD").dump()},
  };
  for (const auto& c : cases) {
    Capture cap;
    Request req = request(c.command, cap);
    ASSERT_TRUE(dispatch_in(kTestRegistry.view(), req, {})) << c.command;
    // The table mixes main-thread and task commands; waiting on the queue covers both, as the
    // condition may already hold.
    ASSERT_TRUE(queue.run_until([&] { return cap.count() > 0; })) << c.command;
    EXPECT_EQ(cap.only().ok, c.ok) << c.command;
    EXPECT_EQ(cap.only().text, c.text) << c.command;
  }
  Capture cap;  // a value that cannot be written: the writer's message
  Request req = request("t_invalid_utf8", cap);
  ASSERT_TRUE(dispatch_in(kTestRegistry.view(), req, {}));
  // t_invalid_utf8 runs on the main thread, so its answer is there without running the queue.
  EXPECT_FALSE(cap.only().ok);
  // The body returned "ok" followed by the bad byte: o and k are at 0 and 1, so the byte is at
  // index 2.
  EXPECT_EQ(decoded(cap.only()), "[json.exception.type_error.316] invalid UTF-8 byte at index 2: 0xFF");
}
