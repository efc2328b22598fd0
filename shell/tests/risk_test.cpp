// The kill switch on a real state.db shared with another process (the sqlite3 shell), and God
// State: its two gates, the token's bounds, config.toml cases and what deactivation reaches.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <filesystem>
#include <thread>

#include <nlohmann/json.hpp>

#include "agent/app_server.hpp"
#include "agent/config_toml.hpp"
#include "auth/profiles.hpp"
#include "platform/child_process.hpp"
#include "risk/god_mode.hpp"
#include "risk/kill_switch.hpp"
#include "store/equity.hpp"
#include "support/sqlite_shell.hpp"
#include "support/state_db_fixture.hpp"
#include "support/temp_dir.hpp"

using namespace orbeline;
using namespace std::chrono_literals;
using nlohmann::ordered_json;
using orbeline::testing::read_text;
using orbeline::testing::SqliteShell;
using orbeline::testing::write_text;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

namespace {

// Kill switch.

class KillSwitch : public orbeline::testing::StateDbTest {
 protected:
  // What another process reads of row 1.
  std::string read_by_other_process() {
    // Declared outside the block so that the folder outlives the shell that writes into it.
    orbeline::testing::TempDir out;
    const auto file = out.path() / "row.txt";
    {
      // The block destroys the shell before the file is read, so the row has to be written by the
      // time its destructor returns.
      SqliteShell other(db_path());
      other.send(".output " + file.string());
      // In SQL, joining with NULL makes the whole text NULL, hence ifnull around the two optional
      // columns. A row without a reason reads like "1|NULL|1700000000500".
      other.send("SELECT active || '|' || ifnull(reason, 'NULL') || '|' || ifnull(set_at_ms, 'NULL') FROM kill_switch WHERE id = 1;");
    }
    return read_text(file);
  }
  // Captures what the command logs, so it stays out of the test output. A function with a result
  // cannot use ASSERT, so a failure is recorded and a default state is returned for the caller's
  // comparison.
  static KillSwitchState set(bool active, std::optional<std::string> reason) {
    ::testing::internal::CaptureStderr();
    auto state = risk_set_kill_switch(active, std::move(reason));
    ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(state) << state.error();
    return state.value_or(KillSwitchState{});
  }
  static KillSwitchState status() {
    ::testing::internal::CaptureStderr();
    auto state = risk_kill_switch_status();
    ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(state) << state.error();
    return state.value_or(KillSwitchState{});
  }
};

TEST_F(KillSwitch, FreshSetAndReleaseAsAnotherProcessReadsThem) {
  // Before anything is set, the status is the default state and not an error: released, with no
  // reason and no time.
  EXPECT_EQ(status(), KillSwitchState{});
  EXPECT_EQ(ordered_json(status()).dump(), R"({"active":false,"reason":null,"set_at_ms":null})");

  struct Step {
    bool active;
    std::optional<std::string> reason;
  };
  // The quotes in the first reason would break a statement put together from plain text. The steps
  // without a reason follow ones that had a reason or none, so an old reason kept by mistake would
  // show.
  const Step steps[] = {{true, "drawdown 'drill'"}, {false, std::nullopt}, {true, std::nullopt}, {false, "all clear"}};
  for (const auto& s : steps) {
    // The clock is read on both sides of the call, so the stored time is bounded without assuming
    // how long the call takes.
    const auto before = unix_now_ms();
    const auto state = set(s.active, s.reason);
    const auto after = unix_now_ms();
    EXPECT_EQ(state.active, s.active);
    EXPECT_EQ(state.reason, s.reason);
    ASSERT_TRUE(state.set_at_ms);
    EXPECT_GE(*state.set_at_ms, before);
    EXPECT_LE(*state.set_at_ms, after);
    EXPECT_EQ(status(), state);
    // The shell ends the row with a newline. The first step thus reads as "1|drawdown 'drill'|",
    // then the milliseconds and "\n".
    EXPECT_EQ(read_by_other_process(), (s.active ? "1|" : "0|") + s.reason.value_or("NULL") + "|" +
                                           std::to_string(*state.set_at_ms) + "\n");
  }
}

TEST_F(KillSwitch, AnyNonZeroActiveIsEngaged) {
  // The table has to exist before the other process can insert into it.
  migrated();
  orbeline::testing::run_in_other_process(db_path(), "INSERT INTO kill_switch (id, active) VALUES (1, 2);");
  EXPECT_EQ(ordered_json(status()).dump(), R"({"active":true,"reason":null,"set_at_ms":null})");
}

TEST_F(KillSwitch, ADatabaseNeverMigratedCanStillBeEngaged) {
  // The file exists but holds just an unrelated table, so the set call itself must bring in
  // kill_switch.
  orbeline::testing::run_in_other_process(db_path(), "CREATE TABLE other (x);");
  const auto state = set(true, "halt");
  EXPECT_TRUE(state.active);
  // "1|halt|" is 7 characters long; the time after it is left out of the comparison.
  EXPECT_EQ(read_by_other_process().substr(0, 7), "1|halt|");
}

TEST_F(KillSwitch, AWriteLockHeldElsewhereGivesAClearErrorAndLosesNothing) {
  set(true, "first");
  // Reads "1|first|" plus the time. The final check keeps the first 2 characters, "1|", puts in
  // "theirs" and goes on from position 7, just behind "first", so flag and time must be unchanged.
  const std::string before = read_by_other_process();
  {
    SqliteShell other(db_path());
    // IMMEDIATE takes the write lock at once instead of waiting for the first write.
    other.send("BEGIN IMMEDIATE;");
    other.send("UPDATE kill_switch SET reason = 'theirs' WHERE id = 1;");
    // The shell works in its own process, so sending a statement does not mean it has run. Without
    // this wait our write could get in before the lock.
    ASSERT_TRUE(orbeline::testing::wait_until_locked(db_path()));
    ::testing::internal::CaptureStderr();
    auto refused = risk_set_kill_switch(false, std::nullopt);
    ::testing::internal::GetCapturedStderr();
    // The refused release must come back as an error; taking it for success would leave the caller
    // believing the switch is off.
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "upsert kill_switch: database is locked");
    other.send("COMMIT;");
  }
  // Their change is kept and the switch is still engaged.
  EXPECT_EQ(read_by_other_process(), before.substr(0, 2) + "theirs" + before.substr(7));
}

// God State.

constexpr std::int64_t kNowMs = 1'700'000'000'500;  // half a second into a second
// Integer division drops the half second, so this is 1,700,000,000. That half second explains the
// remaining times one below the round number in the cases.
constexpr std::int64_t kNowS = kNowMs / 1000;

// The current time is passed in, so the whole table runs against one fixed moment and exact values
// can be compared.
TEST(GodModeState, GatesAndTokenTexts) {
  const std::string active =
      "GOD STATE ACTIVE: risk-mcp soft caps and allowed_exchanges check are bypassed. Kill switch and paper_mode are "
      "STILL enforced.";
  const std::string gate1 =
      "[god_mode].enabled is not true in ~/.orbeline/config.toml (persistent opt-in is the first of three gates)";
  const std::string not_set =
      "env var ORBELINE_GOD_MODE_I_UNDERSTAND_THE_RISKS not set (per-session token is the second gate)";
  // Takes the token already quoted and escaped, because the message shows control characters and
  // quotes in escaped form.
  auto not_integer = [](const std::string& quoted) {
    return "ORBELINE_GOD_MODE_I_UNDERSTAND_THE_RISKS is not an integer Unix timestamp (got " + quoted + "); regenerate";
  };
  auto expired = [](std::int64_t s) { return "God State session token expired at Unix " + std::to_string(s) + "; regenerate to renew"; };
  struct Case {
    bool opted_in;
    std::optional<std::string> token;
    GodModeState state;
  };
  const auto ahead = [](std::int64_t seconds) { return std::to_string(kNowS + seconds); };
  // The opt-in is checked first: a valid token without it gives the first gate's text and no
  // expiry. For 600 seconds ahead, 600,000 ms less the half second leaves 599,500 ms, reported as
  // 599 whole seconds. A leading plus is accepted, a leading space is not, and bytes that are not
  // UTF-8 count as no token. 9223372036854776 fits in 64 bits as seconds but not once multiplied
  // by 1000.
  const Case cases[] = {
      {false, ahead(600), {false, gate1, std::nullopt, 0}},
      {true, std::nullopt, {false, not_set, std::nullopt, 0}},
      {true, std::string("\xff\xfe"), {false, not_set, std::nullopt, 0}},
      {true, ahead(600), {true, active, (kNowS + 600) * 1000, 599}},
      {true, "+" + ahead(600), {true, active, (kNowS + 600) * 1000, 599}},
      {true, ahead(3600), {true, active, (kNowS + 3600) * 1000, 3599}},
      {true, "-5", {false, expired(-5), -5000, 0}},
      {true, std::to_string(kNowS), {false, expired(kNowS), kNowS * 1000, 0}},
      {true, ahead(3661),
       {false, "God State session token expiry at Unix " + ahead(3661) + " lies more than 60 minutes ahead; regenerate",
        (kNowS + 3661) * 1000, 0}},
      {true, " " + ahead(600), {false, not_integer("\" " + ahead(600) + "\""), std::nullopt, 0}},
      {true, "1.5", {false, not_integer("\"1.5\""), std::nullopt, 0}},
      {true, "1e9", {false, not_integer("\"1e9\""), std::nullopt, 0}},
      {true, "abc", {false, not_integer("\"abc\""), std::nullopt, 0}},
      {true, "", {false, not_integer("\"\""), std::nullopt, 0}},
      {true, "+", {false, not_integer("\"+\""), std::nullopt, 0}},
      {true, "+-1", {false, not_integer("\"+-1\""), std::nullopt, 0}},
      {true, "a\"b\\c\n\x01", {false, not_integer(R"("a\"b\\c\n\u{1}")"), std::nullopt, 0}},
      // Seconds whose milliseconds do not fit, and seconds that do not fit themselves.
      {true, "9223372036854776", {false, not_integer("\"9223372036854776\""), std::nullopt, 0}},
      {true, "99999999999999999999", {false, not_integer("\"99999999999999999999\""), std::nullopt, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.token.value_or("<unset>"));
    // Compares the full state, so reason, expiry and remaining seconds are checked together with
    // the flag.
    EXPECT_EQ(god_mode_state(c.opted_in, c.token, kNowMs), c.state);
  }
  // A token ends at its own millisecond, not one after it.
  const std::int64_t end_ms = (kNowS + 1) * 1000;
  // With one second ahead, the token is active at end_ms - 1 and expired at end_ms itself, so the
  // end is exclusive.
  EXPECT_TRUE(god_mode_state(true, ahead(1), end_ms - 1).active);
  EXPECT_EQ(god_mode_state(true, ahead(1), end_ms), (GodModeState{false, expired(kNowS + 1), end_ms, 0}));
  // The ordered JSON type keeps the fields in the order they are written, which lets the text be
  // compared directly. An expired token keeps its expiry, here -5 seconds as -5000 ms.
  EXPECT_EQ(ordered_json(god_mode_state(true, "-5", kNowMs)).dump(),
            R"({"active":false,"reason":")" + expired(-5) + R"(","expires_at_ms":-5000,"expires_in_seconds":0})");
}

// The token slot and the agent server belong to the process, so they have to be put back after
// each test. TearDown runs before home is destroyed, so the server is stopped while its folders
// still exist.
class GodMode : public ::testing::Test {
 protected:
  // Clearing makes the slot explicitly empty, so a token in the environment of the test run cannot
  // open the second gate.
  void SetUp() override { god_mode_token_slot().clear(); }
  void TearDown() override {
    god_mode_token_slot().reset_for_tests();
    stop_app_server();
    override_app_server_binary_for_tests(std::nullopt);
    override_app_server_deadline_for_tests(std::nullopt);
  }
  std::filesystem::path config() const { return home.root() / "config.toml"; }
  void write_config(const std::string& text) {
    // The data root does not exist at the start of a test; one test relies on that to see that
    // nothing creates it.
    std::filesystem::create_directories(home.root());
    write_text(config(), text);
  }
  static std::int64_t now_s() { return unix_now_ms() / 1000; }
  // Looks at the environment a started program would get, not at this process's own. The prefix
  // includes the equals sign, so a longer variable name does not match; no entry gives nullopt.
  static std::optional<std::string> token_for_children() {
    const std::string prefix = std::string(kGodModeTokenVar) + "=";
    for (const auto& entry : child_environment())
      if (entry.starts_with(prefix)) return entry.substr(prefix.size());
    return std::nullopt;
  }
  orbeline::testing::TempHome home;
};

TEST_F(GodMode, ActivationWithoutAFileCreatesOnlyItsTable) {
  EXPECT_THAT(risk_god_mode_status().reason, StartsWith("[god_mode].enabled is not true"));
  // Whole seconds are taken before and after, so the expiry must lie between before + 1800 and
  // after + 1800 for 30 minutes.
  const auto before = now_s();
  auto state = risk_activate_god_mode(30);
  const auto after = now_s();
  ASSERT_TRUE(state) << state.error();
  EXPECT_TRUE(state->active);
  ASSERT_TRUE(state->expires_at_ms);
  const std::int64_t expiry = *state->expires_at_ms / 1000;
  EXPECT_GE(expiry, before + 1800);
  EXPECT_LE(expiry, after + 1800);
  // Up to a second is lost to rounding and some to the call itself, so a range is checked instead
  // of exactly 1800.
  EXPECT_GT(state->expires_in_seconds, 0);
  EXPECT_LE(state->expires_in_seconds, 1800);
  // The same expiry has to appear in three places: the file, the slot and the environment for
  // children. The exact text also shows that no other table was added.
  EXPECT_EQ(read_text(config()), "[god_mode]\nenabled = true\nsession_token = " + std::to_string(expiry) + "\n");
  EXPECT_EQ(god_mode_token_slot().get(), std::to_string(expiry));
  EXPECT_EQ(token_for_children(), std::to_string(expiry));
}

TEST_F(GodMode, DurationsAndExpiriesAreHeldToOneHour) {
  // An unrelated table, to see that rewriting the file leaves it in place.
  write_config("[trading]\npaper_mode = true\n");
  struct Case {
    std::int64_t minutes;
    std::int64_t seconds;
  };
  // Minutes are held to 1 through 60: 0 and -5 give 60 seconds, 500 gives 3600. INT64_MAX must be
  // limited before it is turned into seconds, since multiplying it by 60 would overflow.
  for (const auto& c : {Case{0, 60}, Case{-5, 60}, Case{1, 60}, Case{60, 3600}, Case{500, 3600}, Case{INT64_MAX, 3600}}) {
    SCOPED_TRACE(c.minutes);
    const auto before = now_s();
    auto state = risk_activate_god_mode(c.minutes);
    const auto after = now_s();
    ASSERT_TRUE(state) << state.error();
    EXPECT_TRUE(state->active);
    EXPECT_GE(*state->expires_at_ms / 1000, before + c.seconds);
    EXPECT_LE(*state->expires_at_ms / 1000, after + c.seconds);
  }
  // The approval's path asks with any expiry; what is stored is bounded and returned.
  for (const auto& [asked, seconds] : {std::pair{INT64_MAX, 3600}, std::pair{INT64_MIN, 60}, std::pair{std::int64_t{0}, 60}}) {
    const auto before = now_s();
    // Unlike the call above, this takes a point in time in Unix seconds. Zero lies far in the past
    // and becomes 60 seconds from now; the largest value becomes one hour from now.
    auto stored = enable_god_mode_config(asked);
    const auto after = now_s();
    ASSERT_TRUE(stored) << stored.error();
    EXPECT_GE(*stored, before + seconds);
    EXPECT_LE(*stored, after + seconds);
    // The returned value is the bounded one, and file and slot must hold that same number, not the
    // one asked for.
    EXPECT_THAT(read_text(config()), HasSubstr("session_token = " + std::to_string(*stored) + "\n"));
    EXPECT_THAT(read_text(config()), HasSubstr("[trading]\npaper_mode = true\n"));
    EXPECT_EQ(god_mode_token_slot().get(), std::to_string(*stored));
  }
}

TEST_F(GodMode, ActivationRefusesAFileItCannotKeep) {
  struct Case {
    const char* text;
    const char* error;
  };
  // One file is valid TOML in which god_mode is a plain value; the other lacks a closing bracket
  // and cannot be parsed.
  const Case cases[] = {
      {"god_mode = true\n", "[god_mode] in config.toml is not a table"},
      {"[trading\npaper_mode = true\n", "config.toml is not valid TOML: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    write_config(c.text);
    auto state = risk_activate_god_mode(15);
    ASSERT_FALSE(state);
    EXPECT_THAT(state.error(), StartsWith(c.error));
    // A refusal leaves the file byte for byte as it was and the slot empty, so there is no
    // half-finished activation. The status treats such a file as not opted in.
    EXPECT_EQ(read_text(config()), c.text);
    EXPECT_EQ(god_mode_token_slot().get(), std::nullopt);
    EXPECT_THAT(risk_god_mode_status().reason, StartsWith("[god_mode].enabled is not true"));
  }
}

TEST_F(GodMode, DeactivationTurnsTheOptInOffAndKeepsTheRest) {
  write_config("[model_providers.x]\nname = \"x\"\n\n[trading]\nactive_exchange = \"kraken\"\n");
  // Activates through the real command first, so deactivation meets a file in the form activation
  // writes.
  ASSERT_TRUE(risk_activate_god_mode(15));
  auto state = risk_deactivate_god_mode();
  ASSERT_TRUE(state) << state.error();
  EXPECT_FALSE(state->active);
  EXPECT_THAT(state->reason, StartsWith("[god_mode].enabled is not true"));
  // The opt-in is written as false instead of being removed, and session_token is gone. The other
  // tables keep their text and order.
  EXPECT_EQ(read_text(config()),
            "[god_mode]\nenabled = false\n\n[model_providers.x]\nname = \"x\"\n\n[trading]\nactive_exchange = \"kraken\"\n");
  EXPECT_EQ(god_mode_token_slot().get(), std::nullopt);
  EXPECT_EQ(token_for_children(), std::nullopt);
}

TEST_F(GodMode, DeactivationLeavesFilesItCannotReadAsTheyAre) {
  // Puts a token in the slot directly, so there is something to clear although no config file
  // exists.
  god_mode_token_slot().set(std::to_string(now_s() + 600));
  auto state = risk_deactivate_god_mode();
  ASSERT_TRUE(state) << state.error();
  // Deactivating without a file succeeds and does not even create the data root.
  EXPECT_FALSE(std::filesystem::exists(home.root()));
  EXPECT_EQ(god_mode_token_slot().get(), std::nullopt);

  // The three texts are broken TOML, a god_mode that is no table, and a file without the table.
  // None has an opt-in to switch off, so the call succeeds, leaves the text alone and still clears
  // the slot.
  for (const char* text : {"[god_mode\nenabled = true\n", "god_mode = true\n", "[trading]\n"}) {
    write_config(text);
    god_mode_token_slot().set(std::to_string(now_s() + 600));
    ASSERT_TRUE(risk_deactivate_god_mode()) << text;
    EXPECT_EQ(read_text(config()), text);
    EXPECT_EQ(god_mode_token_slot().get(), std::nullopt);
  }
}

TEST_F(GodMode, AFailedUpdateIsReportedWithGodStateOffHere) {
  // The opt-in is on in the file, so deactivation has something to change and needs the lock.
  write_config("[god_mode]\nenabled = true\nsession_token = 1\n");
  god_mode_token_slot().set(std::to_string(now_s() + 600));
  // Nobody can take config.toml's lock: its file is a folder.
  std::filesystem::create_directories(home.root() / "config.toml.lock");
  auto state = risk_deactivate_god_mode();
  ASSERT_FALSE(state);
  EXPECT_THAT(state.error(), StartsWith("God State is off in this program, but config.toml could not be updated: "));
  // The slot is emptied even though the file update failed, so the status is inactive here
  // although the call returns an error.
  EXPECT_EQ(god_mode_token_slot().get(), std::nullopt);
  EXPECT_FALSE(risk_god_mode_status().active);
}

TEST_F(GodMode, ChildrenGetOnlyABoundedToken) {
  // The limit is on how far ahead a token ends: 3600 seconds pass, 3660 do not. An expired token
  // is still handed on, while text that is no integer is held back. Time moving on during the test
  // brings the ends nearer, so 3600 stays within the limit and 3660 has a minute to spare.
  const std::pair<std::string, bool> cases[] = {
      {std::to_string(now_s() + 1800), true},
      {std::to_string(now_s() + 3600), true},
      {std::to_string(now_s() - 1800), true},
      {std::to_string(now_s() + 61 * 60), false},
      {std::to_string(now_s() + 2 * 3600), false},
      {std::to_string(now_s() + 365 * 86400), false},
      {"1e99", false},
      {"", false},
  };
  for (const auto& [token, passed] : cases) {
    SCOPED_TRACE(token);
    // set() takes the token as it is; the filtering shows in the environment built for children.
    god_mode_token_slot().set(token);
    EXPECT_EQ(token_for_children(), passed ? std::optional(token) : std::nullopt);
  }
  god_mode_token_slot().clear();
  EXPECT_EQ(token_for_children(), std::nullopt);
}

TEST_F(GodMode, DeactivationEndsTheAgentServerHoldingTheToken) {
  override_app_server_binary_for_tests(std::filesystem::path(ORBELINE_FAKES_DIR) / "bin" / "orbeline");
  override_app_server_deadline_for_tests(120s);
  // Has to come before the start, because a program gets its environment when it is started and
  // this one must hold the token.
  ASSERT_TRUE(risk_activate_god_mode(10));
  ::testing::internal::CaptureStderr();
  auto started = start_app_server();
  // The streamed text is evaluated just on failure, so there it ends the capture and shows what
  // was logged. On success the capture stays open until the last line of the test.
  ASSERT_TRUE(started) << started.error() << ::testing::internal::GetCapturedStderr();
  // Pid and start time are noted while the server runs, as they are needed after deactivation. The
  // start time tells this process from a later one that is given the same pid.
  const auto pid = app_server_pid_for_tests();
  ASSERT_TRUE(pid);
  const auto start_time = process_start_time(*pid);
  ASSERT_TRUE(start_time);

  ASSERT_TRUE(risk_deactivate_god_mode());
  // The connection must be gone as soon as deactivation returns, while the process itself may take
  // a little longer to end.
  EXPECT_FALSE(app_server_status().connected);
  // Polls up to a limit instead of sleeping for a fixed time: a quick exit ends the test early,
  // and a server that stays alive makes it fail, not hang.
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (process_alive(*pid, *start_time) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(10ms);
  EXPECT_FALSE(process_alive(*pid, *start_time));
  ::testing::internal::GetCapturedStderr();
}

}  // namespace
