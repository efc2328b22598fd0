// The Auto Mode run history on a real state.db, and the run record's reader.
#include "risk/insomnia_runs.hpp"

#include <fstream>

#include "risk/insomnia_run_ends.hpp"

#include <gtest/gtest.h>

#include "support/state_db_fixture.hpp"

namespace orbeline {
namespace {

using nlohmann::json;

// Holds all fifteen members of the record, so a test that erases or changes one member has exactly
// that one fault. A run still going has nulls for the end time, end equity, stop reason and
// summary.
json run_object(std::string id, std::int64_t started, std::string phase) {
  return json{{"id", id},           {"started_at_ms", started}, {"ended_at_ms", nullptr}, {"phase", phase},
              {"goal_description", "grow 10%"}, {"start_equity_usd", 1000.5}, {"end_equity_usd", nullptr},
              {"iterations", 3},    {"stop_reason", nullptr},   {"cash_mode", "test"},    {"exchange", "binance"},
              {"origin_session_id", "s-1"}, {"thread_id", "t-1"}, {"run_summary", nullptr}, {"runner", "local"}};
}

class InsomniaRunsTest : public testing::StateDbTest {
 protected:
  // Leaves a migrated state.db for each test, so insert_runs and rows() find the insomnia_runs
  // table. Tests that need another schema drop the table or delete the file themselves.
  void SetUp() override {
    StateDbTest::SetUp();
    migrated();
  }
  // Writes straight to the table in one transaction, past the save command. Row i gets id "r<i>"
  // and start time 1000 + i, so the highest index is the newest run; the columns not named rely on
  // the schema's defaults.
  void insert_runs(int count) {
    std::string sql = "BEGIN;";
    for (int i = 0; i < count; ++i)
      sql += "INSERT INTO insomnia_runs (id, started_at_ms) VALUES ('r" + std::to_string(i) + "', " +
             std::to_string(1000 + i) + ");";
    exec(sql + "COMMIT;");
  }
  // Uses EXPECT because a gtest ASSERT cannot stand in a function that returns a value. A failed
  // call is thus reported with its answer and the count still goes on.
  static std::size_t listed(const json& payload) {
    auto answer = call("insomnia_run_list", payload);
    EXPECT_TRUE(answer.ok) << answer.json;
    return json::parse(answer.json).size();
  }
};

TEST_F(InsomniaRunsTest, SavesReplacesAndListsNewestFirst) {
  ASSERT_TRUE(call("insomnia_run_save", {{"run", run_object("a", 100, "running")}}).ok);
  ASSERT_TRUE(call("insomnia_run_save", {{"run", run_object("b", 200, "running")}}).ok);
  // The same id as the first save, with another phase, stop reason and end time: the save must
  // replace the row and not add a second one.
  auto again = run_object("a", 100, "halted");
  again["stop_reason"] = "Max loss reached";
  again["ended_at_ms"] = 150;
  ASSERT_TRUE(call("insomnia_run_save", {{"run", again}}).ok);

  // A null limit is accepted just as a missing one is. Run "b" started at 200 and "a" at 100, so
  // "b" comes first although "a" was saved last.
  auto answer = call("insomnia_run_list", {{"limit", nullptr}});
  ASSERT_TRUE(answer.ok) << answer.json;
  // Field order is the record's; the replaced row keeps only the second save.
  EXPECT_EQ(answer.json,
            nlohmann::ordered_json::array({nlohmann::ordered_json(*parse_insomnia_run_row(run_object("b", 200, "running").dump())),
                         nlohmann::ordered_json(*parse_insomnia_run_row(again.dump()))})
                .dump());
  // Reads the table itself, past the list command, so a replaced row that lingered would show up
  // here as a third line.
  EXPECT_EQ(rows("SELECT id, phase, stop_reason FROM insomnia_runs ORDER BY id"),
            (std::vector<std::string>{"a|halted|Max loss reached", "b|running|NULL"}));
}

TEST_F(InsomniaRunsTest, ListLimits) {
  // More rows than the cap, so both bounds show: a limit of 500 is cut to 200, and no limit means
  // 50.
  insert_runs(250);
  EXPECT_EQ(listed({{"limit", 500}}), 200u);
  EXPECT_EQ(listed(json::object()), 50u);
  EXPECT_EQ(listed({{"limit", 3}}), 3u);
  // Row r249 has the latest start time, 1000 + 249 = 1249, so a limit of 1 must keep that row and
  // not the first one inserted.
  auto newest = json::parse(call("insomnia_run_list", {{"limit", 1}}).json);
  EXPECT_EQ(newest[0]["id"], "r249");
}

TEST_F(InsomniaRunsTest, ClearDeletesEveryRow) {
  insert_runs(3);
  // Clearing takes no arguments. The count below also needs the table to be there still: rows are
  // deleted, the table is not dropped.
  ASSERT_TRUE(call("insomnia_run_clear").ok);
  EXPECT_EQ(rows("SELECT count(*) FROM insomnia_runs"), std::vector<std::string>{"0"});
}

TEST_F(InsomniaRunsTest, AnOldTableGainsTheLateColumns) {
  // Rebuilds the table with eleven columns, without the four late ones, and with one row that must
  // survive the upgrade.
  exec("DROP TABLE insomnia_runs;"
       "CREATE TABLE insomnia_runs (id TEXT PRIMARY KEY, started_at_ms INTEGER NOT NULL, ended_at_ms INTEGER, "
       "phase TEXT NOT NULL DEFAULT 'running', goal_description TEXT, start_equity_usd REAL, end_equity_usd REAL, "
       "iterations INTEGER NOT NULL DEFAULT 0, stop_reason TEXT, cash_mode TEXT NOT NULL DEFAULT 'test', "
       "exchange TEXT);"
       "INSERT INTO insomnia_runs (id, started_at_ms) VALUES ('old', 5);");
  // Listing is the only command run on the old table, so a read alone has to add the columns; no
  // save comes before it.
  auto listed_rows = json::parse(call("insomnia_run_list").json);
  ASSERT_EQ(listed_rows.size(), 1u);
  // A row older than the columns has no values for them, so they read as null and not as empty
  // text.
  for (const char* late : {"origin_session_id", "thread_id", "run_summary", "runner"})
    EXPECT_TRUE(listed_rows[0][late].is_null()) << late;
  EXPECT_EQ(listed_rows[0]["phase"], "running");
  // Eleven old columns and four late ones make 15, the same number of elements that the record's
  // reader expects.
  EXPECT_EQ(rows("SELECT count(*) FROM pragma_table_info('insomnia_runs')"), std::vector<std::string>{"15"});
}

TEST_F(InsomniaRunsTest, SaveAndClearCreateAMissingTable) {
  // A state.db that never ran the schema routine: the row is kept, not lost to "no such table".
  std::filesystem::remove(db_path());
  // Creates a database file again after the removal, this time with a table but without
  // insomnia_runs.
  exec("CREATE TABLE unrelated (x INTEGER);");
  auto saved = call("insomnia_run_save", {{"run", run_object("a", 1, "running")}});
  ASSERT_TRUE(saved.ok) << saved.json;
  // The "local" comes from the saved record, which shows that the newly made table has the late
  // runner column too.
  EXPECT_EQ(rows("SELECT id, runner FROM insomnia_runs"), std::vector<std::string>{"a|local"});

  // The save above has created the table, so clearing needs a new file of its own to meet the
  // missing table.
  std::filesystem::remove(db_path());
  exec("CREATE TABLE unrelated (x INTEGER);");
  auto cleared = call("insomnia_run_clear");
  EXPECT_TRUE(cleared.ok) << cleared.json;
}

// Covers both shapes the reader takes, an object with named members and an array by position, and
// the exact error text of each fault. Every faulty input is a full record with one thing changed,
// apart from the duplicate and the bare string.
TEST(InsomniaRunRowReader, Errors) {
  const std::string full = run_object("a", 1, "running").dump();
  json without_cash = run_object("a", 1, "running");
  without_cash.erase("cash_mode");
  json wrong_iterations = run_object("a", 1, "running");
  // Text that looks like a number is refused, not converted.
  wrong_iterations["iterations"] = "3";
  json fractional_start = run_object("a", 1, "running");
  // A fraction is refused as well, not cut down to 1.
  fractional_start["started_at_ms"] = 1.5;
  json numeric_goal = run_object("a", 1, "running");
  numeric_goal["goal_description"] = 7;
  // Elements stand in the record's field order: index 0 is id, 7 iterations, 9 cash_mode and 14
  // runner. Nulls are allowed only where the field is optional.
  const json array15 = json::array({"a", 1, nullptr, "running", nullptr, nullptr, nullptr, 0, nullptr, "live", nullptr, nullptr,
                         nullptr, nullptr, nullptr});
  json array14 = array15;
  array14.erase(array14.end() - 1);
  json array16 = array15;
  array16.push_back(nullptr);
  json array_bad = array15;
  // Index 9 is cash_mode, which must be a string; the error still names the field although the
  // input has no member names.
  array_bad[9] = nullptr;

  struct Case {
    const char* name;
    std::string text;
    const char* error;  // nullptr: read
  };
  // The duplicate is written as raw text because a json object cannot hold the same key twice. Too
  // few and too many elements have different messages: 14 reports the expected count, 16 only that
  // there are too many.
  const Case cases[] = {
      {"object", full, nullptr},
      {"array of 15", array15.dump(), nullptr},
      {"missing cash_mode", without_cash.dump(), "missing field `cash_mode`"},
      {"duplicate field", R"({"id":"a","id":"b","started_at_ms":1,"phase":"p","iterations":0,"cash_mode":"test"})",
       "duplicate field `id`"},
      {"14 elements", array14.dump(), "invalid length 14, expected struct InsomniaRunRow with 15 elements"},
      {"16 elements", array16.dump(), "invalid length 16, expected fewer elements in array"},
      {"iterations as text", wrong_iterations.dump(), "invalid type for field `iterations`: expected a signed 64-bit integer"},
      {"fractional start", fractional_start.dump(),
       "invalid type for field `started_at_ms`: expected a signed 64-bit integer"},
      {"goal as a number", numeric_goal.dump(), "invalid type for field `goal_description`: expected a string or null"},
      {"array with a null cash_mode", array_bad.dump(), "invalid type for field `cash_mode`: expected a string"},
      {"not a record", "\"a\"", "invalid type: string, expected struct InsomniaRunRow"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto row = parse_insomnia_run_row(c.text);
    if (!c.error) {
      EXPECT_TRUE(row) << row.error();
    } else {
      // Stops the test here if a row was read, since the next line may ask for the error only when
      // there is one.
      ASSERT_FALSE(row);
      EXPECT_EQ(row.error(), c.error);
    }
  }
  // Checks that positions land in the right fields: index 9 gives "live", and the null at index 14
  // leaves runner empty.
  auto from_array = parse_insomnia_run_row(array15.dump());
  ASSERT_TRUE(from_array);
  EXPECT_EQ(from_array->cash_mode, "live");
  EXPECT_EQ(from_array->id, "a");
  EXPECT_FALSE(from_array->runner);
}

TEST_F(InsomniaRunsTest, ARecordFaultReachesThePageAsAnArgumentError) {
  json without_cash = run_object("a", 1, "running");
  without_cash.erase("cash_mode");
  auto answer = call("insomnia_run_save", {{"run", without_cash}});
  EXPECT_FALSE(answer.ok);
  // The failure is a JSON string that puts the argument and command names before the reader's own
  // message.
  EXPECT_EQ(json::parse(answer.json), "invalid args `run` for command `insomnia_run_save`: missing field `cash_mode`");
  // The record is refused before anything is written, so no partial row is left.
  EXPECT_EQ(rows("SELECT count(*) FROM insomnia_runs"), std::vector<std::string>{"0"});
}


// The ends noted beside state.db: made while another process holds the database's write lock, read
// back newest end first, dropped; a file that cannot be read is an error, never "no ends".
TEST_F(InsomniaRunsTest, EndNotesLiveBesideALockedStateDb) {
  // A second connection whose BEGIN IMMEDIATE takes the write lock at once and keeps it until the
  // ROLLBACK. Notes that went through state.db could not be written in between.
  auto holder = sql::open(db_path(), SQLITE_OPEN_READWRITE);
  ASSERT_TRUE(holder);
  ASSERT_TRUE(sql::exec(holder->get(), "BEGIN IMMEDIATE; INSERT INTO insomnia_runs (id, started_at_ms) VALUES ('held', 1);"));
  auto halted = *parse_insomnia_run_row(run_object("a", 100, "halted").dump());
  // This run ended at 400 and the next one at 500, so the list must give `later` before `halted`,
  // the reverse of the order they were noted in.
  halted.ended_at_ms = 400;
  halted.stop_reason = "user halted";
  ASSERT_TRUE(insomnia_end_note(halted));
  auto later = *parse_insomnia_run_row(run_object("b", 200, "complete").dump());
  later.ended_at_ms = 500;
  ASSERT_TRUE(insomnia_end_note(later));
  auto notes = insomnia_end_list();
  ASSERT_TRUE(notes) << notes.error();
  EXPECT_EQ(*notes, (std::vector<InsomniaRunRow>{later, halted}));
  ASSERT_TRUE(insomnia_end_forget("b"));
  // Forgetting an id without a note succeeds and leaves the other notes alone, so a caller need
  // not check first.
  ASSERT_TRUE(insomnia_end_forget("unknown"));
  EXPECT_EQ(*insomnia_end_list(), std::vector<InsomniaRunRow>{halted});
  ASSERT_TRUE(sql::exec(holder->get(), "ROLLBACK;"));

  // Overwrites the notes with JSON cut off in the middle. The temporary stream closes at the end
  // of the statement, so the text is on disk before the next read.
  std::ofstream(home.root() / "insomnia_run_ends.json") << "[{\"id\": ";
  auto broken = insomnia_end_list();
  ASSERT_FALSE(broken);
  // rfind with position 0 matches only at the start, so this checks the prefix and leaves the
  // parser's own wording open.
  EXPECT_EQ(broken.error().rfind("insomnia_end_list: ", 0), 0u) << broken.error();
}

}  // namespace
}  // namespace orbeline
