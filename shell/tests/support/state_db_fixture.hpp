#pragma once
// A temporary home whose data root holds state.db (no profile active, nobody signed in), with
// raw SQL access to the file for building fixtures and reading results back.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "auth/profiles.hpp"
#include "lib/dispatch.hpp"
#include "store/state_db.hpp"
#include "store/sqlite.hpp"
#include "support/temp_home.hpp"

namespace orbeline::testing {

class StateDbTest : public ::testing::Test {
 protected:
  void SetUp() override {
    clear_active_profile();
    std::filesystem::create_directories(home.root());
  }
  void TearDown() override { clear_active_profile(); }

  std::filesystem::path db_path() const { return home.root() / "state.db"; }

  // Creates and migrates state.db; its "[db]" lines are swallowed.
  static void migrated() {
    ::testing::internal::CaptureStderr();
    auto db = open_state_db_migrated();
    ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(db) << db.error();
  }

  // A command through the dispatcher, as the page calls it: success and the reply's JSON text.
  struct Answer {
    bool ok = false;
    std::string json;
  };
  // A store command answers from the store's thread: the one reply is awaited (the bound only ends
  // a starved run).
  static Answer call(std::string name, nlohmann::json payload = nlohmann::json::object()) {
    struct Shared {
      std::mutex mutex;
      std::condition_variable answered;
      int replies = 0;
      Answer answer;
    };
    auto shared = std::make_shared<Shared>();
    Request req{std::move(name), nlohmann::ordered_json(std::move(payload)), Reply([shared](bool ok, std::string text) {
                  std::lock_guard lock(shared->mutex);
                  ++shared->replies;
                  shared->answer = {ok, std::move(text)};
                  shared->answered.notify_all();
                })};
    ::testing::internal::CaptureStderr();
    const bool found = dispatch(req, {});
    std::unique_lock lock(shared->mutex);
    shared->answered.wait_for(lock, std::chrono::seconds(60), [&] { return shared->replies > 0; });
    ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(found) << req.name;
    EXPECT_EQ(shared->replies, 1) << req.name;
    return shared->answer;
  }
  void config(const std::string& toml) const { write_text(home.root() / "config.toml", toml); }

  // A plain connection: no pragmas of the program's own.
  static sql::Db raw(const std::filesystem::path& path) {
    auto db = sql::open(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    if (!db) ADD_FAILURE() << db.error();
    return db ? std::move(*db) : sql::Db();
  }
  void exec(const std::string& text) const { exec_on(db_path(), text); }
  static void exec_on(const std::filesystem::path& path, const std::string& text) {
    auto db = raw(path);
    auto ran = sql::exec(db.get(), text.c_str());
    ASSERT_TRUE(ran) << ran.error() << "\n" << text;
  }

  // Every row as its columns' text joined by "|", NULL as "NULL".
  std::vector<std::string> rows(const std::string& query) const { return rows_of(db_path(), query); }
  static std::vector<std::string> rows_of(const std::filesystem::path& path, const std::string& query) {
    std::vector<std::string> out;
    auto db = raw(path);
    auto stmt = sql::prepare(db.get(), query);
    if (!stmt) {
      ADD_FAILURE() << stmt.error() << "\n" << query;
      return out;
    }
    sqlite3_stmt* s = stmt->get();
    while (sqlite3_step(s) == SQLITE_ROW) {
      std::string row;
      for (int i = 0; i < sqlite3_column_count(s); ++i) {
        if (i) row += "|";
        auto* t = sqlite3_column_text(s, i);
        row += t ? reinterpret_cast<const char*>(t) : "NULL";
      }
      out.push_back(std::move(row));
    }
    return out;
  }

  TempHome home;
};

}  // namespace orbeline::testing
