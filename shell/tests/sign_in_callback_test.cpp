// The sign-in callback link against an in-process fake sign-in service: the query readers, the code
// exchange, direct delivery, and what a completed sign-in leaves behind.
#include "auth/sign_in_callback.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "auth/link_delivery.hpp"
#include "auth/profiles.hpp"
#include "auth/session_summary.hpp"
#include "store/sqlite.hpp"
#include "support/sign_in_fixture.hpp"

using namespace orbeline;
using orbeline::testing::b64url;
using orbeline::testing::id_token;
using orbeline::testing::SignInTest;
using ::testing::HasSubstr;
using ::testing::Not;
using nlohmann::json;

namespace {

constexpr const char* kCallback = "orbeline://auth/callback";
// Longer than the 50 bytes a log line shows, so the tests can tell the whole address in the
// session from its shortened copy in the log.
const std::string kPicture = "https://pictures.example/very/long/path/to/the/avatar-of-ada-é.png";

// By default the `sub` claim is present but empty, which the session is expected to hold as no
// `sub` at all.
std::string ada_id_token(const std::string& sub = "") {
  return id_token({{"email", "ada@example.com"}, {"sub", sub}, {"name", "Ada L"}, {"picture", kPicture}});
}

// The access and refresh tokens contain SECRET, so that one search of the log finds a leak of
// either. Without `refresh` the key is missing altogether, which differs from an empty value.
std::string token_answer(const std::string& id, bool refresh = true) {
  json j{{"access_token", "at-SECRET-1"}, {"id_token", id}, {"expires_in", 600}};
  if (refresh) j["refresh_token"] = "rt-SECRET-1";
  return j.dump();
}

// Fixture that runs callback links against the fake service and records the events sent to the
// window, name then payload in one string. Events may come from other threads when links arrive
// through on_second_instance, so the list is touched under `mutex`, and `changed` wakes a test
// that waits for them. The pending verifier outlives a fixture, so it is taken away before and
// after the test.
class SignInCallback : public SignInTest {
 protected:
  void SetUp() override {
    SignInTest::SetUp();
    (void)take_pending_verifier();
    app.emit = [this](std::string_view event, const json& payload) {
      std::lock_guard lock(mutex);
      events.push_back(std::string(event) + " " + payload.dump());
      changed.notify_all();
    };
  }
  void TearDown() override {
    (void)take_pending_verifier();
    SignInTest::TearDown();
  }

  struct Outcome {
    std::expected<void, AuthError> result;
    std::string log;
  };
  // Runs the link to its end and returns what it wrote to stderr along with the result. The call
  // must be finished before the captured text is fetched, since fetching ends the capture.
  Outcome handle(const std::string& link) {
    ::testing::internal::CaptureStderr();
    auto result = handle_deep_link(app, link);
    return {std::move(result), ::testing::internal::GetCapturedStderr()};
  }

  std::vector<std::string> emitted() {
    std::lock_guard lock(mutex);
    return events;
  }

  AppHandle app;
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> events;
};

bool has_table(const std::filesystem::path& db_path, const char* table) {
  // Read-only, so that looking for the table cannot create the database it is meant to find. A
  // failure in any of the steps counts as no table.
  auto db = sql::open(db_path, SQLITE_OPEN_READONLY);
  if (!db) return false;
  auto stmt = sql::prepare(db->get(), "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?");
  if (!stmt || !sql::bind_all(stmt->get(), std::string_view(table))) return false;
  auto row = sql::step(stmt->get());
  return row && *row;
}

}  // namespace

TEST(CallbackQuery, FormDecodedPairsAndTheLastOfARepeatedKey) {
  // The empty piece between `&&` is skipped, `+` and `%20` become blanks, `%2B` a plus, `c`
  // without `=` gets an empty value, and `a=2` replaces `a=1`. `%ff` is no valid UTF-8 and turns
  // into U+FFFD, `e=p=q` is split at the first `=`, and `%zz`, being no hex pair, stays as it is.
  EXPECT_EQ(parse_query_map("a=1&&b=x+y%20z%2B&c&a=2&d=%ff&=v&e=p=q&f=%zz"),
            (QueryMap{{"a", "2"}, {"b", "x y z+"}, {"c", ""}, {"d", "\xEF\xBF\xBD"}, {"", "v"}, {"e", "p=q"}, {"f", "%zz"}}));
  EXPECT_TRUE(parse_query_map("").empty());

  auto link = parse_link("orbeline://auth/callback?code=a b#frag");
  ASSERT_TRUE(link) << link.error();
  // parse_link hands the query on undecoded and without the fragment. A link with no `?` has
  // nullopt here, not an empty string.
  EXPECT_EQ(link->query, "code=a b");
  EXPECT_EQ(parse_link("orbeline://auth/callback")->query, std::nullopt);
  EXPECT_FALSE(parse_link("x=orbeline://auth/callback?code=1"));
}

TEST(CallbackQuery, TheCodeOrWhyThereIsNone) {
  struct Case {
    std::string link;
    // An empty string is a code that was given but empty; nullopt means that the reader must fail
    // with `error`. Of two `code` values the first is taken, unlike in parse_query_map, where the
    // last one stays. An `error` parameter wins over a code on either side of it.
    std::optional<std::string> code;
    std::string error;
  } cases[] = {
      {"orbeline://auth/callback?code=c1&code=c2", "c1", ""},
      {"orbeline://auth/callback?code=", "", ""},
      {"orbeline://auth/callback?state=s&code=a%2Fb", "a/b", ""},
      {"orbeline://auth/callback", std::nullopt, "deep-link URL had no `code` parameter"},
      {"orbeline://auth/callback?codes=1", std::nullopt, "deep-link URL had no `code` parameter"},
      {"orbeline://auth/callback?error=access_denied&code=c", std::nullopt, "Cognito returned error: access_denied"},
      {"orbeline://auth/callback?code=c&error=server+error", std::nullopt, "Cognito returned error: server error"},
      {"--link=orbeline://auth/callback?code=c", std::nullopt, "parsing deep-link URL"},
  };
  for (const auto& c : cases) {
    auto got = extract_code(c.link);
    if (c.code) {
      ASSERT_TRUE(got) << c.link << ": " << got.error().full();
      EXPECT_EQ(*got, *c.code) << c.link;
    } else {
      ASSERT_FALSE(got) << c.link;
      EXPECT_EQ(got.error().message, c.error) << c.link;
    }
  }
  EXPECT_EQ(extract_code("--link=orbeline://x").error().causes, std::vector<std::string>{"Bad scheme"});
}

// One leading plus is allowed, and digits up to the largest 64-bit value, 18446744073709551615.
// One more no longer fits and, like a minus, a unit, a blank or nothing, falls back to 3600
// seconds. Zero is a proper value and is kept.
TEST(CallbackQuery, LifetimeOfDirectlyDeliveredTokens) {
  struct Case {
    std::optional<std::string> value;
    std::uint64_t seconds;
  } cases[] = {
      {"+60", 60},     {"60", 60},         {"0", 0},  {"18446744073709551615", UINT64_MAX},
      {"-60", 3600},   {"60s", 3600},      {"", 3600}, {"18446744073709551616", 3600},
      {"+", 3600},     {"++1", 3600},      {" 60", 3600}, {std::nullopt, 3600},
  };
  for (const auto& c : cases) EXPECT_EQ(direct_lifetime(c.value), c.seconds) << c.value.value_or("<absent>");
}

TEST_F(SignInCallback, FailuresNameTheirCauseAndSignNobodyIn) {
  struct Case {
    std::string name;
    bool pending;          // a sign-in was started, so a verifier waits
    std::string link;
    int status = 0;        // the token endpoint's answer, when the link gets that far
    std::string body;
    std::string message;
    // Left empty where the causes are not compared.
    std::string full;      // with the causes
    // Tells how far the link got: true where it fails before the verifier is taken, as with a bad
    // scheme or an error from the service, and false once an exchange has begun. Where no sign-in
    // was pending it is false as well, there being nothing to keep.
    bool verifier_stays;
  } cases[] = {
      {"not a URL", true, "x=orbeline://auth/callback?code=c", 0, "", "parsing deep-link URL",
       "parsing deep-link URL: Bad scheme", true},
      {"no query", true, kCallback, 0, "", "deep-link URL had no `code` parameter", "", true},
      {"the service's error", true, std::string(kCallback) + "?error=access_denied&code=c-SECRET", 0, "",
       "Cognito returned error: access_denied", "", true},
      {"no sign-in started", false, std::string(kCallback) + "?code=c-SECRET", 0, "",
       "no PKCE verifier — was sign-in initiated from this process?", "", false},
      {"a refused code", true, std::string(kCallback) + "?code=c-SECRET", 400, R"({"error":"invalid_grant"})",
       R"(token exchange returned 400 Bad Request: {"error":"invalid_grant"})", "", false},
      {"an unknown status", true, std::string(kCallback) + "?code=c-SECRET", 599, "",
       "token exchange returned 599 <unknown status code>: ", "", false},
      {"no id_token in the answer", true, std::string(kCallback) + "?code=c-SECRET", 200,
       R"({"access_token":"at-SECRET","expires_in":1})", "parsing /oauth2/token response",
       "parsing /oauth2/token response: missing field `id_token`", false},
      {"a negative lifetime", true, std::string(kCallback) + "?code=c-SECRET", 200,
       R"({"access_token":"at-SECRET","id_token":"a.b.c","expires_in":-1})", "parsing /oauth2/token response", "",
       false},
      {"an ID token of two segments", true, std::string(kCallback) + "?code=c-SECRET", 200,
       R"({"access_token":"at-SECRET","id_token":"a.b","expires_in":1})", "malformed id_token (expected 3 segments)",
       "", false},
      {"a padded ID token payload", true, std::string(kCallback) + "?code=c-SECRET", 200,
       json{{"access_token", "at-SECRET"}, {"id_token", "h." + b64url(R"({"email":"a"})") + "==.s"}, {"expires_in", 1}}
           .dump(),
       "decoding id_token payload", "", false},
      {"direct delivery without id_token", true, std::string(kCallback) + "?access_token=at-SECRET", 0, "",
       "direct callback missing id_token", "", true},
      {"direct delivery nobody asked for", false,
       std::string(kCallback) + "?access_token=at-SECRET&id_token=" + ada_id_token(), 0, "",
       "direct token delivery refused — no PKCE verifier: sign-in was not initiated from this process", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    (void)take_pending_verifier();
    if (c.pending) set_pending_verifier("verifier-1");
    answer_tokens(c.status, c.body);
    // The service keeps its requests through the whole loop, so the difference is what counts: one
    // for a case with a status, none for status 0, where the link must fail before the token
    // endpoint is asked.
    const auto before = service.requests().size();

    auto out = handle(c.link);
    ASSERT_FALSE(out.result);
    EXPECT_EQ(out.result.error().message, c.message);
    if (!c.full.empty()) {
      EXPECT_EQ(out.result.error().full(), c.full);
    }
    EXPECT_EQ(service.requests().size() - before, c.status ? 1u : 0u);
    EXPECT_EQ(take_pending_verifier().has_value(), c.verifier_stays);
    EXPECT_FALSE(stored());
    EXPECT_EQ(active_profile(), std::nullopt);
    EXPECT_TRUE(emitted().empty());
    EXPECT_THAT(out.log, Not(HasSubstr("SECRET")));
  }

  // A service that cannot be reached.
  unreachable_service();
  set_pending_verifier("verifier-1");
  auto out = handle(std::string(kCallback) + "?code=c");
  ASSERT_FALSE(out.result);
  EXPECT_EQ(out.result.error().message, "posting to /oauth2/token");
  EXPECT_EQ(out.result.error().causes.size(), 1u);
  EXPECT_FALSE(take_pending_verifier()) << "a failed exchange uses the verifier up";
}

TEST_F(SignInCallback, ACodeExchangeSignsInAndActivatesTheProfile) {
  answer_tokens(200, token_answer(ada_id_token()));
  set_pending_verifier("verifier-1");
  // The code is decoded to `c SECRET/1` and encoded again for the form body, so a step done twice,
  // or on one side alone, would change the spelling expected below.
  auto out = handle(std::string(kCallback) + "?code=c+SECRET%2F1&state=s");
  ASSERT_TRUE(out.result) << out.result.error().full();

  auto seen = service.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].target, "/oauth2/token");
  EXPECT_EQ(seen[0].body,
            "grant_type=authorization_code&client_id=client-1&code=c+SECRET%2F1"
            "&redirect_uri=orbeline%3A%2F%2Fauth%2Fcallback&code_verifier=verifier-1");
  EXPECT_EQ(seen[0].header("Content-Type"), "application/x-www-form-urlencoded");
  EXPECT_EQ(seen[0].header("Authorization"), "<absent>");
  EXPECT_FALSE(take_pending_verifier());

  auto session = stored();
  ASSERT_TRUE(session);
  EXPECT_EQ(session->access_token, "at-SECRET-1");
  EXPECT_EQ(session->refresh_token, "rt-SECRET-1");
  EXPECT_EQ(session->email, "ada@example.com");
  EXPECT_EQ(session->name, "Ada L");
  EXPECT_EQ(session->picture, kPicture) << "whole in the session";
  EXPECT_EQ(session->sub, std::nullopt) << "an empty sub claim";
  EXPECT_NEAR(static_cast<double>(session->expires_at_unix), static_cast<double>(unix_now() + 600), 5);

  const auto dir = profile_dir(*session);
  EXPECT_EQ(active_profile(), dir.string());
  EXPECT_TRUE(has_table(dir / "state.db", "balance")) << "the profile's state.db is migrated";

  ASSERT_EQ(emitted().size(), 1u);
  // The event's countdown was taken when it was sent: a moment (on a busy machine, seconds) before ours.
  const std::string prefix = "auth-changed ";
  ASSERT_EQ(emitted()[0].rfind(prefix, 0), 0u) << emitted()[0];
  auto sent = json::parse(emitted()[0].substr(prefix.size()));
  // Worked out later than the event's summary, so its countdown can be lower, say 598 against 600.
  // The sent value is held between the two and then overwritten, so that the remaining fields can
  // be compared exactly.
  json expected = summary_json(session_summary(*session));
  const auto sent_countdown = sent["expires_in_seconds"].get<std::int64_t>();
  EXPECT_GE(sent_countdown, expected["expires_in_seconds"].get<std::int64_t>());
  EXPECT_LE(sent_countdown, 600);
  sent["expires_in_seconds"] = expected["expires_in_seconds"];
  EXPECT_EQ(sent, expected);

  // The lines of the steps, in order, and neither the code, the tokens nor the e-mail address.
  const std::string picture_start = kPicture.substr(0, 50);
  const std::vector<std::string> lines = {
      "[auth] deep-link received: orbeline://auth/callback?code=…&state=…",
      "[auth] code extracted, exchanging...",
      "[auth] verifier found, calling exchange_code...",
      "[auth] posting to " + service.url() + "/oauth2/token...",
      "[auth] token endpoint returned 200 OK",
      "[auth] tokens received, decoding id_token...",
      "[auth] SUCCESS — email=…, picture=Some(\"" + picture_start + "\")",
      "[auth] saving to keyring...",
      "[profile] activated for …: " + dir.string(),
      "[auth] emitting auth-changed event...",
      "[auth] COMPLETE — signed in as …",
  };
  // Each search starts where the last match ended, so a line that comes too early counts as
  // missing. The added newline makes the match reach the end of the line, which keeps the picture
  // entry from running past its 50 bytes.
  std::size_t at = 0;
  for (const auto& line : lines) {
    auto found = out.log.find(line + "\n", at);
    ASSERT_NE(found, std::string::npos) << "missing or out of order: " << line << "\n" << out.log;
    at = found + line.size();
  }
  EXPECT_THAT(out.log, Not(HasSubstr("SECRET")));
  EXPECT_THAT(out.log, Not(HasSubstr("ada@example.com")));
  EXPECT_THAT(out.log, Not(HasSubstr("verifier-1")));
}

TEST_F(SignInCallback, PictureLinesCutAtACharacterBoundary) {
  // Byte 50 falls inside "é": the line keeps 49 bytes.
  const std::string picture = std::string(49, 'p') + "é-rest";
  answer_tokens(200, token_answer(id_token({{"email", "e@x"}, {"picture", picture}})));
  set_pending_verifier("v");
  auto out = handle(std::string(kCallback) + "?code=c");
  ASSERT_TRUE(out.result);
  EXPECT_THAT(out.log, HasSubstr("picture=Some(\"" + std::string(49, 'p') + "\")\n"));

  // No `picture` claim and no refresh token this time. The token stored by the sign-in before is
  // not carried over: the session ends up without one.
  answer_tokens(200, token_answer(id_token({{"email", "e@x"}}), false));
  set_pending_verifier("v");
  out = handle(std::string(kCallback) + "?code=c");
  ASSERT_TRUE(out.result);
  EXPECT_THAT(out.log, HasSubstr("picture=None\n"));
  EXPECT_EQ(stored()->refresh_token, std::nullopt);
}

TEST_F(SignInCallback, DirectDeliveryOnlyForASignInOfOurs) {
  set_pending_verifier("verifier-1");
  // `%2B60` decodes to `+60` and gives 60 seconds. `refresh_token=` is there but empty, and is
  // stored as an empty string rather than as nothing.
  auto out = handle(std::string(kCallback) + "?access_token=at-SECRET-d&id_token=" + ada_id_token("sub-1") +
                    "&expires_in=%2B60&refresh_token=");
  ASSERT_TRUE(out.result) << out.result.error().full();
  EXPECT_TRUE(service.requests().empty()) << "nothing to exchange";
  EXPECT_FALSE(take_pending_verifier()) << "the pending sign-in is used up";
  auto session = stored();
  ASSERT_TRUE(session);
  EXPECT_EQ(session->access_token, "at-SECRET-d");
  EXPECT_EQ(session->refresh_token, "") << "present, if empty";
  EXPECT_EQ(session->sub, "sub-1");
  EXPECT_NEAR(static_cast<double>(session->expires_at_unix), static_cast<double>(unix_now() + 60), 5);
  EXPECT_EQ(active_profile(), profile_dir(*session).string());
  EXPECT_EQ(emitted().size(), 1u);
  EXPECT_THAT(out.log, HasSubstr("[auth] direct token delivery path\n"));
  EXPECT_THAT(out.log, Not(HasSubstr("[auth] code extracted")));
  EXPECT_THAT(out.log, Not(HasSubstr("SECRET")));

  // The same link again: nobody is waiting for it any more.
  out = handle(std::string(kCallback) + "?access_token=at-SECRET-e&id_token=" + ada_id_token("sub-2"));
  // The verifier went with the first link, so this one is refused although it carries both tokens;
  // the session and the single event of the first remain.
  ASSERT_FALSE(out.result);
  EXPECT_EQ(stored()->access_token, "at-SECRET-d");
  EXPECT_EQ(emitted().size(), 1u);
}

TEST_F(SignInCallback, AFailedEmissionKeepsTheSignIn) {
  // The event is sent after the session is stored and the profile activated, so an exception here
  // comes back as an error but undoes neither.
  app.emit = [](std::string_view, const json&) { throw std::runtime_error("window gone"); };
  answer_tokens(200, token_answer(ada_id_token()));
  set_pending_verifier("v");
  auto out = handle(std::string(kCallback) + "?code=c");
  ASSERT_FALSE(out.result);
  EXPECT_EQ(out.result.error().message, "window gone");
  EXPECT_TRUE(stored());
  EXPECT_TRUE(active_profile());
}

TEST_F(SignInCallback, TwoLinksWithOneCodeExchangeItOnce) {
  answer_tokens(200, token_answer(ada_id_token()));
  set_deep_link_handler(handle_deep_link);
  set_pending_verifier("verifier-1");
  const std::string link = std::string(kCallback) + "?code=c-SECRET";
  ::testing::internal::CaptureStderr();
  // The first argument is the program's own path, after which the same link comes twice. Whichever
  // is handled first takes the verifier and does the exchange; the other finds none and reports
  // auth-error.
  on_second_instance(app, {"/usr/bin/orbeline-gui", link, link}, "/");
  bool both;
  {
    std::unique_lock lock(mutex);
    // The wait releases `mutex`, without which emit could not add to the list, and it tests the
    // count itself, so events that came before the wait are not missed.
    both = changed.wait_for(lock, std::chrono::seconds(30), [&] { return events.size() == 2; });
  }
  const std::string log = ::testing::internal::GetCapturedStderr();
  // The handler is set outside the fixture, so it is cleared before the ASSERT can leave the test;
  // the capture is ended above for the same reason.
  set_deep_link_handler(nullptr);
  ASSERT_TRUE(both) << log;

  EXPECT_EQ(service.requests().size(), 1u);
  auto got = emitted();
  // The two links may finish in either order; sorted, `auth-changed` comes before `auth-error`.
  std::sort(got.begin(), got.end());
  EXPECT_THAT(got[0], ::testing::StartsWith("auth-changed {"));
  EXPECT_EQ(got[1], "auth-error \"no PKCE verifier — was sign-in initiated from this process?\"");
  EXPECT_THAT(log, HasSubstr("[auth] deep-link failed: no PKCE verifier — was sign-in initiated from this process?\n"));
  EXPECT_THAT(log, Not(HasSubstr("SECRET")));
}
