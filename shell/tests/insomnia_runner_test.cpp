// The Auto Mode runner controller against the fake runner as a real process, and its run files.
#include "risk/insomnia_runner.hpp"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "auth/profiles.hpp"
#include "auth/sign_in.hpp"
#include "agent/app_server.hpp"
#include "platform/child_process.hpp"
#include "support/state_db_fixture.hpp"

// POSIX leaves this declaration to the program. It is passed to posix_spawnp so that the sleep
// process gets this process's environment.
extern char** environ;

namespace orbeline {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing::read_text;
using testing::write_text;

const std::filesystem::path kFakeRunner = std::filesystem::path(ORBELINE_FAKES_DIR) / "runner.mjs";
// Goes in through the overridden auth configuration and is expected back in the runner's
// environment.
constexpr const char* kApiBase = "http://127.0.0.1:9/api";

template <class F>
bool within_a_minute(F condition) {
  // The steady clock keeps the limit independent of changes to the system time. The condition is
  // tested before the deadline, so a true condition returns at once and the full minute is spent
  // only on a failure.
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

// Ended: no such process, another process under the pid, or a zombie. The grandchild's reaper is
// whatever adopts it, so a zombie grandchild counts as ended.
bool ended(pid_t pid, std::uint64_t start_time) {
  const auto stat = read_proc_stat(pid);
  return !stat || stat->start_time != start_time || stat->state == 'Z';
}
// No trace at all: the runner was reaped by its parent, this process.
bool reaped(pid_t pid, std::uint64_t start_time) {
  const auto stat = read_proc_stat(pid);
  return !stat || stat->start_time != start_time;
}

// A pid can be given to a new process once the old one is gone, so a process is identified by its
// pid together with its start time.
struct Proc {
  pid_t pid;
  std::uint64_t start_time;
};

// Runs the controller against a fake runner that is a real child process. A test writes a
// scenario, starts a run through the page's command, reads the pids and arguments from the
// runner's record.json, then watches the processes and the run files. What the processes do is not
// in step with the test, so such checks poll with within_a_minute. Each started id is remembered
// for TearDown.
class InsomniaRunnerTest : public testing::StateDbTest {
 protected:
  void SetUp() override {
    StateDbTest::SetUp();
    override_insomnia_binary_var_for_tests(kFakeRunner.string());
    // The path of the scenario file reaches the runner through its environment, so a test must
    // write its scenario before it calls start.
    override_insomnia_env_for_tests({"FAKE_RUNNER_SCENARIO=" + (work_.path() / "scenario.json").string()});
    override_auth_config_for_tests(AuthConfig{"https://auth.test", "client", kApiBase, "https://site"});
    // An empty scenario is the default, so the file exists even when a test sets none.
    scenario(json::object());
  }
  void TearDown() override {
    // Runners are stopped while the overrides still hold, so a test that failed halfway leaves
    // none running. The result is dropped because many of these runs have ended already.
    for (const auto& id : started_) (void)insomnia_stop(id);
    override_insomnia_binary_var_for_tests(std::nullopt);
    override_insomnia_env_for_tests({});
    override_auth_config_for_tests(std::nullopt);
    StateDbTest::TearDown();
  }
  void scenario(const json& s) { write_text(work_.path() / "scenario.json", s.dump()); }

  std::string start(const json& payload = json::object()) {
    auto answer = call("insomnia_start", payload);
    EXPECT_TRUE(answer.ok) << answer.json;
    const auto id = json::parse(answer.json).get<std::string>();
    started_.push_back(id);
    return id;
  }
  std::filesystem::path dir(const std::string& id) const { return home.root() / "insomnia" / "runs" / id; }
  // The file appears only after the runner process has come up, so a record in hand also means
  // that the runner started. On a timeout the run's log is shown, as it holds the runner's
  // standard error.
  json record(const std::string& id) {
    const auto file = dir(id) / "record.json";
    EXPECT_TRUE(within_a_minute([&] { return std::filesystem::exists(file); })) << read_text(dir(id) / "insomnia.log");
    return json::parse(read_text(file));
  }
  static Proc proc(const json& pid) {
    const auto p = pid.get<pid_t>();
    // A process that is already gone gets 0, which ended and reaped both report as gone.
    return {p, process_start_time(p).value_or(0)};
  }
  static json status(const std::string& id) {
    auto answer = call("insomnia_status", {{"runId", id}});
    EXPECT_TRUE(answer.ok) << answer.json;
    return json::parse(answer.json);
  }

  testing::TempDir work_;
  std::vector<std::string> started_;
};

TEST_F(InsomniaRunnerTest, PassesTheRunnerItsArguments) {
  // The run id is known only after the start, so the expected arguments are put together from
  // three pieces around "--run-id" and "--bin". The comparison is exact, order included.
  struct Case {
    const char* name;
    json payload;
    const char* config;  // config.toml
    std::vector<std::string> before_run_id;
    std::vector<std::string> after_run_id;  // before "--bin"
    std::vector<std::string> after_bin;
  };
  // Without arguments the runner gets 500 ticks, test mode and binance. Amounts are written
  // without a needless fraction, 1100 and not 1100.0. originSessionId adds no argument; it is
  // stored in a file of the run instead.
  const Case cases[] = {
      {"no arguments", json::object(), "",
       {"--max-ticks", "500", "--cash-mode", "test", "--exchange", "binance"}, {}, {"--watch-stdin"}},
      {"every argument",
       {{"targetEquity", 1200.25}, {"targetPct", 12}, {"timeLimit", "2h"}, {"maxIterations", 7},
        {"operatorContext", "be careful"}, {"exchange", "kraken"}, {"cashMode", "live"}, {"originSessionId", "sess-1"},
        {"maxLossUsd", 50}, {"maxExposureUsd", 500.5}, {"maxSingleTradeUsd", 25}},
       "",
       {"--target-equity", "1200.25", "--target-pct", "12", "--time-limit", "2h", "--max-ticks", "7",
        "--operator-context", "be careful", "--cash-mode", "live", "--exchange", "kraken"},
       {"--max-loss", "50", "--max-exposure", "500.5", "--max-single-trade", "25"},
       {"--watch-stdin"}},
      {"1100 and 0.5", {{"targetEquity", 1100}, {"targetPct", 0.5}}, "",
       {"--target-equity", "1100", "--target-pct", "0.5", "--max-ticks", "500", "--cash-mode", "test", "--exchange",
        "binance"},
       {}, {"--watch-stdin"}},
      {"model and provider from config.toml", json::object(),
       "[trading]\nmodel = \"gpt-x\"\nmodel_provider = \"orbeline-gateway\"\n",
       {"--max-ticks", "500", "--cash-mode", "test", "--exchange", "binance"}, {},
       {"--model", "gpt-x", "--model-provider", "orbeline-gateway", "--watch-stdin"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Written for every case, also when empty, so the model of one case cannot reach the next.
    config(c.config);
    const auto id = start(c.payload);
    std::vector<std::string> expected = c.before_run_id;
    expected.insert(expected.end(), {"--run-id", id});
    expected.insert(expected.end(), c.after_run_id.begin(), c.after_run_id.end());
    expected.insert(expected.end(), {"--bin", app_server_binary().string()});
    expected.insert(expected.end(), c.after_bin.begin(), c.after_bin.end());
    EXPECT_EQ(record(id)["argv"].get<std::vector<std::string>>(), expected);
    ASSERT_TRUE(call("insomnia_stop", {{"runId", id}}).ok);
  }
  // Default formatting would give an exponent for a number this large; an argument must be plain
  // digits.
  EXPECT_EQ(plain_number(1e21), "1000000000000000000000");
  EXPECT_EQ(plain_number(0.0001), "0.0001");
}

TEST_F(InsomniaRunnerTest, StartsTheRunnerWithItsEnvironmentAndFiles) {
  const auto profile = home.root() / "profiles" / "p1";
  // The profile has to be active before the start, because the runner receives it in its
  // environment at that moment.
  set_active_profile(profile);
  const auto id = start({{"originSessionId", "sess-42"}});
  EXPECT_TRUE(is_valid_run_id(id)) << id;
  // In the 8-4-4-4-12 layout the version digit follows 8 + 1 + 4 + 1 = 14 characters, which makes
  // its index 14.
  EXPECT_EQ(id[14], '4');  // version 4
  const auto rec = record(id);
  EXPECT_EQ(rec["env"]["VORN_API_BASE"], kApiBase);
  EXPECT_EQ(rec["env"]["ORBELINE_PROFILE"], profile.string());
  // Its own process group, led by itself.
  EXPECT_EQ(rec["pgid"], rec["pid"]);
  EXPECT_EQ(read_text(dir(id) / "origin_session_id.txt"), "sess-42");
  // The file holds the bare number, without a line end.
  EXPECT_EQ(read_text(dir(id) / "runner.pid"), std::to_string(rec["pid"].get<int>()));
  EXPECT_TRUE(std::filesystem::is_directory(dir(id) / "inbox"));
  // Standard error goes to the run's log.
  EXPECT_TRUE(within_a_minute([&] { return read_text(dir(id) / "insomnia.log").find("started run " + id) != std::string::npos; }));
  // Before session.json exists the status is null, and reading tick_count from that as a number
  // would throw.
  EXPECT_TRUE(within_a_minute([&] { return status(id)["tick_count"].get<int>() >= 1; }));  // session.json comes first
  EXPECT_EQ(status(id)["stopped"], false);
}

TEST_F(InsomniaRunnerTest, StopEndsTheRunnerAndItsGroup) {
  scenario({{"ignoreStop", true}});  // it would not end by itself: only the group kill ends it
  const auto id = start();
  const auto rec = record(id);
  // Start times can be read only while the processes live, so both are taken before the stop.
  const auto runner = proc(rec["pid"]);
  const auto grandchild = proc(rec["grandchildPid"]);
  // Both must be alive first, or the checks after the stop would pass without proving anything.
  ASSERT_FALSE(ended(runner.pid, runner.start_time));
  ASSERT_FALSE(ended(grandchild.pid, grandchild.start_time));

  auto stopped = call("insomnia_stop", {{"runId", id}});
  ASSERT_TRUE(stopped.ok) << stopped.json;
  EXPECT_EQ(stopped.json, "null");
  // The request to halt is written as well, even though this runner ignores it and has to be
  // killed.
  EXPECT_EQ(read_text(dir(id) / "inbox" / "STOP.txt"), "halt");
  EXPECT_FALSE(std::filesystem::exists(dir(id) / "runner.pid"));
  // The runner is a child of this process and must be reaped, so a zombie does not pass here. For
  // the grandchild it does.
  EXPECT_TRUE(within_a_minute([&] { return reaped(runner.pid, runner.start_time); }));
  EXPECT_TRUE(within_a_minute([&] { return ended(grandchild.pid, grandchild.start_time); }));
  EXPECT_EQ(status(id)["stopped"], true);
  // A second stop of a run whose runner is gone still succeeds.
  EXPECT_TRUE(call("insomnia_stop", {{"runId", id}}).ok);
}

TEST_F(InsomniaRunnerTest, ALineTheRunnerIsStillWritingIsLeftForALaterCall) {
  scenario({{"halfTick", true}, {"tickMs", 10}});
  const auto id = start();
  // Waits until the file ends in the middle of its second tick. From then on the complete first
  // tick must come back alone, and the half line must neither fail the call nor appear in its
  // answer.
  ASSERT_TRUE(within_a_minute([&] { return read_text(dir(id) / "ticks.jsonl").ends_with("\"narr"); }));
  auto answer = call("insomnia_local_ticks", {{"runId", id}, {"after", 0}});
  ASSERT_TRUE(answer.ok) << answer.json;
  const auto ticks = json::parse(answer.json);
  ASSERT_EQ(ticks.size(), 1u) << answer.json;
  EXPECT_EQ(ticks[0]["tickN"], 1);
  EXPECT_EQ(ticks[0]["toolCalls"], json::array({"get_price"}));
}

TEST_F(InsomniaRunnerTest, AProcessThatMerelyHasTheRecordedPidIsNeverSignalled) {
  // The argument list takes pointers to writable characters, so the words are arrays and not
  // literals.
  char sleep_name[] = "sleep", forever[] = "1000";
  char* argv[] = {sleep_name, forever, nullptr};
  pid_t sleeper = -1;
  ASSERT_EQ(::posix_spawnp(&sleeper, "sleep", nullptr, nullptr, argv, environ), 0);
  const auto sleeper_start = process_start_time(sleeper).value_or(0);

  struct Case {
    const char* name;
    std::optional<std::string> start_file;  // runner.start beside runner.pid
  };
  // Both cases name a living pid that cannot be proved to be the runner: one has no start time,
  // the other is off by one.
  const Case cases[] = {{"no start time", std::nullopt}, {"another start time", std::to_string(sleeper_start + 1)}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto id = new_run_id();
    // status removes runner.pid once it finds no runner behind it, so the files are planted again
    // before the stop is tried.
    auto plant = [&] {
      write_text(dir(id) / "runner.pid", std::to_string(sleeper));
      if (c.start_file) write_text(dir(id) / "runner.start", *c.start_file);
    };
    plant();
    // The session claims a running tick and no stop. The status must overrule both, because no
    // runner stands behind the pid.
    write_text(dir(id) / "session.json", R"({"stopped": false, "tick_running": true})");
    const auto reported = status(id);
    EXPECT_EQ(reported["stopped"], true);
    EXPECT_EQ(reported["tick_running"], false);
    EXPECT_FALSE(std::filesystem::exists(dir(id) / "runner.pid"));
    plant();
    ASSERT_TRUE(call("insomnia_stop", {{"runId", id}}).ok);
    // The sleeper is an unreaped child, so a kill would leave a zombie, which ended counts as
    // ended.
    EXPECT_FALSE(ended(sleeper, sleeper_start));
  }
  ::kill(sleeper, SIGKILL);
  ::waitpid(sleeper, nullptr, 0);
}

TEST_F(InsomniaRunnerTest, ARunnerKilledFromOutsideIsStoppedAndReaped) {
  scenario({{"ignoreStop", true}});
  const auto id = start();
  const auto rec = record(id);
  const auto runner = proc(rec["pid"]);
  const auto grandchild = proc(rec["grandchildPid"]);
  // Only the runner's own pid is hit, not its group, so the grandchild survives this signal.
  ASSERT_EQ(::kill(runner.pid, SIGKILL), 0);
  // No command is called before this wait, so the runner has to be reaped without a stop or a
  // status request.
  EXPECT_TRUE(within_a_minute([&] { return reaped(runner.pid, runner.start_time); }));
  EXPECT_EQ(status(id)["stopped"], true);
  EXPECT_FALSE(std::filesystem::exists(dir(id) / "runner.pid"));
  // What it left in its group ends with it.
  EXPECT_TRUE(within_a_minute([&] { return ended(grandchild.pid, grandchild.start_time); }));
  // Cleans up after a failed expectation. The start time is checked again so that a new process
  // under the same pid is not killed.
  if (!ended(grandchild.pid, grandchild.start_time)) ::kill(grandchild.pid, SIGKILL);
}

TEST_F(InsomniaRunnerTest, ClosingOneRunnersInputEndsOnlyThatRunner) {
  const auto a = start();
  const auto b = start();
  const auto runner_a = proc(record(a)["pid"]);
  const auto runner_b = proc(record(b)["pid"]);
  // Input reads as closed only when no process holds its write end. This therefore also needs b,
  // started later, not to have inherited the end that belongs to a.
  close_runner_input(a);
  EXPECT_TRUE(within_a_minute([&] { return std::filesystem::exists(dir(a) / "ended.json"); }));
  EXPECT_EQ(json::parse(read_text(dir(a) / "ended.json"))["reason"], "stdin closed");
  EXPECT_TRUE(within_a_minute([&] { return reaped(runner_a.pid, runner_a.start_time); }));
  // The second runner must outlive the whole end of the first, which has been reaped by now.
  EXPECT_FALSE(ended(runner_b.pid, runner_b.start_time));
  EXPECT_FALSE(std::filesystem::exists(dir(b) / "ended.json"));
}

TEST_F(InsomniaRunnerTest, NeverLooksForTheRunnerOnThePath) {
  // A runner named like the real one, in a folder on the runner's own search path: never started.
  write_text(work_.path() / "bin" / "orbeline-insomnia", "#!/bin/sh\ntouch '" + (work_.path() / "ran").string() + "'\n");
  std::filesystem::permissions(work_.path() / "bin" / "orbeline-insomnia", std::filesystem::perms::owner_all);
  override_insomnia_env_for_tests({"PATH=" + (work_.path() / "bin").string()});
  const auto sibling = executable_dir() / "orbeline-insomnia";
  // With a file here the calls below would start it instead of failing.
  ASSERT_FALSE(std::filesystem::exists(sibling));
  // An empty value and a path to a missing file both lead to the runner beside the executable,
  // which the error text then names.
  for (const std::string value : {std::string(), (work_.path() / "missing").string()}) {
    SCOPED_TRACE(value);
    override_insomnia_binary_var_for_tests(value);
    EXPECT_EQ(insomnia_binary(), sibling);
    auto answer = call("insomnia_start");
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(json::parse(answer.json), "failed to spawn insomnia: No such file or directory (tried " + sibling.string() + ")");
  }
  EXPECT_FALSE(std::filesystem::exists(work_.path() / "ran"));
  // What the failed start made stays: the run directory with its inbox and log.
  std::size_t runs = 0;
  for (const auto& run : std::filesystem::directory_iterator(home.root() / "insomnia" / "runs")) {
    ++runs;
    EXPECT_TRUE(std::filesystem::is_directory(run.path() / "inbox"));
    EXPECT_TRUE(std::filesystem::exists(run.path() / "insomnia.log"));
  }
  // Two starts were tried, and each made a directory under an id of its own.
  EXPECT_EQ(runs, 2u);
}

TEST_F(InsomniaRunnerTest, RunIdsThatAreNotTheShellsOwnAreRefusedBeforeAnyFileIsTouched) {
  const std::string valid = new_run_id();
  std::string upper = valid;
  for (auto& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  // Besides the path climbs, the list has the empty id, upper case, one character too few, one too
  // many, a slash in the last place, and 36 hyphens, which have the right length but no digits.
  const std::string bad[] = {"../x", "", upper, valid.substr(1), valid + "0", "../../../../../../tmp/x/aaaa-bbbb-cccc",
                             valid.substr(0, 35) + "/", std::string(36, '-')};
  const std::pair<const char*, json> commands[] = {
      {"insomnia_stop", json::object()},
      {"insomnia_status", json::object()},
      {"insomnia_inbox_send", {{"message", "hi"}}},
      {"insomnia_local_ticks", {{"after", 0}}},
      {"insomnia_log_size", json::object()},
      {"insomnia_read_log", {{"offset", 0}}},
  };
  for (const auto& id : bad) {
    SCOPED_TRACE(id);
    EXPECT_FALSE(is_valid_run_id(id));
    for (const auto& [name, args] : commands) {
      json payload = args;
      // The id is added to otherwise valid arguments, so the refusal can come only from the id.
      payload["runId"] = id;
      auto answer = call(name, payload);
      EXPECT_FALSE(answer.ok) << name;
      EXPECT_EQ(answer.json, "\"invalid run id\"") << name;
    }
  }
  // Checked before the valid id is used, so it speaks for the refused calls and for new_run_id,
  // which creates no directory.
  EXPECT_FALSE(std::filesystem::exists(home.root() / "insomnia"));
  EXPECT_TRUE(is_valid_run_id(valid));
  EXPECT_EQ(status(valid), json());  // a lower-case id is taken: no session yet
}

TEST_F(InsomniaRunnerTest, StatusReadsTheSessionFile) {
  const auto id = new_run_id();
  struct Case {
    const char* name;
    const char* session;
    json expected;
  };
  // What a file without usable fields yields. No runner exists for this run, so tick_running stays
  // false even in the case whose file says true.
  const json defaults = {{"tick_count", 0},   {"start_equity_usd", nullptr}, {"last_equity_usd", nullptr},
                         {"cash_mode", "test"}, {"goal_description", ""},    {"started_at_unix_secs", 0},
                         {"tick_running", false}, {"stopped", true},         {"stop_reason", nullptr}};
  // Lays the given fields over the defaults, so a case names only what differs.
  auto with = [&](json changes) {
    json out = defaults;
    out.update(changes);
    return out;
  };
  // A field of the wrong kind falls back alone and does not fail the call. A tick_count of -1
  // becomes 0, but a started_at_unix_secs of -5 is kept, since that field may be negative.
  const Case cases[] = {
      {"every field",
       R"({"tick_count":4,"start_equity_usd":1000,"last_equity_usd":1012.5,"cash_mode":"live","goal_description":"g",
           "started_at_unix_secs":-5,"tick_running":true,"stopped":true,"stop_reason":"done"})",
       with({{"tick_count", 4}, {"start_equity_usd", 1000}, {"last_equity_usd", 1012.5}, {"cash_mode", "live"},
             {"goal_description", "g"}, {"started_at_unix_secs", -5}, {"stop_reason", "done"}})},
      {"wrong kinds give the defaults",
       R"({"tick_count":-1,"start_equity_usd":"1","cash_mode":3,"started_at_unix_secs":1.5,"tick_running":"yes",
           "stopped":true,"stop_reason":7})",
       defaults},
      {"not an object", "[1]", defaults},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_text(dir(id) / "session.json", c.session);
    EXPECT_EQ(status(id), c.expected);
  }
  // Unknown to every table and file and not stopped: the stale session is removed.
  write_text(dir(id) / "session.json", R"({"stopped": false})");
  EXPECT_EQ(status(id)["stopped"], true);
  EXPECT_FALSE(std::filesystem::exists(dir(id) / "session.json"));
  // With the stale file gone the run has no session, and the status is null.
  EXPECT_EQ(status(id), json());

  // Three texts that fail to parse: broken syntax, a number too large for a double, and arrays
  // nested 100,000 deep. The last must come back as an error although its brackets match. Valid
  // JSON that is no object, such as "[1]" above, gives the defaults instead.
  for (const std::string& text : {std::string("{not json"), std::string(R"({"tick_count": 3, "last_equity_usd": 1e999})"),
                                 std::string(100'000, '[') + std::string(100'000, ']')}) {
    write_text(dir(id) / "session.json", text);
    auto answer = call("insomnia_status", {{"runId", id}});
    // The last text has 200,000 characters, so only its start is printed.
    EXPECT_FALSE(answer.ok) << text.substr(0, 40);
    EXPECT_THAT(json::parse(answer.json).get<std::string>(), ::testing::StartsWith("parse session.json: "));
  }
}

TEST_F(InsomniaRunnerTest, ReadsTheRecordedPid) {
  const auto id = new_run_id();
  // Surrounding white space and one leading plus sign are accepted, but a sign alone, a minus or
  // trailing letters are not. The range ends at 4294967295, the largest 32-bit value; one more
  // gives no pid rather than wrapping to 0.
  const std::pair<const char*, std::optional<std::uint32_t>> cases[] = {
      {"  4242 \n", 4242}, {"+7", 7}, {"-1", std::nullopt}, {"+", std::nullopt}, {"12a", std::nullopt},
      {"4294967295", 4294967295u}, {"4294967296", std::nullopt}, {"", std::nullopt},
  };
  for (const auto& [text, expected] : cases) {
    SCOPED_TRACE(text);
    write_text(dir(id) / "runner.pid", text);
    EXPECT_EQ(read_runner_pid(id), expected);
  }
  // A missing file reads the same as an empty one: no pid and no error.
  remove_runner_pid(id);
  EXPECT_EQ(read_runner_pid(id), std::nullopt);
}

}  // namespace
}  // namespace orbeline
