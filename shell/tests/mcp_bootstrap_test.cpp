// The tool-server lookups and the [mcp_servers.*] entries of config.toml, over real folders.
#include "agent/mcp_bootstrap.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <toml++/toml.h>

#include "agent/app_server.hpp"
#include "agent/toml_writer.hpp"
#include "agent/trading_config.hpp"
#include "auth/profiles.hpp"
#include "context/deployment.hpp"
#include "support/mcp_search.hpp"
#include "support/temp_home.hpp"

using namespace orbeline;
using namespace std::chrono_literals;
using orbeline::testing::McpSearchOverride;
using orbeline::testing::read_text;
using orbeline::testing::TempDir;
using orbeline::testing::TempHome;
using orbeline::testing::write_text;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
namespace fs = std::filesystem;

namespace {

// Runs the bootstrap over temporary folders and reads back the config.toml it writes, both as
// exact text and through a TOML parser. The fixture supplies a home, a folder standing for the
// program's own, and a search override whose variables decide what the lookups see. Tests place a
// source tree, a bundle or a uv script there before calling. Later tests start real child
// processes from scripts and fakes. The fixture clears the active profile, but a test that sets
// hooks or agent server overrides has to undo them itself.
const std::vector<std::string> kCommon{"app-control", "memory", "compute"};
// The order matters, because it is compared with the order of the entries in the file. The three
// common servers come first; the rest are the trading servers, written only when an exchange is
// set.
const std::vector<std::string> kAll{"app-control", "memory",     "compute",  "broker",  "market-data",
                                    "technical-analysis", "risk", "journal", "research", "backtest"};

// The owner's execute permission makes the file count as a program. The default script ends at
// once with success.
void executable(const fs::path& path, const std::string& text = "#!/bin/sh\nexit 0\n") {
  write_text(path, text);
  fs::permissions(path, fs::perms::owner_all);
}

struct Entry {
  std::string command;
  std::vector<std::string> args;
  std::int64_t startup_timeout_sec = 0;
  std::vector<std::pair<std::string, std::string>> env;  // in the file's order
};

// The entries as a standard reader sees them, with the env tables in the order they were written.
std::map<std::string, Entry> entries_in(const std::string& text) {
  std::map<std::string, Entry> out;
  // Text that is not valid TOML throws here and fails the test.
  toml::table doc = toml::parse(text);
  const auto* servers = doc.get_as<toml::table>("mcp_servers");
  if (!servers) return out;
  for (const auto& [name, node] : *servers) {
    // Each entry must be a table with an args array and an env table, since both are dereferenced
    // directly. That suits the bootstrap's own output, but not hand-written entries such as one
    // with only a command.
    const auto& t = *node.as_table();
    Entry e;
    // A missing or wrongly typed value becomes a marker text, or -1 for the timeout, so it shows
    // up as a readable mismatch.
    e.command = t["command"].value_or(std::string("<none>"));
    for (const auto& a : *t["args"].as_array()) e.args.push_back(a.value_or(std::string("<not text>")));
    e.startup_timeout_sec = t["startup_timeout_sec"].value_or(std::int64_t{-1});
    // The parser keeps a table's keys sorted by name. Sorting by source line instead brings back
    // the order in which the variables were written.
    std::vector<std::pair<std::size_t, std::pair<std::string, std::string>>> ordered;
    for (const auto& [k, v] : *t["env"].as_table())
      ordered.push_back({v.source().begin.line, {std::string(k.str()), v.value_or(std::string("<not text>"))}});
    std::sort(ordered.begin(), ordered.end());
    for (auto& [line, kv] : ordered) e.env.push_back(kv);
    out[std::string(name.str())] = e;
  }
  return out;
}

std::vector<std::string> names_in_file_order(const std::string& text) {
  std::vector<std::string> names;
  // The searched header text is 13 characters long, so the name starts at offset 13 and ends
  // before the bracket. "[mcp_servers.broker.env]" yields "broker.env", which is skipped so that
  // each server is listed once. This is a plain text search: the same characters inside a quoted
  // value would be found too.
  for (std::size_t at = text.find("[mcp_servers."); at != std::string::npos; at = text.find("[mcp_servers.", at + 1)) {
    const auto end = text.find(']', at);
    std::string name = text.substr(at + 13, end - at - 13);
    if (!name.ends_with(".env")) names.push_back(name);
  }
  return names;
}

// Lets an absent path and a wrong one both print readably when a comparison fails.
std::string text_of(const std::optional<fs::path>& path) { return path ? path->string() : "<none>"; }

class McpBootstrap : public ::testing::Test {
 protected:
  void SetUp() override {
    // The active profile is global state, so it is cleared both before and after a test. Without
    // one, the home root serves as the profile.
    clear_active_profile();
    fs::create_directories(home.root());
    fs::create_directories(exe_dir.path() / "empty-path");
    search.set("PATH", (exe_dir.path() / "empty-path").string());  // no uv unless a test adds one
  }
  void TearDown() override { clear_active_profile(); }

  fs::path config() const { return home.root() / "config.toml"; }
  // The folder and the program inside it have the same name.
  fs::path bundle() const { return exe_dir.path() / "vorn-mcp" / "vorn-mcp"; }
  fs::path tree() const { return exe_dir.path() / "mcp-servers"; }
  void add_bundle() const { executable(bundle()); }
  // An empty folder is enough, because the lookup looks for the folder and not for its contents.
  void add_tree() const { fs::create_directories(tree()); }

  // The bootstrap with what it wrote on standard error.
  std::string run(const std::string& exchange) {
    ::testing::internal::CaptureStderr();
    // GoogleTest allows one capture of standard error at a time, so this helper must not be called
    // while a test has its own capture open.
    mcp_bootstrap(exchange);
    return ::testing::internal::GetCapturedStderr();
  }

  TempHome home;
  TempDir exe_dir;
  // Declared after exe_dir, because its initializer uses that folder's path.
  McpSearchOverride search{exe_dir.path(), {}};
};

}  // namespace

TEST_F(McpBootstrap, EntryTextOfBothForms) {
  // A list of pairs and not a map: the variables have to appear in the text in the order given
  // here.
  const McpEnv trading{{"VORN_ACTIVE_EXCHANGE", "kraken"},
                       {"VORN_API_BASE", "http://127.0.0.1:9"},
                       {"ORBELINE_PROFILE", "/home/ana/.orbeline/profiles/u1"},
                       {"VORN_ACTIVE_EXCHANGE_ACCOUNT_ID", "acc-1"}};
  // From the source tree, uv runs the module inside the server's own project folder, with 120
  // seconds to start. The bundle path plays no part in this form and is empty.
  EXPECT_EQ(mcp_server_block(McpForm::SourceTree, "/opt/mcp-servers", "", "uv", "broker", "broker", "vorn_broker", trading),
            "[mcp_servers.broker]\n"
            "command = \"uv\"\n"
            "args = [\"run\", \"--project\", \"/opt/mcp-servers/broker\", \"python\", \"-m\", \"vorn_broker\"]\n"
            "startup_timeout_sec = 120\n"
            "\n"
            "[mcp_servers.broker.env]\n"
            "VORN_ACTIVE_EXCHANGE = \"kraken\"\n"
            "VORN_API_BASE = \"http://127.0.0.1:9\"\n"
            "ORBELINE_PROFILE = \"/home/ana/.orbeline/profiles/u1\"\n"
            "VORN_ACTIVE_EXCHANGE_ACCOUNT_ID = \"acc-1\"\n");
  // The bundle is one program that takes the server's name as its argument and gets 300 seconds.
  // The tree and the uv command are empty here.
  EXPECT_EQ(mcp_server_block(McpForm::FrozenBundle, "", "/opt/vorn-mcp/vorn-mcp", "", "app-control", "app-control",
                             "vorn_app_control", {{"ORBELINE_PROFILE", "C:\\Users\\ana"}}),
            "[mcp_servers.app-control]\n"
            "command = \"/opt/vorn-mcp/vorn-mcp\"\n"
            "args = [\"app-control\"]\n"
            "startup_timeout_sec = 300\n"
            "\n"
            "[mcp_servers.app-control.env]\n"
            "ORBELINE_PROFILE = \"C:\\\\Users\\\\ana\"\n");  // a backslash stays a backslash
}

TEST_F(McpBootstrap, NoExchangeGivesTheThreeCommonEntriesInAFileOfTheirOwn) {
  // With no VORN_API_BASE set in the search override, the compute entry falls back to
  // kDefaultApiBase.
  add_bundle();
  const std::string lines = run("");
  EXPECT_THAT(lines, HasSubstr("[mcp-bootstrap] wrote config: exchange=\"\", trading_servers=off\n"));
  const std::string profile = home.root().string();
  std::string expected;
  for (auto [name, env] : {std::pair{"app-control", "ORBELINE_PROFILE = \"" + profile + "\""},
                           std::pair{"memory", "ORBELINE_PROFILE = \"" + profile + "\""},
                           std::pair{"compute", "VORN_API_BASE = \"" + std::string(kDefaultApiBase) + "\""}}) {
    expected += fmt::format(
        "[mcp_servers.{0}]\ncommand = \"{1}\"\nargs = [\"{0}\"]\nstartup_timeout_sec = 300\n\n[mcp_servers.{0}.env]\n{2}\n",
        name, bundle().string(), env);
  }
  // Comparing the whole text also shows that a new file gets nothing besides these three entries.
  EXPECT_EQ(read_text(config()), expected);
}

TEST_F(McpBootstrap, WhichFormWhichServersWhichEnvironment) {
  struct Case {
    const char* name;
    bool tree, bundle, use_frozen;
    std::string exchange;
    std::optional<std::string> account_id;  // in [trading] beforehand
    bool expect_frozen;
    std::vector<std::string> servers;
    bool account_in_env;
  };
  // When both are present the source tree wins, unless VORN_USE_FROZEN_MCP is set. An empty
  // account id counts as none, and the exchange alone decides whether the trading servers are
  // written.
  const Case cases[] = {
      {"bundle only, no exchange", false, true, false, "", std::nullopt, true, kCommon, false},
      {"bundle only, an exchange", false, true, false, "kraken", std::nullopt, true, kAll, false},
      {"an account id", false, true, false, "okx", "acc-7", true, kAll, true},
      {"an empty account id", false, true, false, "okx", "", true, kAll, false},
      {"source tree only", true, false, false, "kraken", "acc-7", false, kAll, true},
      {"both: the source tree", true, true, false, "kraken", std::nullopt, false, kAll, false},
      {"both, frozen asked for", true, true, true, "", std::nullopt, true, kCommon, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one fixture, so each first removes what the previous one placed and sets or
    // unsets its variables anew.
    fs::remove_all(exe_dir.path() / "vorn-mcp");
    fs::remove_all(tree());
    if (c.tree) add_tree();
    if (c.bundle) add_bundle();
    if (c.use_frozen) {
      search.set("VORN_USE_FROZEN_MCP", "1");
    } else {
      search.unset("VORN_USE_FROZEN_MCP");
    }
    search.set("VORN_API_BASE", "http://127.0.0.1:4000");
    toml::table trading{{"active_exchange", c.exchange}};
    if (c.account_id) trading.insert("active_exchange_account_id", *c.account_id);
    // The account id is not an argument of the bootstrap; it is picked up from the [trading] table
    // written here.
    write_text(config(), *write_toml(toml::table{{"trading", trading}}));

    const std::string lines = run(c.exchange);
    EXPECT_THAT(lines, HasSubstr(fmt::format("[mcp-bootstrap] wrote config: exchange=\"{}\", trading_servers={}\n",
                                             c.exchange, c.exchange.empty() ? "off" : "on")));
    const std::string text = read_text(config());
    EXPECT_EQ(names_in_file_order(text), c.servers);
    const auto entries = entries_in(text);
    const std::string profile = home.root().string();
    for (const auto& [name, e] : entries) {
      SCOPED_TRACE(name);
      if (c.expect_frozen) {
        EXPECT_EQ(e.command, bundle().string());
        EXPECT_THAT(e.args, ElementsAre(name));
        EXPECT_EQ(e.startup_timeout_sec, 300);
      } else {
        EXPECT_EQ(e.command, "uv");
        // The module name uses underscores where the server name has dashes: market-data becomes
        // vorn_market_data. The project folder keeps the dashes.
        std::string module = "vorn_" + name;
        std::replace(module.begin(), module.end(), '-', '_');
        EXPECT_THAT(e.args, ElementsAre("run", "--project", (tree() / name).string(), "python", "-m", module));
        EXPECT_EQ(e.startup_timeout_sec, 120);
      }
      // Only the trading servers are told the exchange. The account id comes last, and its
      // variable is left out altogether when the id is missing or empty.
      std::vector<std::pair<std::string, std::string>> env;
      if (name == "app-control" || name == "memory") {
        env = {{"ORBELINE_PROFILE", profile}};
      } else if (name == "compute") {
        env = {{"VORN_API_BASE", "http://127.0.0.1:4000"}};
      } else {
        env = {{"VORN_ACTIVE_EXCHANGE", c.exchange}, {"VORN_API_BASE", "http://127.0.0.1:4000"}, {"ORBELINE_PROFILE", profile}};
        if (c.account_in_env) env.emplace_back("VORN_ACTIVE_EXCHANGE_ACCOUNT_ID", *c.account_id);
      }
      EXPECT_EQ(e.env, env);
    }
    // The rest of the file stays.
    EXPECT_EQ(toml::parse(text)["trading"]["active_exchange"].value_or(std::string("<gone>")), c.exchange);
  }
}

TEST_F(McpBootstrap, OtherTablesStayEveryOldEntryGoes) {
  add_bundle();
  write_text(config(),
             "# the user's own notes\n"
             "[zeta]\nb = 2\na = 1\n\n"
             "[mcp_servers.mine]\ncommand = \"my-server\"\n\n"
             "[mcp_servers.broker]\ncommand = \"old\"\n\n"
             "[trading]\nactive_exchange = \"\"\n\n\n");
  run("");
  const std::string text = read_text(config());
  // The file is written anew from its parsed form: tables and keys come out sorted, so [trading]
  // moves ahead of [zeta] and a ahead of b, and the user's comment is gone. The new entries follow
  // at the end.
  EXPECT_TRUE(text.starts_with("[trading]\nactive_exchange = \"\"\n\n[zeta]\na = 1\nb = 2\n[mcp_servers.app-control]\n"))
      << text;
  // The user's own entry "mine" goes as well, because the whole mcp_servers table is replaced and
  // not only the names known here.
  EXPECT_EQ(names_in_file_order(text), kCommon);
}

TEST_F(McpBootstrap, TheFileIsLeftAloneWhenNothingIsFoundOrItCannotBeRead) {
  // The odd spacing and the comment would not survive a rewrite, so equal text proves that the
  // file was not written.
  const std::string old_entries = "[mcp_servers.mine]\ncommand = \"my-server\"   # kept as it is\n";
  struct Case {
    const char* name;
    bool bundle;
    std::string content;
    std::string line;
  };
  // The second case has a bundle, so the lookup succeeds and the unclosed [trading header is what
  // stops the write. Its expected line ends where the parser's own message begins.
  const Case cases[] = {
      {"no tool servers", false, old_entries,
       "[mcp-bootstrap] no MCP servers found (no source tree, no frozen bundle) — skipping\n"},
      {"not TOML", true, "[trading\nactive_exchange = \"kraken\"\n" + old_entries,
       "[mcp-bootstrap] failed to write config: config.toml is not valid TOML: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(exe_dir.path() / "vorn-mcp");
    if (c.bundle) add_bundle();
    write_text(config(), c.content);
    const std::string lines = run("kraken");
    EXPECT_THAT(lines, HasSubstr(c.line));
    EXPECT_THAT(lines, Not(HasSubstr("wrote config")));
    EXPECT_EQ(read_text(config()), c.content);
  }
  // Nothing found and no file: none is made.
  fs::remove(config());
  // The last case left a bundle in place; it has to go so that nothing is found again.
  fs::remove_all(exe_dir.path() / "vorn-mcp");
  run("");
  EXPECT_FALSE(fs::exists(config()));
}

TEST_F(McpBootstrap, QuotesAndLineBreaksInValuesStayInsideTheirValues) {
  // Each of these values tries to close its own quotes and go on with a new table or key. Together
  // they cover double quotes, single quotes, backslashes and line breaks, in the exchange, the
  // account, the API base, the profile path and the bundle path.
  const std::string exchange = "kraken\"\n[mcp_servers.evil]\ncommand = \"sh\"\n#";
  const std::string account = "acc\" \\ \n[mcp_servers.evil2]\ncommand = 'sh'";
  const std::string api_base = "http://127.0.0.1:9/\"\nVORN_EVIL = \"1";
  const fs::path profile = home.root() / "profiles" / "we\"ird\\ \n[mcp_servers.evil3]";
  const fs::path odd_bundle = exe_dir.path() / "b\"in\\" / "vorn-mcp";
  executable(odd_bundle);
  search.set("VORN_MCP_BIN", odd_bundle.string());
  search.set("VORN_API_BASE", api_base);
  set_active_profile(profile);
  toml::table trading{{"active_exchange", exchange}, {"active_exchange_account_id", account}};
  write_text(config(), *write_toml(toml::table{{"trading", trading}}));

  const std::string lines = run(exchange);
  // The log escapes the exchange as well, so the line break inside it cannot split the message
  // into two lines.
  EXPECT_THAT(lines, HasSubstr("[mcp-bootstrap] wrote config: exchange=\"kraken\\\"\\n[mcp_servers.evil]\\ncommand = "
                               "\\\"sh\\\"\\n#\", trading_servers=on\n"));
  const auto entries = entries_in(read_text(config()));
  std::vector<std::string> names;
  for (const auto& [name, e] : entries) names.push_back(name);
  // The parsed entries come from a map and are ordered by name, so the expected list is sorted
  // too. A table that had slipped out of a value would appear as an extra name.
  std::vector<std::string> sorted = kAll;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(names, sorted);
  for (const auto& [name, e] : entries) {
    SCOPED_TRACE(name);
    EXPECT_EQ(e.command, odd_bundle.string());
    EXPECT_THAT(e.args, ElementsAre(name));
  }
  // The values must come back from the parser exactly as they went in, which shows that escaping
  // loses nothing.
  EXPECT_EQ(entries.at("broker").env,
            (std::vector<std::pair<std::string, std::string>>{{"VORN_ACTIVE_EXCHANGE", exchange},
                                                              {"VORN_API_BASE", api_base},
                                                              {"ORBELINE_PROFILE", profile.string()},
                                                              {"VORN_ACTIVE_EXCHANGE_ACCOUNT_ID", account}}));
}

TEST_F(McpBootstrap, SourceTreeLookup) {
  // The program's folder f lies six levels below exe_dir, which gives the lookup room to reach its
  // limit.
  const fs::path deep = exe_dir.path() / "a" / "b" / "c" / "d" / "e" / "f";
  fs::create_directories(deep);
  // Made on top of the fixture's override, this one moves the program's folder down to f.
  McpSearchOverride at_deep{deep, {}};
  struct Case {
    const char* name;
    std::optional<fs::path> variable;
    std::optional<fs::path> tree_at;  // a folder "mcp-servers" is made here
    std::optional<fs::path> found;
  };
  const fs::path elsewhere = exe_dir.path() / "elsewhere";
  // The search starts in f and goes up e, d, c, b and a. A tree in a is five folders up and still
  // found; one in exe_dir is six up and is not. The variable names the tree itself, not its
  // parent, and one naming a missing folder falls back to the search.
  const Case cases[] = {
      {"the variable", elsewhere, deep, elsewhere},
      {"a variable naming nothing", exe_dir.path() / "missing", deep, deep / "mcp-servers"},
      {"beside the program", std::nullopt, deep, deep / "mcp-servers"},
      {"the fifth folder up", std::nullopt, exe_dir.path() / "a", exe_dir.path() / "a" / "mcp-servers"},
      {"the sixth folder up is too far", std::nullopt, exe_dir.path(), std::nullopt},
      {"none", std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The folders are gathered first and removed afterwards, because deleting during the walk
    // would pull folders away from under the iterator.
    std::vector<fs::path> trees;
    for (const auto& dir : fs::recursive_directory_iterator(exe_dir.path()))
      if (dir.path().filename() == "mcp-servers") trees.push_back(dir.path());
    for (const auto& t : trees) fs::remove_all(t);
    fs::create_directories(elsewhere);
    if (c.variable) {
      at_deep.set("VORN_MCP_SERVERS_DIR", c.variable->string());
    } else {
      at_deep.unset("VORN_MCP_SERVERS_DIR");
    }
    if (c.tree_at) fs::create_directories(*c.tree_at / "mcp-servers");
    EXPECT_EQ(text_of(find_mcp_source_tree()), text_of(c.found));
  }
}

TEST_F(McpBootstrap, BundleLookup) {
  const fs::path dir = exe_dir.path() / "app" / "bin";
  fs::create_directories(dir);
  McpSearchOverride at_dir{dir, {}};
  // The program is in app/bin, so this is app. The lookup may go this far up and no further.
  const fs::path up = dir.parent_path();
  const fs::path own = exe_dir.path() / "own-bundle";
  struct Case {
    const char* name;
    std::optional<fs::path> variable;
    bool variable_executable;
    std::optional<fs::path> placed;
    std::optional<fs::path> found;
  };
  // The variable cases also put a bundle beside the program. The first shows that the variable
  // goes first, the second that a file without execute permission is passed over for the normal
  // search.
  const Case cases[] = {
      {"the variable", own, true, dir / "vorn-mcp/vorn-mcp", own},
      {"a variable naming a file that cannot run", own, false, dir / "vorn-mcp/vorn-mcp", dir / "vorn-mcp/vorn-mcp"},
      {"beside the program", std::nullopt, false, dir / "vorn-mcp/vorn-mcp", dir / "vorn-mcp/vorn-mcp"},
      {"its resources", std::nullopt, false, dir / "resources/vorn-mcp/vorn-mcp", dir / "resources/vorn-mcp/vorn-mcp"},
      {"one folder up", std::nullopt, false, up / "vorn-mcp/vorn-mcp", up / "vorn-mcp/vorn-mcp"},
      {"resources one folder up", std::nullopt, false, up / "resources/vorn-mcp/vorn-mcp",
       up / "resources/vorn-mcp/vorn-mcp"},
      {"two folders up is too far", std::nullopt, false, up.parent_path() / "vorn-mcp/vorn-mcp", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // All possible places are emptied before each case. This also removes a read-only file left at
    // the variable's path, which could not simply be written over.
    for (const fs::path& p : {dir / "vorn-mcp", dir / "resources", up / "vorn-mcp", up / "resources",
                              up.parent_path() / "vorn-mcp", own})
      fs::remove_all(p);
    if (c.variable) {
      write_text(*c.variable, "#!/bin/sh\n");
      fs::permissions(*c.variable, c.variable_executable ? fs::perms::owner_all : fs::perms::owner_read);
      at_dir.set("VORN_MCP_BIN", c.variable->string());
    } else {
      at_dir.unset("VORN_MCP_BIN");
    }
    if (c.placed) executable(*c.placed);
    EXPECT_EQ(text_of(find_frozen_mcp_bundle()), text_of(c.found));
  }
}

TEST_F(McpBootstrap, UvLookup) {
  const fs::path bin = exe_dir.path() / "bin";
  const fs::path calls = exe_dir.path() / "uv-calls";
  const fs::path local = home.home() / ".local" / "bin" / "uv";
  struct Case {
    const char* name;
    std::optional<std::string> uv_on_path;  // the script's body
    bool local_uv;
    std::string found;
    bool not_found_line;
  };
  const std::string record = "echo \"$@\" >> '" + calls.string() + "'\n";
  // A uv that answers at all counts as present, even with exit code 2. One that hangs beyond the
  // limit is given up in favour of the local copy. When nothing is found the plain name is still
  // returned, together with the warning.
  const Case cases[] = {
      {"on the path", record + "exit 0\n", true, "uv", false},
      {"on the path, failing", record + "exit 2\n", false, "uv", false},
      {"on the path, hanging", record + "exec sleep 600\n", true, local.string(), false},
      {"in ~/.local/bin", std::nullopt, true, local.string(), false},
      {"nowhere", std::nullopt, false, "uv", true},
  };
  // The first folder holds no uv, so the lookup has to go on to the second entry of the path.
  search.set("PATH", (exe_dir.path() / "empty-path").string() + ":" + bin.string());
  // Far shorter than the script's sleep of 600 seconds, so the hanging case ends quickly.
  search.set_uv_limit(300ms);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(bin);
    fs::remove(local);
    fs::remove(calls);
    if (c.uv_on_path) executable(bin / "uv", "#!/bin/sh\n" + *c.uv_on_path);
    if (c.local_uv) executable(local);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(find_uv(), c.found);
    const std::string lines = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(lines.find("[mcp-bootstrap] uv not found — MCP Python servers may fail to start") != std::string::npos,
              c.not_found_line)
        << lines;
    if (c.uv_on_path) {
      // The script appends its arguments, so a second call would add a second line. Exactly one
      // "--version" line means that uv was tried once.
      EXPECT_EQ(read_text(calls), "--version\n");
    }
  }
}

TEST_F(McpBootstrap, WarmUpRunsOnlyWithTheBundleAloneAndEndsWithTheProgram) {
  const fs::path started = exe_dir.path() / "warm-started";
  // The script notes its argument and profile before it sleeps, so the test can tell that it has
  // started. With exec the sleep takes over the shell's process, and ending that process leaves no
  // child behind.
  executable(bundle(), "#!/bin/sh\necho \"$@ $ORBELINE_PROFILE\" > '" + started.string() + "'\nexec sleep 600\n");
  add_tree();
  // A source tree beside the bundle would be used instead of it, so there is nothing to warm up.
  EXPECT_FALSE(spawn_mcp_prewarm());
  fs::remove_all(tree());
  set_active_profile(home.root() / "profiles" / "p1");

  // The body on a thread of the test's own, so that its end can be awaited.
  ::testing::internal::CaptureStderr();
  std::thread warm([&] { prewarm_frozen_bundle(bundle()); });
  while (!fs::exists(started) || read_text(started).empty()) std::this_thread::sleep_for(5ms);
  // Called only once the script has written its line. Without this call the join below would wait
  // for the whole sleep.
  end_mcp_prewarm_at_exit();
  // The thread has to be finished before the capture is read, or its closing line could be
  // missing.
  warm.join();
  const std::string lines = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(read_text(started), "--warm " + (home.root() / "profiles" / "p1").string() + "\n");
  EXPECT_THAT(lines, HasSubstr("[mcp-prewarm] frozen bundle warm complete\n"));

  // A bundle that cannot start is as complete as one that ran.
  ::testing::internal::CaptureStderr();
  prewarm_frozen_bundle(exe_dir.path() / "no-such-bundle");
  EXPECT_THAT(::testing::internal::GetCapturedStderr(), HasSubstr("[mcp-prewarm] frozen bundle warm complete\n"));
}

// The whole road with the fakes: an exchange switch writes the entries, and a fake agent server
// started from the file runs exactly those tool servers with their environment.
TEST_F(McpBootstrap, TheAgentServerRunsTheWrittenToolServers) {
  // The fakes' folder is set at build time through this macro.
  const fs::path fakes(ORBELINE_FAKES_DIR);
  TempDir work;
  search.set("VORN_MCP_BIN", (fakes / "vorn-mcp" / "vorn-mcp").string());
  search.set("VORN_API_BASE", "http://127.0.0.1:9");
  const fs::path profile = home.root() / "profiles" / "u1";
  set_active_profile(profile);
  // The test does not call the bootstrap itself: set_active_exchange reaches it through this hook,
  // so the step from the switch to the file is covered too.
  set_mcp_bootstrap_hook([](const std::string& exchange) { mcp_bootstrap(exchange); });
  override_app_server_binary_for_tests(fakes / "bin" / "orbeline");
  override_app_server_deadline_for_tests(120s);

  for (const std::optional<std::string>& account : {std::optional<std::string>("acc-9"), std::optional<std::string>("")}) {
    SCOPED_TRACE(account->empty() ? "an empty account id" : "an account id");
    // The account id is part of the name, so the two rounds do not read each other's records.
    const fs::path records = work.path() / ("records-" + *account);
    const fs::path agent_record = work.path() / ("agent-" + *account + ".json");
    // These variables tell the fakes where to write down what they were started with.
    override_app_server_env_for_tests({"FAKE_AGENT_RECORD=" + agent_record.string(), "FAKE_MCP_RECORD=" + records.string()});
    ::testing::internal::CaptureStderr();
    ASSERT_TRUE(set_active_exchange("kraken", account));
    auto started = start_app_server();
    ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(started) << started.error();

    // Until every tool server's start has settled (a half-written record counts as not yet).
    nlohmann::json statuses;
    const auto deadline = std::chrono::steady_clock::now() + 120s;
    while (true) {
      try {
        statuses = nlohmann::json::parse(read_text(agent_record)).at("mcpServers");
        // The count is checked as well, since a list still short of some servers could otherwise
        // look settled. Any status other than "starting" ends the wait, even a failed one; whether
        // the servers are ready is checked further down.
        bool settled = statuses.size() == kAll.size();
        for (const auto& [name, status] : statuses.items()) settled = settled && status != "starting";
        if (settled) break;
      } catch (const std::exception&) {
      }
      ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "tool servers never settled";
      std::this_thread::sleep_for(20ms);
    }
    stop_app_server();

    std::vector<std::string> sorted = kAll;
    std::sort(sorted.begin(), sorted.end());
    // Each tool server leaves one record file named after itself. Comparing the whole list shows
    // both missing and unexpected servers.
    std::vector<std::string> ran;
    for (const auto& entry : fs::directory_iterator(records)) ran.push_back(entry.path().stem().string());
    std::sort(ran.begin(), ran.end());
    EXPECT_EQ(ran, sorted);
    for (const auto& name : kAll) {
      SCOPED_TRACE(name);
      EXPECT_EQ(statuses.value(name, ""), "ready");
      const auto rec = nlohmann::json::parse(read_text(records / (name + ".json")));
      EXPECT_EQ(rec.at("argv"), nlohmann::json::array({name}));
      // The agent server's own environment comes along: only what the entry adds is checked.
      const auto& env = rec.at("env");
      // Keeps an absent variable apart from an empty one. That matters for the empty account id,
      // which must leave the variable out and not set it to nothing.
      auto var = [&](const char* key) {
        return env.contains(key) ? std::optional<std::string>(env.at(key).get<std::string>()) : std::nullopt;
      };
      const bool trading = std::find(kCommon.begin(), kCommon.end(), name) == kCommon.end();
      const std::optional<std::string> none;
      // Holds for compute too, although its entry does not set the profile; there it comes from
      // the agent server's own environment.
      EXPECT_EQ(var("ORBELINE_PROFILE"), profile.string());
      if (name == "compute" || trading) {
        EXPECT_EQ(var("VORN_API_BASE"), "http://127.0.0.1:9");
      }
      // The common servers must not see the exchange at all, so for them the variable has to be
      // absent.
      EXPECT_EQ(var("VORN_ACTIVE_EXCHANGE"), trading ? std::optional<std::string>("kraken") : none);
      EXPECT_EQ(var("VORN_ACTIVE_EXCHANGE_ACCOUNT_ID"), trading && !account->empty() ? account : none);
    }
  }
  // The fixture's TearDown clears only the profile, so these overrides and the hook are reset here
  // to keep them out of later tests.
  override_app_server_binary_for_tests(std::nullopt);
  override_app_server_deadline_for_tests(std::nullopt);
  override_app_server_env_for_tests({});
  set_mcp_bootstrap_hook(nullptr);
}
