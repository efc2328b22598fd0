// The UI action queue on a real state.db, with rows written by another process (the sqlite3
// shell), as the agent's tool servers write them; and the approval of parked risk actions.
#include "agent/ui_actions.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <future>
#include <mutex>
#include <optional>
#include <thread>
#include <string>
#include <vector>

#include "agent/config_toml.hpp"
#include "agent/trading_config.hpp"
#include "auth/profiles.hpp"
#include "lib/command.hpp"
#include "lib/runtime.hpp"
#include "risk/god_mode.hpp"
#include "store/equity.hpp"
#include "support/sqlite_shell.hpp"
#include "support/state_db_fixture.hpp"

using namespace orbeline;
using nlohmann::json;
using ::testing::ElementsAre;

namespace {

// Reads of the page hanging on a slow backend until released.
struct HangingPolls {
  // Guards the two fields below. The condition variable serves both directions: a poll announces
  // that it has entered, and the test announces the release.
  std::mutex mutex;
  std::condition_variable changed;
  // Counts the polls that have entered and is not lowered when they leave, so it tells how many
  // hang only while released is false.
  unsigned inside = 0;
  // Set once and not reset, so a poll started later in the same process returns at once.
  bool released = false;
};
HangingPolls& hanging_polls() {
  static HangingPolls polls;  // outlives every body, whenever it ends
  return polls;
}
// Stands in for a slow read: it counts itself in, wakes the waiting test and then holds its
// thread.
std::string hanging_poll() {
  auto& polls = hanging_polls();
  std::unique_lock lock(polls.mutex);
  ++polls.inside;
  polls.changed.notify_all();
  // The cap frees the thread even if the test stops before releasing it, and is longer than each
  // 60-second wait of the test.
  polls.changed.wait_for(lock, std::chrono::seconds(120), [&] { return polls.released; });
  return "late";
}
constexpr std::array kPollCommands = {command<"t_hanging_poll", ExecMode::poll, &hanging_poll>};
// A registry of the test's own, so the hanging command can be dispatched without being one of the
// application's commands.
const auto kPollRegistry = make_registry(kPollCommands);

// One event as the page would get it. The exchange is read inside emit, because reading it after
// the pass could not show whether config.toml was written before or after the event.
struct Event {
  std::string name;
  json payload;
  std::string active_exchange;  // config.toml's exchange when the event left
};

// Passes run directly on the test's thread and emit only appends to a list, so each test decides
// when the queue is served and sees the events in order.
class UiActions : public orbeline::testing::StateDbTest {
 protected:
  void SetUp() override {
    StateDbTest::SetUp();
    migrated();
    // The slot is shared by the whole process, so it is cleared before and after each test;
    // otherwise a token from one approval would show up in the next test.
    god_mode_token_slot().clear();
    auto db = open_state_db();
    ASSERT_TRUE(db);
    // Rows are inserted by another process that does not create the table, so it must exist before
    // the first insert.
    ASSERT_TRUE(ensure_ui_actions_table(db->get()));
    app.emit = [this](std::string_view name, const json& payload) {
      events.push_back({std::string(name), payload, read_active_exchange()});
    };
  }
  void TearDown() override {
    god_mode_token_slot().clear();
    StateDbTest::TearDown();
  }

  // Rows inserted by the other process: (action_type, payload text, requires_approval) as SQL literals.
  void insert(const std::vector<std::string>& values, std::string_view status = "pending") {
    // The values are pasted into the SQL as they stand: the caller adds the quotes, and a single
    // quote inside a payload would end the literal early.
    std::string sql;
    // Each row gets the same created_at_ms, which leaves the id as the only sign of which row is
    // older.
    for (const auto& v : values)
      sql += "INSERT INTO ui_actions (action_type, payload, requires_approval, status, created_at_ms) VALUES (" + v +
             ", '" + std::string(status) + "', 1);";
    orbeline::testing::run_in_other_process(db_path(), sql);
  }
  std::int64_t last_id() const { return std::stoll(rows("SELECT max(id) FROM ui_actions").at(0)); }
  // Gives "status|result" with a missing result spelled NULL, so one string comparison covers both
  // columns.
  std::string row(std::int64_t id) const {
    auto r = rows("SELECT status, ifnull(result, 'NULL') FROM ui_actions WHERE id = " + std::to_string(id));
    return r.empty() ? "missing" : r[0];
  }
  // One pass; what it printed.
  std::string pass() {
    ::testing::internal::CaptureStderr();
    // The state belongs to the fixture and lives across passes; it is how a later pass can know
    // which parked rows were already announced.
    run_ui_poller_pass(app, state);
    return ::testing::internal::GetCapturedStderr();
  }
  std::vector<std::string> event_texts() const {
    std::vector<std::string> out;
    for (const auto& e : events) out.push_back(e.name + " " + e.payload.dump());
    return out;
  }

  AppHandle app;
  UiPollerState state;
  std::vector<Event> events;
};

// A pass takes at most ten rows. Fifteen numbered themes show that the limit neither skips nor
// repeats a row: t1 to t10 come first, t11 to t15 in the next pass.
TEST_F(UiActions, FifteenRowsAreServedInTwoPassesOldestFirst) {
  std::vector<std::string> values;
  for (int i = 1; i <= 15; ++i) values.push_back("'set_theme', '{\"theme\":\"t" + std::to_string(i) + "\"}', 0");
  insert(values);
  EXPECT_EQ(pass(), "");
  // The loop below indexes the events, so a wrong count has to end the test here.
  ASSERT_EQ(events.size(), 10u);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(events[i].payload["value"], "t" + std::to_string(i + 1));
  EXPECT_EQ(row(10), R"(done|{"ok":true})");
  // The eleventh row must be left fully untouched, not taken and then dropped, or the second pass
  // would not find it.
  EXPECT_EQ(row(11), "pending|NULL");
  events.clear();
  EXPECT_EQ(pass(), "");
  ASSERT_EQ(events.size(), 5u);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(events[i].payload["value"], "t" + std::to_string(i + 11));
  EXPECT_THAT(rows("SELECT count(*) FROM ui_actions WHERE status = 'done'"), ElementsAre("15"));
  events.clear();
  EXPECT_EQ(pass(), "");  // an idle pass says nothing
  EXPECT_TRUE(events.empty());
}

// Sends one row at a time through a pass and checks both what the page was told and what the row
// says afterwards. A refusal comes before parking: the insomnia mode ends in error even when the
// row asks for approval.
TEST_F(UiActions, EachRowIsRefusedParkedOrCarriedOut) {
  // Fixes the length of the refusal text, so an accidental change of its wording is noticed.
  ASSERT_EQ(kInsomniaRefusal.size(), 219u);
  const std::string refusal = (json{{"error", kInsomniaRefusal}}).dump();
  struct Case {
    std::string values;
    // The single word "parked" stands for an approval request, whose payload holds the row's id
    // and so cannot be written down in advance.
    std::vector<std::string> events;
    std::string row;
    std::string exchange_at_event = "";  // for switch_exchange: config.toml already switched
  };
  // The refused mode is matched by exact case, so "Insomnia" passes through. A payload that does
  // not parse, is nested 100000 levels deep or lacks the expected key still ends as done, with a
  // null value. A switch_exchange without an exchange is done too, but sends no event.
  const Case cases[] = {
      {R"('set_prompt_mode', '{"mode":"insomnia"}', 0)", {}, "error|" + refusal},
      {R"('set_prompt_mode', '{"mode":"insomnia"}', 1)", {}, "error|" + refusal},
      {R"('set_prompt_mode', '{"mode":"Insomnia"}', 0)", {R"(ui-action {"type":"set_prompt_mode","value":"Insomnia"})"},
       R"(done|{"ok":true})"},
      {R"('set_prompt_mode', '{"mode":"plan"}', 0)", {R"(ui-action {"type":"set_prompt_mode","value":"plan"})"},
       R"(done|{"ok":true})"},
      {R"('set_theme', 'not json', 0)", {R"(ui-action {"type":"set_theme","value":null})"}, R"(done|{"ok":true})"},
      {"'set_theme', '" + std::string(100000, '[') + std::string(100000, ']') + "', 0",
       {R"(ui-action {"type":"set_theme","value":null})"}, R"(done|{"ok":true})"},
      {R"('open_modal', '{"modal":{"any":[1]}}', 0)", {R"(ui-action {"type":"open_modal","value":{"any":[1]}})"},
       R"(done|{"ok":true})"},
      {R"('switch_model', '{"model_slug":"m-2"}', 0)", {R"(ui-action {"type":"switch_model","value":"m-2"})"},
       R"(done|{"ok":true})"},
      {R"('open_screener', '{"q":"x"}', 0)", {R"(ui-action {"type":"open_screener","value":null})"},
       R"(done|{"ok":true})"},
      {R"('switch_exchange', '{"exchange":"kraken","accountId":"acc-7"}', 0)",
       {R"(ui-action {"accountId":"acc-7","type":"switch_exchange","value":"kraken"})"}, R"(done|{"ok":true})", "kraken"},
      {R"('switch_exchange', '{"exchange":"okx"}', 0)",
       {R"(ui-action {"accountId":null,"type":"switch_exchange","value":"okx"})"}, R"(done|{"ok":true})", "okx"},
      {R"('switch_exchange', '{"accountId":"acc-9"}', 0)", {}, R"(done|{"ok":true})"},
      {R"('set_theme', '{"theme":"dark"}', 1)", {"parked"}, "awaiting_approval|NULL"},
      // Risk actions wait for the user whatever the inserting process asked for.
      {R"('activate_kill_switch', '{"reason":"r"}', 0)", {"parked"}, "awaiting_approval|NULL"},
      {R"('activate_god_mode', '{}', 0)", {"parked"}, "awaiting_approval|NULL"},
      {R"('release_kill_switch', '{}', 0)", {"parked"}, "awaiting_approval|NULL"},
      {R"('toggle_paper_live_mode', '{"target":"live"}', 0)", {"parked"}, "awaiting_approval|NULL"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.values);
    events.clear();
    insert({c.values});
    const auto id = last_id();
    EXPECT_EQ(pass(), "");
    EXPECT_EQ(row(id), c.row);
    if (c.events == std::vector<std::string>{"parked"}) {
      ASSERT_EQ(events.size(), 1u);
      EXPECT_EQ(events[0].name, "ui-action-approval");
      // The expected payload is built from the row as stored, so the request must repeat what the
      // database holds.
      const auto stored = rows("SELECT action_type, payload FROM ui_actions WHERE id = " + std::to_string(id)).at(0);
      // The columns are joined with a bar and the action types here contain none, so the first bar
      // ends the type.
      const auto bar = stored.find('|');
      // requires_approval is true even for the risk rows inserted with 0: the page is told the
      // decision, not the column.
      EXPECT_EQ(events[0].payload, (json{{"id", id},
                                         {"action_type", stored.substr(0, bar)},
                                         {"payload", json::parse(stored.substr(bar + 1))},
                                         {"requires_approval", true}}));
      continue;
    }
    EXPECT_EQ(event_texts(), c.events);
    if (!c.exchange_at_event.empty()) {
      ASSERT_EQ(events.size(), 1u);
      // The switch is in the file before the page hears of it, so a page that reloads its settings
      // on this event gets the new exchange.
      EXPECT_EQ(events[0].active_exchange, c.exchange_at_event);
    }
  }
  // acc-7 went with the switch to okx, and acc-9 came without an exchange, so neither may be
  // stored.
  EXPECT_EQ(trading_config().active_exchange_account_id, std::nullopt);  // the last switch had no account
}

// A parked row stays in the table until the user answers, so each pass meets it again. What was
// already announced is remembered, and a page load makes the next pass announce it once more.
TEST_F(UiActions, AParkedRowIsAnnouncedOncePerPageLife) {
  insert({R"('activate_god_mode', '{"duration_minutes":15}', 1)"});
  const auto parked = last_id();
  pass();
  ASSERT_EQ(events.size(), 1u);
  events.clear();
  // A second row shows that the passes still do their work while the parked one stays quiet.
  insert({R"('set_theme', '{"theme":"light"}', 0)"});
  pass();
  pass();
  EXPECT_THAT(event_texts(), ElementsAre(R"(ui-action {"type":"set_theme","value":"light"})"));

  // A new page missed it: the next pass tells it again, once.
  events.clear();
  // A fresh page has lost the requests shown earlier; without this call the user could no longer
  // answer them.
  note_page_loaded();
  pass();
  pass();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].name, "ui-action-approval");
  EXPECT_EQ(events[0].payload["id"], parked);

  // A row no longer awaiting is not told again.
  ASSERT_TRUE(deny_ui_action(parked));
  events.clear();
  note_page_loaded();
  pass();
  EXPECT_TRUE(events.empty());
}

// A row that cannot be read must not block the queue. It is marked as an error with the reason,
// and the readable rows behind it are served in the same pass.
TEST_F(UiActions, UnreadableRowsEndInErrorAndTheRowsBehindThemAreServed) {
  // A tool server with a looser table than ours.
  exec("DROP TABLE ui_actions; CREATE TABLE ui_actions (id INTEGER PRIMARY KEY AUTOINCREMENT, action_type TEXT,"
       " payload TEXT, requires_approval INTEGER, status TEXT NOT NULL DEFAULT 'pending', result TEXT,"
       " created_at_ms INTEGER);");
  // SQLite keeps 'yes' as text in an INTEGER column because it does not look like a number. That
  // row holds a risk action, so guessing a value for the flag would be wrong; it ends in error
  // instead.
  orbeline::testing::run_in_other_process(
      db_path(),
      "INSERT INTO ui_actions (action_type, payload, requires_approval) VALUES (NULL, '{}', 0),"
      " ('set_theme', NULL, 0), ('activate_kill_switch', '{}', 'yes'), ('set_theme', '{\"theme\":\"dark\"}', 0),"
      " ('open_modal', '{\"modal\":\"help\"}', 0);");
  EXPECT_EQ(pass(),
            "[ui-poller] read error: row 1: column 1 (action_type): expected text, found null\n"
            "[ui-poller] read error: row 2: column 2 (payload): expected text, found null\n"
            "[ui-poller] read error: row 3: column 3 (requires_approval): expected integer, found text\n");
  EXPECT_EQ(row(1), R"(error|{"error":"unreadable ui_actions row: column 1 (action_type): expected text, found null"})");
  EXPECT_EQ(row(3),
            R"(error|{"error":"unreadable ui_actions row: column 3 (requires_approval): expected integer, found text"})");
  EXPECT_THAT(event_texts(), ElementsAre(R"(ui-action {"type":"set_theme","value":"dark"})",
                                         R"(ui-action {"type":"open_modal","value":"help"})"));
  // The bad rows are no longer pending, so the next pass does not meet them again.
  EXPECT_EQ(pass(), "");  // printed once
}

// A pass needs the write lock to take rows. When it cannot get it, it must leave each row pending
// and send no event, or an action could be announced without being marked and then run twice.
TEST_F(UiActions, APassMeetingAnotherProcesssWriteLockIsSkippedAndLosesNothing) {
  insert({R"('set_theme', '{"theme":"dark"}', 0)", R"('activate_kill_switch', '{}', 0)"});
  {
    orbeline::testing::SqliteShell other(db_path());
    // IMMEDIATE takes the write lock at once; a plain BEGIN would wait for the first write.
    other.send("BEGIN IMMEDIATE;");
    other.send("INSERT INTO ui_actions (action_type, payload, created_at_ms) VALUES ('open_modal', '{}', 1);");
    // The shell is a separate process, so the test has to see the lock held before it starts the
    // pass.
    ASSERT_TRUE(orbeline::testing::wait_until_locked(db_path()));
    EXPECT_EQ(pass(), "");  // waits out the busy timeout, then gives up
    EXPECT_TRUE(events.empty());
    other.send("COMMIT;");
  }
  EXPECT_EQ(pass(), "");
  // The two waiting rows and the one the other process committed meanwhile are all served by this
  // pass.
  EXPECT_EQ(event_texts().size(), 3u);
  EXPECT_THAT(rows("SELECT id, status FROM ui_actions ORDER BY id"), ElementsAre("1|done", "2|awaiting_approval", "3|done"));
}

// ---- approval ------------------------------------------------------------------------------------

TEST_F(UiActions, ApprovalRunsTheRiskActionTellsThePageAndFinishesTheRow) {
  const std::string start_config = "[trading]\npaper_mode = true\n";
  struct Case {
    std::string action_type;
    std::string payload;
    std::optional<std::string> error;  // the command's failure text
    json value;                        // the event's value; for God State the minutes
    // A target is trimmed and compared without regard to case, so " LIVE " gives live and turns
    // paper mode off. A missing target, "demo", "testnet" and "test" all mean paper. Anything
    // else, even an empty string, is refused rather than guessed.
    std::string paper_mode = "true";   // [trading].paper_mode afterwards
    // Left empty when the action must not create a kill_switch row at all.
    std::string kill_switch = "";      // "active|reason" afterwards
    std::string config = "";           // config.toml before, when not start_config
  };
  // Whole minutes are clamped to 1 through 60: 240 gives 60, while 0 and -30 give 1. A missing or
  // fractional number gives the default 5, and so does 18446744073709551615, which does not fit a
  // signed 64-bit integer and is therefore not clamped to 60.
  const Case cases[] = {
      {"activate_god_mode", "{}", std::nullopt, 5},
      {"activate_god_mode", R"({"duration_minutes":15})", std::nullopt, 15},
      {"activate_god_mode", R"({"duration_minutes":240})", std::nullopt, 60},
      {"activate_god_mode", R"({"duration_minutes":0})", std::nullopt, 1},
      {"activate_god_mode", R"({"duration_minutes":-30})", std::nullopt, 1},
      {"activate_god_mode", R"({"duration_minutes":2.5})", std::nullopt, 5},
      {"activate_god_mode", R"({"duration_minutes":18446744073709551615})", std::nullopt, 5},
      {"activate_god_mode", "not json", std::nullopt, 5},
      {"activate_god_mode", "{}", "[god_mode] in config.toml is not a table", nullptr, "true", "", "god_mode = 3\n"},
      {"activate_god_mode", "{}", std::nullopt, 5, "true", "",
       "[god_mode]\nenabled = false\nsession_token = 1\n\n[trading]\npaper_mode = true\n"},
      {"activate_kill_switch", R"({"reason":"drawdown"})", std::nullopt, true, "true", "1|drawdown"},
      {"activate_kill_switch", R"({"reason":7})", std::nullopt, true, "true", "1|NULL"},
      {"release_kill_switch", R"({"reason":"ignored"})", std::nullopt, false, "true", "0|NULL"},
      {"toggle_paper_live_mode", R"({"target":"live"})", std::nullopt, "live", "false"},
      {"toggle_paper_live_mode", R"({"target":" LIVE "})", std::nullopt, "live", "false"},
      {"toggle_paper_live_mode", "{}", std::nullopt, "paper", "true"},
      {"toggle_paper_live_mode", R"({"target":"Paper"})", std::nullopt, "paper", "true"},
      {"toggle_paper_live_mode", R"({"target":"demo"})", std::nullopt, "paper", "true"},
      {"toggle_paper_live_mode", R"({"target":"TestNet"})", std::nullopt, "paper", "true"},
      {"toggle_paper_live_mode", R"({"target":"test"})", std::nullopt, "paper", "true"},
      {"toggle_paper_live_mode", R"({"target":"papr"})", "unknown trading mode target: papr", nullptr},
      {"toggle_paper_live_mode", R"({"target":""})", "unknown trading mode target: ", nullptr},
      {"switch_exchange", R"({"exchange":"okx"})", "unknown approval action: switch_exchange", nullptr},
      {"Activate_kill_switch", "{}", "unknown approval action: Activate_kill_switch", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.action_type + " " + c.payload);
    const std::string before = c.config.empty() ? start_config : c.config;
    config(before);
    // The cases share one database, token slot and event list, so each is reset; otherwise an
    // effect of the case before could pass for this one's.
    exec("DELETE FROM kill_switch;");
    god_mode_token_slot().clear();
    events.clear();
    // The row starts out as awaiting_approval, so no poller pass is needed before the approval.
    insert({"'" + c.action_type + "', '" + c.payload + "', 1"}, "awaiting_approval");
    const auto id = last_id();

    // The expiry is computed from the clock inside the call, so the test notes the second before
    // and after it and checks a range instead of one value.
    const auto before_s = unix_now_ms() / 1000;
    auto approved = approve_ui_action(app, id);
    const auto after_s = unix_now_ms() / 1000;

    if (c.error) {
      ASSERT_FALSE(approved);
      EXPECT_EQ(approved.error(), *c.error);
      // The caller and the row get the same error text, and the row ends as error, so the action
      // cannot be approved again.
      EXPECT_EQ(row(id), "error|" + (json{{"error", *c.error}}).dump());
      EXPECT_TRUE(events.empty());
      // The file must be unchanged to the byte: a failed action may not leave half of its settings
      // behind.
      EXPECT_EQ(orbeline::testing::read_text(home.root() / "config.toml"), before);
      EXPECT_EQ(god_mode_token_slot().get(), std::nullopt);
      continue;
    }
    ASSERT_TRUE(approved) << approved.error();
    EXPECT_EQ(row(id), R"(done|{"ok":true})");
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].name, "ui-action");
    EXPECT_EQ(events[0].payload["type"], c.action_type);
    EXPECT_EQ(trading_config().paper_mode, c.paper_mode == "true");
    EXPECT_EQ(rows("SELECT active || '|' || ifnull(reason, 'NULL') FROM kill_switch"),
              c.kill_switch.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.kill_switch});
    if (c.action_type == "activate_god_mode") {
      const auto& value = events[0].payload["value"];
      EXPECT_EQ(value["duration_minutes"], c.value);
      const std::int64_t expiry = value["expires_at_s"];
      // For 15 minutes this is 900, so the expiry must lie between before_s + 900 and after_s +
      // 900.
      const std::int64_t seconds = c.value.get<std::int64_t>() * 60;
      EXPECT_GE(expiry, before_s + seconds);
      EXPECT_LE(expiry, after_s + seconds);
      // The token is the expiry in seconds written as text; the slot, the child environment and
      // config.toml must all carry the same number.
      EXPECT_EQ(god_mode_token_slot().get(), std::to_string(expiry));
      // The agent's processes started from now on get the token.
      EXPECT_THAT(child_environment(), ::testing::Contains(std::string(kGodModeTokenVar) + "=" + std::to_string(expiry)));
      // Reading config.toml takes the lock as an argument. It is held only to the end of this
      // block, so the next case can write.
      auto lock = ConfigTomlLock::acquire();
      auto written = read_config_toml(*lock);
      ASSERT_TRUE(written);
      EXPECT_EQ(written->at_path("god_mode.enabled").value<bool>(), true);
      // One case starts with session_token = 1 and enabled = false, which shows that old values
      // are replaced.
      EXPECT_EQ(written->at_path("god_mode.session_token").value<std::int64_t>(), expiry);
      EXPECT_EQ(written->at_path("trading.paper_mode").value<bool>(), true);  // other sections kept
    } else {
      EXPECT_EQ(events[0].payload["value"], c.value);
      EXPECT_EQ(god_mode_token_slot().get(), std::nullopt);
    }
  }
}

// The final marks fail as on a database that turned read-only after the row was taken.
constexpr const char* kFinishingFails =
    "CREATE TRIGGER finishing_fails BEFORE UPDATE OF status ON ui_actions WHEN NEW.status IN ('done','error')"
    " BEGIN SELECT RAISE(ABORT, 'attempt to write a readonly database'); END;";

// A row is marked approved before its action runs. If the final mark then fails, it stays
// approved, a status that neither a pass nor an approval picks up, so the action is not repeated.
TEST_F(UiActions, ATakenRowRunsOnceEvenWhenItsFinalMarkFails) {
  insert({R"('activate_kill_switch', '{"reason":"first"}', 1)"}, "awaiting_approval");
  const auto parked = last_id();
  insert({R"('set_theme', '{"theme":"dark"}', 0)"});
  const auto direct = last_id();
  std::vector<std::string> status_at_event;
  // Replaces the fixture's emit to read the statuses in the middle of the action, the only moment
  // when a taken but unfinished row can be seen.
  app.emit = [&](std::string_view name, const json& payload) {
    events.push_back({std::string(name), payload, ""});
    status_at_event.push_back(rows("SELECT group_concat(status) FROM (SELECT status FROM ui_actions ORDER BY id)").at(0));
  };
  // Comes after the inserts and blocks only done and error, so the step to approved still works.
  exec(kFinishingFails);

  ASSERT_TRUE(approve_ui_action(app, parked));  // the action's outcome, whatever the mark did
  EXPECT_EQ(pass(), "");
  ASSERT_EQ(events.size(), 2u);
  // Each action ran while its row was taken, not yet marked done.
  EXPECT_THAT(status_at_event, ElementsAre("approved,pending", "approved,approved"));
  EXPECT_THAT(rows("SELECT status FROM ui_actions ORDER BY id"), ElementsAre("approved", "approved"));

  // Neither a second approval nor later passes run them again, before or after the database recovers.
  exec("DELETE FROM kill_switch;");
  // The kill_switch table was just emptied, so a repeated action would show as a new row. The
  // second round drops the trigger first, since a database that works again must not revive the
  // rows either.
  for (bool recovered : {false, true}) {
    if (recovered) exec("DROP TRIGGER finishing_fails;");
    auto again = approve_ui_action(app, parked);
    ASSERT_FALSE(again);
    // A row already taken gives the same answer as one that does not exist: the approval looks
    // only for a row that is still awaiting.
    EXPECT_EQ(again.error(), "fetch action " + std::to_string(parked) + ": Query returned no rows");
    pass();
    note_page_loaded();
    pass();
  }
  EXPECT_EQ(events.size(), 2u);
  EXPECT_TRUE(rows("SELECT * FROM kill_switch").empty());
  EXPECT_THAT(rows("SELECT status FROM ui_actions ORDER BY id"), ElementsAre("approved", "approved"));
  // The call succeeds although it changes nothing, so the row's status has to be read to see that
  // the denial had no effect.
  ASSERT_TRUE(deny_ui_action(direct));  // a row being carried out is not reported denied
  EXPECT_EQ(row(direct), "approved|NULL");
}

// Four threads approve the same row at once. Taking the row must be a single step in the database:
// if the status were checked first and changed later, two callers could both see it awaiting.
TEST_F(UiActions, OfApprovalsRacingForOneRowExactlyOneRunsIt) {
  insert({R"('activate_kill_switch', '{"reason":"race"}', 1)"}, "awaiting_approval");
  const auto id = last_id();
  // emit may be called from any of the racing threads, and the list of events is not safe to
  // append to without a lock.
  std::mutex m;
  app.emit = [&](std::string_view name, const json& payload) {
    std::lock_guard lock(m);
    events.push_back({std::string(name), payload, ""});
  };
  // Each thread writes only its own element and the vector is not resized, so the answers need no
  // lock.
  std::vector<std::expected<void, std::string>> answers(4);
  {
    // The threads join when this vector leaves the scope, so the answers are complete before they
    // are counted.
    std::vector<std::jthread> callers;
    for (auto& answer : answers) callers.emplace_back([&] { answer = approve_ui_action(app, id); });
  }
  EXPECT_EQ(std::ranges::count_if(answers, [](const auto& a) { return a.has_value(); }), 1);
  for (const auto& a : answers) {
    if (!a) {
      EXPECT_EQ(a.error(), "fetch action " + std::to_string(id) + ": Query returned no rows");
    }
  }
  EXPECT_EQ(events.size(), 1u);
  EXPECT_EQ(row(id), R"(done|{"ok":true})");
}

TEST_F(UiActions, OnlyAnAwaitingRowCanBeApprovedAndOnlyAnUnfinishedOneDenied) {
  insert({R"('activate_kill_switch', '{}', 1)"}, "pending");
  insert({R"('activate_kill_switch', '{}', 1)"}, "done");
  insert({R"('activate_kill_switch', '{}', 1)"}, "awaiting_approval");
  // Gives the finished row a result, so that a denial overwriting it would show below.
  exec("UPDATE ui_actions SET result = '{\"ok\":true}' WHERE id = 2;");
  // Row 1 is pending and has not been offered to the user yet, row 2 is finished and 99 does not
  // exist; all three are refused with the same text.
  for (std::int64_t id : {1, 2, 99}) {
    auto approved = approve_ui_action(app, id);
    ASSERT_FALSE(approved);
    EXPECT_EQ(approved.error(), "fetch action " + std::to_string(id) + ": Query returned no rows");
  }
  EXPECT_TRUE(events.empty());
  EXPECT_TRUE(rows("SELECT * FROM kill_switch").empty());
  EXPECT_THAT(rows("SELECT id, status FROM ui_actions ORDER BY id"), ElementsAre("1|pending", "2|done", "3|awaiting_approval"));

  // Through the dispatcher, as the page calls them: null answers.
  for (int round = 0; round < 2; ++round) {
    // The second round repeats each denial to show that it is harmless: the answer stays null and
    // the rows keep the state of the first round.
    for (std::int64_t id : {1, 2, 3, 99}) {
      auto answer = call("deny_ui_action", {{"id", id}});
      EXPECT_TRUE(answer.ok);
      EXPECT_EQ(answer.json, "null");
    }
  }
  EXPECT_EQ(row(1), R"(denied|{"reason":"user denied"})");
  EXPECT_EQ(row(2), R"(done|{"ok":true})");  // what ran stays reported as run
  EXPECT_EQ(row(3), R"(denied|{"reason":"user denied"})");
  // A denial is final: the row no longer awaits an answer, so a late approval fails and the
  // dispatcher returns the error as a JSON string.
  auto again = call("approve_ui_action", {{"id", 3}});
  EXPECT_FALSE(again.ok);
  EXPECT_EQ(again.json, R"("fetch action 3: Query returned no rows")");
}

// Ten of the page's reads hang on a slow backend, more than their share has threads: the poller
// still carries out a UI action and announces an approval request while every read is waiting.
TEST_F(UiActions, ActionsAndApprovalRequestsReachThePageWhilePollsHang) {
  auto& polls = hanging_polls();
  for (int i = 0; i < 10; ++i) {
    // The reply does nothing, because only the time the poll holds its thread matters here.
    Request req{"t_hanging_poll", nlohmann::ordered_json::object(), Reply([](bool, std::string) {})};
    ASSERT_TRUE(dispatch_in(kPollRegistry.view(), req, {}));
  }
  {
    std::unique_lock lock(polls.mutex);
    // At most one poll runs per background thread, so with fewer than ten threads the rest stay
    // queued. With 4 threads, for example, the test waits for 4; waiting for ten would never end.
    ASSERT_TRUE(polls.changed.wait_for(lock, std::chrono::seconds(60),
                                       [&] { return polls.inside >= std::min(10u, kBackgroundThreads); }));
  }
  insert({R"('set_theme', '{"theme":"dark"}', 0)", R"('activate_kill_switch', '{}', 1)"});

  std::mutex mutex;
  std::condition_variable arrived;
  std::vector<std::string> seen;
  AppHandle threaded;
  threaded.emit = [&](std::string_view name, const json& payload) {
    std::lock_guard lock(mutex);
    // The approval request is recorded by name only, as its payload is already checked in the
    // tests above.
    seen.push_back(std::string(name) + (name == kUiActionEvent ? " " + payload.dump() : ""));
    arrived.notify_all();
  };
  auto stop = std::make_shared<UiPollerStop>();
  // The future is taken before the poller starts, so its end cannot be missed.
  auto ended = stop->ended.get_future();
  ::testing::internal::CaptureStderr();
  run_ui_poller(threaded, stop);
  bool both = false;
  {
    std::unique_lock lock(mutex);
    // The bound only ends a starved run.
    both = arrived.wait_for(lock, std::chrono::seconds(60), [&] { return seen.size() >= 2; });
  }
  // Read before the release below. It gives 0 if the polls had already been let go, so a full
  // count proves that they were still hanging when both events arrived.
  const unsigned hanging = [&] {
    std::lock_guard lock(polls.mutex);
    return polls.released ? 0u : polls.inside;
  }();
  // The poller is told to stop first and the polls are released next. Its end is awaited because
  // emit refers to the mutex and list on this stack.
  stop->requested = true;
  {
    std::lock_guard lock(polls.mutex);
    // Changed under the lock, so a poll between checking the flag and going to sleep cannot miss
    // the wake-up.
    polls.released = true;
  }
  polls.changed.notify_all();
  ASSERT_EQ(ended.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  ::testing::internal::GetCapturedStderr();
  // Checked only after the poller has ended and the polls are released, so a failure here leaves
  // no thread using this test's variables.
  ASSERT_TRUE(both);
  EXPECT_EQ(hanging, std::min(10u, kBackgroundThreads));
  std::lock_guard lock(mutex);
  // The order follows the ids: the theme row was inserted before the kill switch.
  EXPECT_THAT(seen, ElementsAre(R"(ui-action {"type":"set_theme","value":"dark"})", "ui-action-approval"));
}

}  // namespace
