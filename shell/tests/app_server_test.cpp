// The agent server process against the fake agent server (real processes and pipes), and the
// gateway provider entry on real files.
#include "agent/app_server.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <fstream>
#include <future>
#include <regex>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "agent/gateway_provider.hpp"
#include "agent/trading_config.hpp"
#include "agent/toml_writer.hpp"
#include "auth/profiles.hpp"
#include "auth/session_store.hpp"
#include "auth/sign_in.hpp"
#include "platform/child_process.hpp"
#include "risk/god_mode.hpp"
#include "store/equity.hpp"
#include "support/temp_home.hpp"

namespace orbeline {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;

const std::filesystem::path kFakeLauncher = std::filesystem::path(ORBELINE_FAKES_DIR) / "bin" / "orbeline";
// The port is left open because the child is told to listen on port 0 and the system picks a free
// one.
const std::regex kLoopbackUrl(R"(ws://127\.0\.0\.1:\d+)");

// Reads the bytes unchanged. A file that cannot be opened gives an empty string rather than an
// error, so callers that need the file must notice that themselves.
std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Gone: no such process, a different process under the pid, or a zombie waiting for its reaper.
bool gone(pid_t pid, std::uint64_t start_time) {
  // The start time is compared along with the pid, since the system reuses pids and a new process
  // could otherwise pass for the old one.
  if (!process_alive(pid, start_time)) return true;
  const auto stat = read_file("/proc/" + std::to_string(pid) + "/stat");
  // In /proc stat the state letter follows the command name in parentheses, and Z marks a zombie.
  // If the process disappears between the two checks, the text is empty and the answer is false
  // for that call; a polling caller gets true on its next round.
  return stat.find(") Z ") != std::string::npos;
}

// Polls every 5 ms for up to 30 seconds and returns as soon as the condition holds. The condition
// is tested before the clock, so one that already holds costs no wait. The steady clock keeps the
// limit unaffected by changes to the system time.
template <class F>
bool eventually(F condition) {
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

// Points the process-wide app server settings at the fake launcher and at files in a temporary
// directory, one telling the fake how to behave and one in which it records how it was started.
// Since those settings outlive a test, TearDown has to put every one of them back.
class AppServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    override_app_server_binary_for_tests(kFakeLauncher);
    override_app_server_deadline_for_tests(120s);  // the wait ends with the announcement, on a loaded machine too
    // These variables go into the child's environment and are its only link to this fixture's
    // files.
    override_app_server_env_for_tests({"FAKE_AGENT_SCENARIO=" + (work_.path() / "scenario.json").string(),
                                       "FAKE_AGENT_RECORD=" + (work_.path() / "record.json").string()});
    override_auth_config_for_tests(AuthConfig{"https://auth.test", "client", "http://127.0.0.1:9/api//", "https://site"});
    // The plain scenario has to exist before any start; tests that need other behaviour overwrite
    // it.
    scenario(nlohmann::json::object());
  }
  void TearDown() override {
    // Stopping comes first, while the overrides still apply and the temporary directories,
    // destroyed after TearDown, still exist.
    stop_app_server();
    override_app_server_binary_for_tests(std::nullopt);
    override_app_server_env_for_tests({});
    override_app_server_deadline_for_tests(std::nullopt);
    override_auth_config_for_tests(std::nullopt);
    reset_profile_slot_for_tests();
    god_mode_token_slot().clear();
  }
  // Call this before start_app_server, as it does not restart a child that is already running.
  void scenario(const nlohmann::json& s) { testing::write_text(work_.path() / "scenario.json", s.dump()); }
  // Throws when the child has written no record, because an empty text is not valid JSON. Use it
  // after a successful start, or check first that the file exists.
  nlohmann::json record() { return nlohmann::json::parse(read_file(work_.path() / "record.json")); }

  testing::TempHome home_;
  testing::TempDir work_;
};

TEST_F(AppServerTest, ReadsTheAnnouncedAddress) {
  struct Case {
    const char* name;
    const char* scenario;
  };
  const Case cases[] = {
      {"coloured, before a comma", "{}"},
      {"in parentheses", R"({"announce": "parens"})"},
      {"before a comma and more words", R"({"announce": "comma"})"},
      {"a second address line changes nothing", R"({"announce": "twice"})"},
      {"a non-loopback address is passed over", R"({"nonLoopbackFirst": true})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    scenario(nlohmann::json::parse(c.scenario));
    auto started = start_app_server();
    ASSERT_TRUE(started) << started.error();
    ASSERT_TRUE(started->url);
    // The whole string must match, so a colour code, bracket or comma left on the address fails
    // here.
    EXPECT_TRUE(std::regex_match(*started->url, kLoopbackUrl)) << *started->url;
    // This address would satisfy the loopback pattern above, so it has to be ruled out separately.
    EXPECT_NE(*started->url, "ws://127.0.0.1:1");
    EXPECT_EQ(started->note, "started on " + *started->url);
    EXPECT_EQ(app_server_status(), (AppServerStatus{true, started->url, "running on " + *started->url}));
    // Needed in each round: with a child still recorded, the next start would answer "already
    // running" and the new scenario would go untested.
    stop_app_server();
    EXPECT_EQ(app_server_status(), (AppServerStatus{false, std::nullopt, "not started — call start_app_server"}));
  }
}

// Each failure must name its cause and leave no child behind. The two silent children really run
// into their 1500 ms limit, while the one that exits gets 120 s, so that its error can only come
// from the closed pipe and not from the clock.
TEST_F(AppServerTest, FailedStartsLeaveNothingRunning) {
  struct Case {
    const char* scenario;
    std::chrono::milliseconds deadline;  // long where the outcome must not depend on the machine's speed
    const char* error;
  };
  const Case cases[] = {
      {R"({"exitAtOnce": true})", 120s, "stderr closed before announcing URL"},
      {R"({"announce": "none"})", 1500ms, "timed out waiting for app-server to bind a port"},
      {R"({"announce": "none", "nonLoopbackFirst": true})", 1500ms, "timed out waiting for app-server to bind a port"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.scenario);
    override_app_server_deadline_for_tests(c.deadline);
    // Without this, a child ended before it wrote its record would be judged by the pid of the
    // previous case.
    std::filesystem::remove(work_.path() / "record.json");
    scenario(nlohmann::json::parse(c.scenario));
    auto started = start_app_server();
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error(), c.error);
    EXPECT_FALSE(app_server_status().connected);
    if (std::filesystem::exists(work_.path() / "record.json")) {
      const pid_t pid = record()["pid"];
      // Signal 0 delivers nothing and only asks whether the pid exists. It still succeeds for a
      // zombie, so a failure shows that the child was reaped as well as ended.
      EXPECT_NE(::kill(pid, 0), 0) << "the silent child was ended and reaped";
    }
  }
  // A launcher that cannot be run fails at the spawn, with the path and the system's error text in
  // the message.
  override_app_server_binary_for_tests(work_.path() / "missing");
  auto started = start_app_server();
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error(), "failed to spawn " + (work_.path() / "missing").string() + ": No such file or directory");
}

TEST_F(AppServerTest, StartsTheChildAsSpecified) {
  StoredSession session{.access_token = "tok-1", .id_token = "id", .email = "a@b.test"};
  ASSERT_TRUE(keyring_save(session));
  const auto profile = home_.root() / "profiles" / "p1";
  set_active_profile(profile);
  // The quotes, the comma and the equals sign would break an unquoted -c argument. The value has
  // to arrive as a TOML string with its inner quotes escaped and be read back unchanged in the
  // config check below.
  ASSERT_TRUE(set_model("a\"b\" , x=\"y"));
  // A descriptor of this process opened without close-on-exec must not reach the child.
  const auto marker = work_.path() / "marker";
  testing::write_text(marker, "x");
  // It stays open until the start has returned; closed any earlier, it could not leak and the
  // check would prove nothing.
  const int leaky = ::open(marker.c_str(), O_RDONLY);
  ASSERT_GE(leaky, 0);

  auto started = start_app_server();
  ::close(leaky);
  ASSERT_TRUE(started) << started.error();
  const auto r = record();
  EXPECT_EQ(r["argv"], nlohmann::json({"app-server", "--listen", "ws://127.0.0.1:0", "-c", R"(model="a\"b\" , x=\"y")", "-c",
                                       R"(model_provider="orbeline-gateway")"}));
  EXPECT_EQ(r["config"], nlohmann::json({{"model", "a\"b\" , x=\"y"}, {"model_provider", "orbeline-gateway"}}));
  EXPECT_EQ(r["cwd"], home_.root().string());
  EXPECT_EQ(r["env"]["ORBELINE_PROFILE"], profile.string());
  EXPECT_EQ(r["env"][std::string(kAppServerLogFilterVar)], kAppServerLogFilter);
  // The child leads its own process group, which lets a stop reach the processes it has started as
  // well.
  EXPECT_EQ(r["pgid"], r["pid"]);
  EXPECT_EQ(r["fds"]["0"], "/dev/null");
  EXPECT_EQ(r["fds"]["1"], "/dev/null");
  // The address is announced on stderr, so that is the one standard stream connected to a pipe.
  EXPECT_THAT(r["fds"]["2"].get<std::string>(), ::testing::StartsWith("pipe:"));
  for (const auto& [fd, target] : r["fds"].items()) EXPECT_NE(target, marker.string()) << "descriptor " << fd;
  EXPECT_EQ(r["token"], "tok-1");

  // A start while one is recorded writes neither the token nor config.toml.
  write_gateway_token("changed");
  const auto config_before = read_file(home_.root() / "config.toml");
  // A harmless marker text: any rewrite by the second start would replace or extend it. The
  // content written by the first start was read just before and is checked at the end.
  testing::write_text(home_.root() / "config.toml", "# kept\n");
  auto again = start_app_server();
  ASSERT_TRUE(again);
  EXPECT_EQ(again->note, "already running on " + *started->url);
  EXPECT_EQ(read_file(home_.root() / "config.toml"), "# kept\n");
  EXPECT_EQ(read_file(gateway_token_path()), "changed");
  EXPECT_THAT(config_before, HasSubstr("[model_providers.orbeline-gateway.auth]"));
}

// Covers both ways of ending. A child that ignores SIGTERM needs SIGKILL, which a process cannot
// ignore, and the grandchild must go in either case.
TEST_F(AppServerTest, StopEndsTheChildAndItsGroup) {
  for (const bool ignore_sigterm : {false, true}) {
    SCOPED_TRACE(ignore_sigterm ? "the child ignores SIGTERM" : "the child ends on SIGTERM");
    scenario(nlohmann::json{{"grandchild", true}, {"ignoreSigterm", ignore_sigterm}});
    auto started = start_app_server();
    ASSERT_TRUE(started) << started.error();
    const auto r = record();
    const pid_t pid = r["pid"], grandchild = r["grandchildPid"];
    // Read while both processes run, because the start time can no longer be looked up once they
    // are gone.
    const auto pid_start = process_start_time(pid), grandchild_start = process_start_time(grandchild);
    ASSERT_TRUE(pid_start && grandchild_start);
    stop_app_server();
    // The child is checked at once, as stop_app_server has to have finished with it on return. The
    // grandchild is not this process's own child, so its end is polled for.
    EXPECT_TRUE(gone(pid, *pid_start));
    EXPECT_TRUE(eventually([&] { return gone(grandchild, *grandchild_start); }));
    EXPECT_FALSE(app_server_status().connected);
  }
  stop_app_server();  // nothing recorded: nothing happens
  EXPECT_EQ(app_server_status().note, "not started — call start_app_server");
}

TEST_F(AppServerTest, AChildThatEndedIsNoLongerReported) {
  auto started = start_app_server();
  ASSERT_TRUE(started) << started.error();
  const pid_t pid = record()["pid"];
  // Ends the child behind the server's back, without stop_app_server. The status has to notice by
  // itself, hence the polling on the next line.
  ASSERT_EQ(::kill(pid, SIGKILL), 0);
  EXPECT_TRUE(eventually([] { return !app_server_status().connected; }));
  EXPECT_EQ(app_server_status().note, "not started — call start_app_server");
  // The dead child's record must not block a new start, so the note has to say "started on" and
  // not "already running on".
  auto restarted = start_app_server();
  ASSERT_TRUE(restarted) << restarted.error();
  EXPECT_THAT(restarted->note, ::testing::StartsWith("started on "));
}

TEST_F(AppServerTest, AChildThatAnnouncesAndExitsAtOnceIsNeverLeftRecorded) {
  scenario(nlohmann::json{{"exitAfterAnnounce", true}});
  // Reading the announcement races with noticing the exit, and a single round would show just one
  // of the possible orders, so the start is repeated 40 times.
  for (int i = 0; i < 40; ++i) {
    SCOPED_TRACE(i);
    auto started = start_app_server();
    ASSERT_TRUE(started) << started.error();
    EXPECT_THAT(started->note, ::testing::StartsWith("started on "));
    // An ASSERT, since a record left over from this round would turn the next start into "already
    // running".
    ASSERT_TRUE(eventually([] { return !app_server_status().connected; }));
  }
}

// Nobody calls stop here: the child's own exit must be enough to end the grandchild in its group.
TEST_F(AppServerTest, AChildThatEndsOnItsOwnTakesItsGroupAlong) {
  scenario(nlohmann::json{{"grandchild", true}, {"exitAfterAnnounce", true}});
  auto started = start_app_server();
  ASSERT_TRUE(started) << started.error();
  const auto r = record();
  const pid_t grandchild = r["grandchildPid"];
  const auto grandchild_start = process_start_time(grandchild);
  ASSERT_TRUE(grandchild_start);
  EXPECT_TRUE(eventually([&] { return !app_server_status().connected; }));
  EXPECT_TRUE(eventually([&] { return gone(grandchild, *grandchild_start); }));
}

// Switches the token off between the spawn and the announcement. The start must then drop the
// child that holds the old token and report a second one without it.
TEST_F(AppServerTest, AChildStartedWithATokenSwitchedOffMeanwhileIsNotKept) {
  const auto go = work_.path() / "announce";
  scenario(nlohmann::json{{"announceWhen", go.string()}});
  // The token is a time in Unix seconds, ten minutes ahead: 1700000000000 ms gives 1700000600.
  const auto token = std::to_string(unix_now_ms() / 1000 + 600);
  god_mode_token_slot().set(token);
  // Runs on another thread because start_app_server returns only after the announcement, which the
  // scenario holds back until the file at go exists.
  auto start = std::async(std::launch::async, start_app_server);
  // The child runs with the token in its environment and has not announced yet.
  ASSERT_TRUE(eventually([&] { return std::filesystem::exists(go.string() + ".waiting"); }));
  const pid_t first = record()["pid"];
  // value() with a default turns a missing variable into a failed comparison instead of an
  // exception.
  EXPECT_EQ(record()["env"].value(std::string(kGodModeTokenVar), ""), token);
  ASSERT_TRUE(risk_deactivate_god_mode());
  // Written only after the switch-off, so the first announcement is certain to come too late. The
  // file then stays, and the second child has nothing to wait for.
  testing::write_text(go, "");
  auto started = start.get();
  ASSERT_TRUE(started) << started.error();
  EXPECT_THAT(started->note, ::testing::StartsWith("started on "));
  const auto r = record();
  EXPECT_NE(r["pid"], first);
  EXPECT_FALSE(r["env"].contains(std::string(kGodModeTokenVar)));
  // The recorded pid must be the second child's, or a later stop would miss the process that is
  // running.
  EXPECT_EQ(app_server_pid_for_tests(), r["pid"].get<int>());
}

TEST(GodModeToken, TheInheritedTokenLeavesTheProcessEnvironmentForTheSlot) {
  const std::string name(kGodModeTokenVar);
  // The slot is shared by the whole process, so it is reset before the test and again after it.
  god_mode_token_slot().reset_for_tests();
  ::setenv(name.c_str(), "1900000000", 1);
  take_god_mode_token_from_environment();
  // Removed from the environment, the token cannot be inherited by children started later; from
  // here on the slot is its only holder.
  EXPECT_EQ(std::getenv(name.c_str()), nullptr);
  EXPECT_EQ(god_mode_token_slot().get(), "1900000000");
  god_mode_token_slot().reset_for_tests();
}

// Either thread may win, so the notes are compared without order. Cutting at " on " leaves
// "started" or "already running", and equal URLs show that both callers were given the same child.
TEST_F(AppServerTest, OverlappingStartsGiveOneChild) {
  auto first = std::async(std::launch::async, start_app_server);
  auto second = std::async(std::launch::async, start_app_server);
  auto a = first.get(), b = second.get();
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->url, b->url);
  std::vector<std::string> notes{a->note.substr(0, a->note.find(" on ")), b->note.substr(0, b->note.find(" on "))};
  EXPECT_THAT(notes, ::testing::UnorderedElementsAre("started", "already running"));
}

// Cleaning removes colour sequences, also one cut off at the end of the line, but keeps an escape
// character with no bracket after it. Bytes above 0x7f are read as Latin-1 and written as UTF-8,
// so 0xe9 becomes 0xc3 0xa9. An address ends before a comma, a closing parenthesis or white space,
// while the brackets of an IPv6 host belong to it.
TEST(AppServerLines, CleanAndFindTheAddress) {
  struct Case {
    std::string raw;
    std::string cleaned;
    std::optional<std::string> address;
  };
  const Case cases[] = {
      {"\x1b[32mINFO\x1b[0m listening on ws://127.0.0.1:4000, ready", "INFO listening on ws://127.0.0.1:4000, ready",
       "ws://127.0.0.1:4000"},
      {"ready (ws://[::1]:5)", "ready (ws://[::1]:5)", "ws://[::1]:5"},
      {"at ws://localhost:80/path\tnext", "at ws://localhost:80/path\tnext", "ws://localhost:80/path"},
      {"\x1b[1;31mbold\x1b[m", "bold", std::nullopt},
      {"lone \x1b escape", "lone \x1b escape", std::nullopt},
      {"cut \x1b[12", "cut ", std::nullopt},
      {"latin \xe9\xff", "latin \xc3\xa9\xc3\xbf", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.raw);
    const auto cleaned = clean_stderr_line(c.raw);
    EXPECT_EQ(cleaned, c.cleaned);
    EXPECT_EQ(find_ws_address(cleaned), c.address);
  }
}

// The host must be a loopback name in full, which rules out 127.0.0.1.evil and a user part before
// the host. The port is required, must be all digits and lies between 1 and 65535; a path may
// follow it.
TEST(AppServerLines, OnlyLoopbackAddressesWithAPortAreTaken) {
  for (const char* url : {"ws://127.0.0.1:1", "ws://[::1]:65535", "ws://localhost:8080", "ws://127.0.0.1:9/x"})
    EXPECT_TRUE(is_loopback_ws_address(url)) << url;
  for (const char* url : {"ws://0.0.0.0:80", "ws://127.0.0.1", "ws://127.0.0.1:", "ws://127.0.0.1:0", "ws://127.0.0.1:70000",
                          "ws://127.0.0.1.evil:80", "ws://localhost:8a", "ws://evil/ws://127.0.0.1:1", "ws://user@127.0.0.1:1"})
    EXPECT_FALSE(is_loopback_ws_address(url)) << url;
}

TEST(AppServerBinary, EnvironmentVariableOnlyForAnExecutableFile) {
  testing::TempDir dir;
  const auto exe = dir / "agent", plain = dir / "plain";
  testing::write_text(exe, "#!/bin/sh\n");
  testing::write_text(plain, "x");
  std::filesystem::permissions(exe, std::filesystem::perms::owner_all);
  // The fallback for every value that does not name an executable file: the binary next to the
  // running one. A directory falls back too, although its execute bits are set.
  const auto sibling = executable_dir() / "orbeline";
  struct Case {
    std::optional<std::string> value;
    std::filesystem::path expected;
  };
  const Case cases[] = {{exe.string(), exe},           {plain.string(), sibling}, {(dir / "none").string(), sibling},
                        {dir.path().string(), sibling}, {"", sibling},             {std::nullopt, sibling}};
  for (const auto& c : cases) {
    // The lambda takes the place of getenv, so the real environment stays untouched; a null
    // pointer means that the variable is not set.
    EXPECT_EQ(app_server_binary_from([&](const char*) { return c.value ? c.value->c_str() : nullptr; }), c.expected)
        << c.value.value_or("(unset)");
  }
}

class GatewayProviderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    override_auth_config_for_tests(AuthConfig{"https://auth.test", "client", "http://127.0.0.1:9/api//", "https://site"});
  }
  void TearDown() override { override_auth_config_for_tests(std::nullopt); }
  std::filesystem::path config() const { return home_.root() / "config.toml"; }
  toml::table written() { return toml::parse(read_file(config())); }
  testing::TempHome home_;
};

// Compares the whole file, so an extra key fails as surely as a missing one. The auth entry runs
// cat on the token file, which means a rewritten token is picked up without touching config.toml.
// The times are in milliseconds: 8 seconds for the command and 10 minutes between refreshes.
TEST_F(GatewayProviderTest, MissingFileIsCreatedWithTheProviderOnly) {
  write_gateway_provider();
  const auto root = written();
  toml::table expected{
      {"trading", toml::table{{"model", "gemini-2.5-pro"}, {"model_provider", "orbeline-gateway"}}},
      {"model_providers",
       toml::table{{"orbeline-gateway",
                    toml::table{{"name", "Orbeline Gateway"},
                                {"base_url", "http://127.0.0.1:9/api/v1"},
                                {"wire_api", "responses"},
                                {"requires_openai_auth", false},
                                {"auth", toml::table{{"command", "cat"},
                                                     {"args", toml::array{gateway_token_path().string()}},
                                                     {"timeout_ms", 8000},
                                                     {"refresh_interval_ms", 600000},
                                                     {"cwd", home_.root().string()}}}}}}},
  };
  EXPECT_EQ(root, expected) << read_file(config());
}

// Only the provider's own entry and trading.model_provider are overwritten. A model already
// present stays, even one of the wrong type, and a scalar standing where a table belongs is left
// alone instead of being replaced.
TEST_F(GatewayProviderTest, EditsKeepWhatIsNotTheirs) {
  struct Case {
    const char* name;
    const char* before;
    std::function<void(const toml::table&)> check;
  };
  const Case cases[] = {
      {"another model is kept", "[trading]\nmodel = \"m-1\"\nmodel_provider = \"other\"\n",
       [](const toml::table& t) {
         EXPECT_EQ(t["trading"]["model"].value<std::string>(), "m-1");
         EXPECT_EQ(t["trading"]["model_provider"].value<std::string>(), "orbeline-gateway");
       }},
      {"a model of another kind is kept", "[trading]\nmodel = 5\n",
       [](const toml::table& t) { EXPECT_EQ(t["trading"]["model"].value<int64_t>(), 5); }},
      {"an earlier entry is replaced whole, others stay",
       "[model_providers.orbeline-gateway]\nextra = 1\n[model_providers.mine]\nname = \"x\"\n",
       [](const toml::table& t) {
         // A lookup of an absent key converts to false, so this shows that the old entry was
         // replaced and not merged.
         EXPECT_FALSE(t["model_providers"]["orbeline-gateway"]["extra"]);
         EXPECT_EQ(t["model_providers"]["orbeline-gateway"]["wire_api"].value<std::string>(), "responses");
         EXPECT_EQ(t["model_providers"]["mine"]["name"].value<std::string>(), "x");
       }},
      {"tables that are not tables are skipped", "trading = 3\nmodel_providers = \"no\"\n",
       [](const toml::table& t) {
         EXPECT_EQ(t["trading"].value<int64_t>(), 3);
         EXPECT_EQ(t["model_providers"].value<std::string>(), "no");
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Replaces the file left by the previous case, which keeps the cases independent of their
    // order.
    testing::write_text(config(), c.before);
    write_gateway_provider();
    c.check(written());
  }
}

TEST_F(GatewayProviderTest, BaseUrlHasOneSlashBeforeV1) {
  for (const char* base : {"http://h", "http://h/", "http://h//"}) EXPECT_EQ(gateway_base_url(base), "http://h/v1") << base;
}

TEST_F(GatewayProviderTest, AFileThatDoesNotParseIsLeftAsItIs) {
  // TOML forbids defining a key twice, so this text cannot be parsed. Writing a fresh file instead
  // would lose the user's settings, which is why the bytes must stay the same.
  testing::write_text(config(), "a = 1\na = 2\n");
  write_gateway_provider();
  EXPECT_EQ(read_file(config()), "a = 1\na = 2\n");
}

}  // namespace
}  // namespace orbeline
