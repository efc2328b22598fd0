// Sign-in start: endpoints, PKCE, the pending verifier, the page URLs and the two commands; the
// readers of the token endpoint's answer and of ID tokens.
#include "auth/sign_in.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sodium.h>

#include <map>
#include <set>

#include "context/deployment.hpp"
#include "support/main_queue.hpp"
#include "support/sign_in_fixture.hpp"

using namespace orbeline;
using orbeline::testing::b64url;
using orbeline::testing::id_token;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using nlohmann::json;

namespace {

// The sign-in service's own check of a verifier against the challenge it was sent.
std::string s256(const std::string& verifier) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size());
  // A SHA-256 digest is 32 raw bytes that may include zeros, so the view is built with an explicit
  // length. Unpadded base64url turns them into 43 characters.
  return b64url(std::string_view(reinterpret_cast<char*>(digest), sizeof digest));
}

// Returns the value as it stands in the URL, still percent-encoded. The key is matched together
// with its leading '&', so a pair directly behind '?' is not found and gives an empty string, like
// a missing key.
std::string query_value(const std::string& url, const std::string& key) {
  auto at = url.find("&" + key + "=");
  if (at == std::string::npos) return {};
  at += key.size() + 2;
  // For the last pair the inner find gives npos; npos minus at is still a huge count, and substr
  // cuts it off at the end of the URL.
  return url.substr(at, url.find('&', at) - at);
}

// An application handle whose browser records the URLs it is asked to open.
struct Browser {
  // Refused URLs do not land here, so an empty list means that no page was opened.
  std::vector<std::string> opened;
  std::optional<std::string> refuse;
  // The lambda holds a pointer to this Browser, which therefore has to stay in place for as long
  // as the handle or a copy of it may be called.
  AppHandle app() {
    AppHandle a;
    a.open_url = [this](std::string url) -> std::expected<void, std::string> {
      if (refuse) return std::unexpected(*refuse);
      opened.push_back(std::move(url));
      return {};
    };
    return a;
  }
};

// The pending verifier and the configuration override outlive a single test, so the fixture
// empties the one and replaces the other before the body runs.
class SignInStart : public ::testing::Test {
 protected:
  // Also called by hand from a test that changes site: the override is built from the member's
  // value at the time of the call, and the slot is emptied again.
  void SetUp() override {
    (void)take_pending_verifier();
    // The client id contains a space and an '&' so that a missing encoding step would show in the
    // page URLs.
    override_auth_config_for_tests(AuthConfig{"https://auth.example", "client 1&2", "https://api.example", site});
  }
  // Lifts the override, so tests that run later in the same process do not see this fixture's
  // addresses.
  void TearDown() override { override_auth_config_for_tests(std::nullopt); }
  std::string site = "https://site.example";
};

}  // namespace

TEST(AuthConfig, EachVariableVerbatimWhenSetAndUtf8) {
  const AuthConfig defaults{std::string(kDefaultCognitoDomain), std::string(kDefaultCognitoClientId),
                            std::string(kDefaultApiBase), std::string(kDefaultSiteBase)};
  struct Case {
    // A name absent from the map is an unset variable and takes the default. An empty string
    // counts as set and is kept, as is surrounding whitespace; a value with the byte 0xFF is not
    // UTF-8 and falls back to the default.
    std::map<std::string, std::string> env;
    AuthConfig want;
  } cases[] = {
      {{}, defaults},
      {{{"VORN_COGNITO_DOMAIN", "http://127.0.0.1:9"},
        {"VORN_COGNITO_CLIENT_ID", "abc"},
        {"VORN_API_BASE", "http://127.0.0.1:8/"},
        {"VORN_SITE_BASE", ""}},
       {"http://127.0.0.1:9", "abc", "http://127.0.0.1:8/", ""}},
      {{{"VORN_API_BASE", " padded "}, {"VORN_SITE_BASE", "https://bad\xff.example"}},
       {defaults.cognito_domain, defaults.client_id, " padded ", defaults.site_base}},
  };
  for (const auto& c : cases) {
    // The returned pointer refers into c.env, which outlives the call.
    auto got = auth_config_from([&](const char* name) -> const char* {
      auto it = c.env.find(name);
      return it == c.env.end() ? nullptr : it->second.c_str();
    });
    EXPECT_EQ(got, c.want);
  }
}

TEST(Pkce, FreshVerifiersWithTheirS256Challenges) {
  std::set<std::string> verifiers;
  for (int i = 0; i < 50; ++i) {
    auto pair = new_pkce_pair();
    EXPECT_THAT(pair.verifier, MatchesRegex("[A-Za-z0-9_-]{43}"));
    EXPECT_THAT(pair.challenge, MatchesRegex("[A-Za-z0-9_-]{43}"));
    // The hash runs over the verifier's 43 characters as text, not over bytes decoded from them.
    EXPECT_EQ(pair.challenge, s256(pair.verifier));
    verifiers.insert(pair.verifier);
  }
  // The set drops duplicates, so a size of 50 means that no verifier came up twice.
  EXPECT_EQ(verifiers.size(), 50u);
}

TEST(FormEncode, KeepsTheFormSetAndEncodesTheRest) {
  EXPECT_EQ(form_encode("aZ09*-._"), "aZ09*-._");
  // A space becomes '+', while '~' is escaped although many URL encoders leave it alone. Escaping
  // goes byte by byte over UTF-8: é is C3 A9 and gives two escapes.
  EXPECT_EQ(form_encode("a b&c=d/~é"), "a+b%26c%3Dd%2F%7E%C3%A9");
  EXPECT_EQ(form_encode(kRedirectUri), "orbeline%3A%2F%2Fauth%2Fcallback");
}

TEST_F(SignInStart, PageUrlsCarryTheFivePairsInOrder) {
  const AuthConfig config = auth_config();
  const std::string query =
      "desktop=1&client_id=client+1%262&redirect_uri=orbeline%3A%2F%2Fauth%2Fcallback&code_challenge=CH-_"
      "&code_challenge_method=S256";
  EXPECT_EQ(login_url(config, "CH-_").value(), "https://site.example/login?" + query);
  EXPECT_EQ(signup_url(config, "CH-_").value(), "https://site.example/signup?" + query);

  AuthConfig odd = config;
  odd.site_base = "https://site.example/";  // a trailing slash stays
  EXPECT_EQ(login_url(odd, "CH-_").value(), "https://site.example//login?" + query);
  odd.site_base = "https://site.example/app?ref=x";
  // The page path is appended to the base as text, so it ends up inside the existing query:
  // "?ref=x" becomes "?ref=x/login". As a query is already there, the pairs follow with '&'
  // instead of '?'.
  EXPECT_EQ(login_url(odd, "CH-_").value(), "https://site.example/app?ref=x/login&" + query);
  odd.site_base = "https://site.example/app#top";
  // Here the appended path lands in the fragment, "#top/login", and the pairs go in before the
  // '#', where a query belongs.
  EXPECT_EQ(login_url(odd, "CH-_").value(), "https://site.example/app?" + query + "#top/login");
  odd.site_base = "";
  EXPECT_EQ(login_url(odd, "CH-_").error(), "relative URL without a base");
  // Without a scheme the base is no absolute URL, so it fails just like the empty one.
  odd.site_base = "site.example";
  EXPECT_EQ(signup_url(odd, "CH-_").error(), "relative URL without a base");
}

TEST_F(SignInStart, SecondAttemptsVerifierReplacesTheFirst) {
  Browser browser;
  ASSERT_TRUE(auth_sign_in(browser.app()));
  ASSERT_TRUE(auth_sign_up(browser.app()));
  ASSERT_EQ(browser.opened.size(), 2u);
  EXPECT_THAT(browser.opened[0], ::testing::StartsWith("https://site.example/login?desktop=1&"));
  EXPECT_THAT(browser.opened[1], ::testing::StartsWith("https://site.example/signup?desktop=1&"));

  auto verifier = take_pending_verifier();
  ASSERT_TRUE(verifier);
  // Base64url characters pass through form encoding unchanged, so the raw query value can be
  // compared with the computed challenge directly.
  EXPECT_EQ(query_value(browser.opened[1], "code_challenge"), s256(*verifier));
  EXPECT_NE(query_value(browser.opened[0], "code_challenge"), s256(*verifier));
  EXPECT_FALSE(take_pending_verifier()) << "taking empties the slot";
}

TEST_F(SignInStart, FailuresKeepTheNewVerifier) {
  Browser browser;
  browser.refuse = "no xdg-open";
  EXPECT_EQ(auth_sign_in(browser.app()).error(), "could not open browser: no xdg-open");
  // Taking the verifier also empties the slot, so the later check can be met only by a verifier
  // from the second attempt.
  EXPECT_TRUE(take_pending_verifier());

  // The base is read when the override is made, so changing site has no effect until SetUp runs
  // again.
  site = "";
  SetUp();
  // The browser still refuses, yet the URL error is reported: building the URL fails before the
  // browser is asked.
  EXPECT_EQ(auth_sign_up(browser.app()).error(), "relative URL without a base");
  EXPECT_TRUE(take_pending_verifier());
  EXPECT_TRUE(browser.opened.empty());
}

TEST_F(SignInStart, ThroughTheDispatcherWithTheApplicationsBrowser) {
  orbeline::testing::MainQueue queue;
  Browser browser;
  std::vector<std::pair<bool, std::string>> replies;
  Request req{"auth_sign_in", nlohmann::ordered_json::object(),
              Reply([&](bool ok, std::string text) { replies.emplace_back(ok, std::move(text)); })};
  ASSERT_TRUE(dispatch(req, browser.app()));
  // The reply arrives through the main queue, so the queue has to be run until the callback has
  // stored something.
  ASSERT_TRUE(queue.run_until([&] { return !replies.empty(); }));
  // Success without a result is sent as the JSON text "null".
  EXPECT_EQ(replies[0], std::make_pair(true, std::string("null")));
  ASSERT_EQ(browser.opened.size(), 1u);
}

TEST(TokenResponse, StrictReader) {
  auto ok = parse_token_response(R"({"access_token":"a","id_token":"i","expires_in":3600,"token_type":"Bearer"})");
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ(ok->access_token, "a");
  // A missing refresh token and an explicit null read the same: no value, and no error.
  EXPECT_FALSE(ok->refresh_token);
  EXPECT_EQ(ok->expires_in, 3600u);
  EXPECT_EQ(parse_token_response(R"({"access_token":"a","id_token":"i","refresh_token":null,"expires_in":1})")
                ->refresh_token,
            std::nullopt);

  struct Case {
    std::string body, error;
  } rejected[] = {
      {R"({"access_token":"a","expires_in":1})", "missing field `id_token`"},
      {R"({"access_token":"a","id_token":"i","expires_in":-1})",
       "invalid type for field `expires_in`: expected an unsigned 64-bit integer"},
      {R"({"access_token":"a","id_token":"i","expires_in":1.5})",
       "invalid type for field `expires_in`: expected an unsigned 64-bit integer"},
      {R"({"access_token":"a","access_token":"b","id_token":"i","expires_in":1})", "duplicate field `access_token`"},
      {R"(["access_token"])", "invalid type: expected struct TokenResponse"},
      {R"({"access_token":"a","id_token":"i","expires_in":1e400})", "number overflow parsing '1e400'"},
  };
  for (const auto& c : rejected) EXPECT_EQ(parse_token_response(c.body).error(), c.error) << c.body;
  // The text for a body that is not JSON is left open; it just has to be rejected.
  EXPECT_FALSE(parse_token_response("<html>"));
}

TEST(IdTokenClaims, ReadsThePayloadOnly) {
  struct Case {
    json claims;
    std::string email, sub;
    // An empty name is a present value and differs from nullopt. Without "name", the given and
    // family names are joined with a space and trimmed at the outer ends: " Ada " and "Lovelace"
    // give "Ada  Lovelace", with both inner spaces kept. Claims of the wrong type count as absent,
    // and so does everything in a payload that is an array.
    std::optional<std::string> name, picture;
  } cases[] = {
      {{{"email", "a@x"}, {"sub", "s1"}, {"name", ""}, {"picture", "https://p"}}, "a@x", "s1", "", "https://p"},
      {{{"given_name", "Ada"}}, "(unknown)", "", "Ada", std::nullopt},
      {{{"given_name", " Ada "}, {"family_name", "Lovelace"}, {"email", 7}}, "(unknown)", "", "Ada  Lovelace", std::nullopt},
      {{{"family_name", 3}, {"sub", 9}}, "(unknown)", "", std::nullopt, std::nullopt},
      {json::array({1, 2}), "(unknown)", "", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = id_token_claims(id_token(c.claims));
    ASSERT_TRUE(got) << got.error().full();
    EXPECT_EQ(got->email, c.email) << c.claims;
    EXPECT_EQ(got->sub, c.sub) << c.claims;
    EXPECT_EQ(got->name, c.name) << c.claims;
    EXPECT_EQ(got->picture, c.picture) << c.claims;
  }

  // The standard alphabet is accepted too, padding by neither.
  EXPECT_EQ(id_token_claims("h." + std::string("eyJlbWFpbCI6Ij4/PiJ9") + ".s")->email, ">?>");
  EXPECT_EQ(id_token_claims("h." + b64url(R"({"email":"a"})") + "==.s").error().message, "decoding id_token payload");
  EXPECT_EQ(id_token_claims("a.b").error().message, "malformed id_token (expected 3 segments)");
  EXPECT_EQ(id_token_claims("a.b.c.d").error().message, "malformed id_token (expected 3 segments)");
  // Two dots make three empty segments, so the count passes and the failure comes from the JSON
  // parser.
  EXPECT_THAT(id_token_claims("..").error().message, ::testing::StartsWith("parse error")) << "an empty payload is no JSON";
  EXPECT_EQ(id_token_claims("h." + b64url(R"({"exp":1e400})") + ".s").error().message, "number overflow parsing '1e400'");
  auto not_json = id_token_claims("h." + b64url("{SECRET") + ".s");
  ASSERT_FALSE(not_json);
  // The JSON library's parse errors quote the text last read, so its message cannot be passed on
  // as it is: it would carry token contents into the error.
  EXPECT_THAT(not_json.error().full(), ::testing::Not(HasSubstr("SECRET")));
}
