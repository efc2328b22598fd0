// The authenticated backend requests and the api_* commands, against an in-process fake backend
// and fake sign-in service.
#include "backend/requests.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <future>
#include <thread>

#include "auth/sign_in.hpp"
#include "backend/http.hpp"
#include "lib/bridge.hpp"
#include "lib/client_active.hpp"
#include "support/main_queue.hpp"
#include "support/sign_in_fixture.hpp"

using namespace orbeline;
using orbeline::testing::answer_json;
using orbeline::testing::closed_port;
using orbeline::testing::renewal_answer;
using orbeline::testing::SignInTest;
using orbeline::testing::user_session;
using ::testing::HasSubstr;
// Objects in the order written, as the page and the backend write them.
using nlohmann::ordered_json;

namespace {

// Starts each test with a stored session that has an hour left, so requests go out without renewal
// unless a test stores an older one.
class BackendRequests : public SignInTest {
 protected:
  void SetUp() override {
    SignInTest::SetUp();
    // A global read by the requests, so it is reset before and after each test to keep one test's
    // value out of the next.
    CLIENT_ACTIVE = false;
    store(user_session(unix_now() + 3600));
  }
  void TearDown() override {
    // An empty optional removes the limit a test has set; otherwise later tests would run under
    // its few hundred milliseconds.
    override_backend_request_limit_for_tests(std::nullopt);
    CLIENT_ACTIVE = false;
    SignInTest::TearDown();
  }
  // Replaces the whole configuration, so the sign-in service's address has to be passed again to
  // keep renewals working; only the API base differs.
  void point_api_at(std::string base) {
    override_auth_config_for_tests(AuthConfig{service.url(), "client-1", std::move(base), "https://site.example"});
  }
  std::expected<ordered_json, std::string> call(const std::string& method, const std::string& path,
                                                ordered_json body = ordered_json::object()) {
    ::testing::internal::CaptureStderr();
    // The body matters to POST alone, and any method other than GET and POST is sent as DELETE.
    // Output to stderr is captured and dropped.
    auto r = method == "GET" ? backend_get(path) : method == "POST" ? backend_post(path, body) : backend_delete(path);
    ::testing::internal::GetCapturedStderr();
    return r;
  }
};

// The page's call through the dispatcher: ok and the reply's JSON text.
std::pair<bool, std::string> api_command(const std::string& name, ordered_json payload) {
  orbeline::testing::MainQueue queue;
  std::optional<std::pair<bool, std::string>> reply;
  Request req{name, std::move(payload), Reply([&](bool ok, std::string text) { reply.emplace(ok, std::move(text)); })};
  EXPECT_TRUE(dispatch(req, {}));
  EXPECT_TRUE(queue.run_until([&] { return reply.has_value(); }));
  // Falls back to a failure with a recognisable text when no reply came, in place of reading an
  // empty optional.
  return reply.value_or(std::make_pair(false, std::string("no reply")));
}

}  // namespace

TEST(BackendUrl, JoinsUnchangedAndKeepsTheApiOrigin) {
  EXPECT_EQ(backend_url("https://api.example", "/state/pull?x=1").value(), "https://api.example/state/pull?x=1");
  EXPECT_EQ(backend_url("https://api.example/", "/me").value(), "https://api.example//me");
  EXPECT_EQ(backend_url("http://127.0.0.1:8080/v1", "/me").value(), "http://127.0.0.1:8080/v1/me");
  EXPECT_EQ(backend_url("https://api.example", "//evil.example/x").value(), "https://api.example//evil.example/x");

  // The leading slash is checked first and the joined URL after it, where a space or a line break
  // gives "Bad path". The base "https:" has no host of its own, so the path would supply one; it
  // is refused as well.
  struct Refused {
    std::string base, path, error;
  } refused[] = {
      {"https://api.example", "@evil.example/x", R"(invalid API path "@evil.example/x": it must begin with "/")"},
      {"https://api.example", ".evil.example/x", R"(invalid API path ".evil.example/x": it must begin with "/")"},
      {"https://api.example", ":8443/x", R"(invalid API path ":8443/x": it must begin with "/")"},
      {"https://api.example", "state", R"(invalid API path "state": it must begin with "/")"},
      {"https://api.example", "", R"(invalid API path "": it must begin with "/")"},
      {"https://api.example", "/a b", R"(invalid API path "/a b": Bad path)"},
      {"https://api.example", "/x\r\nHost: evil", "invalid API path \"/x\r\nHost: evil\": Bad path"},
      {"https:", "//evil.example/x", R"(invalid API base "https:": Unsupported number of slashes following scheme)"},
      {"", "/x", R"(invalid API base "": Bad scheme)"},
  };
  for (const auto& c : refused) EXPECT_EQ(backend_url(c.base, c.path).error(), c.error) << c.path;
}

// The same text ends the fallback messages of failed requests, so a code without a registered
// phrase still needs a readable one.
TEST(HttpStatusText, RegisteredPhraseOrUnknown) {
  EXPECT_EQ(http_status_text(200), "200 OK");
  EXPECT_EQ(http_status_text(404), "404 Not Found");
  EXPECT_EQ(http_status_text(401), "401 Unauthorized");
  EXPECT_EQ(http_status_text(599), "599 <unknown status code>");
}

// For GET and POST an error object becomes "error: detail", with message used when detail is
// absent. An error alone stands by itself, and a detail alone keeps the colon, as in ": bad
// range". A detail of null counts as present, so message is not consulted. Bodies without usable
// texts give method, path and status, and DELETE gives that for a failure even when its body has
// texts. An empty body is null with 204 but a decoding failure with 200.
TEST_F(BackendRequests, AnswersAndErrorTexts) {
  // want holds either the value or the failure text, so one comparison checks both the outcome and
  // its content.
  struct Case {
    std::string method;
    int status;
    std::string body, type;
    std::expected<ordered_json, std::string> want;
  };
  auto fail = [](std::string text) { return std::unexpected(std::move(text)); };
  const std::string json_type = "application/json";
  // The body of a failed request has to decode as a whole: the 400 with 1e400 in it falls back to
  // the status line although its error and detail are fine by themselves.
  const Case cases[] = {
      {"GET", 200, R"({"a":[1,"b"]})", json_type, ordered_json{{"a", {1, "b"}}}},
      {"GET", 200, "null", json_type, ordered_json(nullptr)},
      {"GET", 201, R"("text")", json_type, ordered_json("text")},
      {"GET", 200, "", json_type, fail("error decoding response body")},
      {"GET", 200, "<html>", "text/html", fail("error decoding response body")},
      // A number beyond a double's range, and nesting past what writing the value back can take.
      {"GET", 200, "[1e400]", json_type, fail("error decoding response body")},
      {"GET", 200, std::string(1001, '[') + std::string(1001, ']'), json_type, fail("error decoding response body")},
      {"GET", 200, std::string(100000, '[') + std::string(100000, ']'), json_type, fail("error decoding response body")},
      {"GET", 400, R"({"error":"e","detail":"d","n":1e400})", json_type, fail("GET /x?q=%20 → HTTP 400 Bad Request")},
      {"GET", 404, R"({"error":"not_implemented","detail":"no daily pnl"})", json_type, fail("not_implemented: no daily pnl")},
      {"GET", 500, R"({"error":"internal"})", json_type, fail("internal")},
      {"GET", 400, R"({"detail":"bad range"})", json_type, fail(": bad range")},
      {"GET", 400, R"({"message":"bad range"})", json_type, fail(": bad range")},
      {"GET", 400, R"({"error":"e","detail":"d","message":"m"})", json_type, fail("e: d")},
      {"GET", 400, R"({"detail":null,"message":"m"})", json_type, fail("GET /x?q=%20 → HTTP 400 Bad Request")},
      {"GET", 409, R"({"error":7})", json_type, fail("GET /x?q=%20 → HTTP 409 Conflict")},
      {"GET", 502, R"([{"error":"e"}])", json_type, fail("GET /x?q=%20 → HTTP 502 Bad Gateway")},
      {"GET", 503, R"("down")", json_type, fail("GET /x?q=%20 → HTTP 503 Service Unavailable")},
      {"GET", 500, "<h1>oops</h1>", "text/html", fail("GET /x?q=%20 → HTTP 500 Internal Server Error")},
      {"GET", 599, "", "text/plain", fail("GET /x?q=%20 → HTTP 599 <unknown status code>")},
      {"GET", 302, "", "text/plain", fail("GET /x?q=%20 → HTTP 302 Found")},
      {"POST", 200, R"({"ok":true})", json_type, ordered_json{{"ok", true}}},
      {"POST", 204, "", "", ordered_json(nullptr)},
      {"POST", 422, R"({"error":"invalid","detail":"qty"})", json_type, fail("invalid: qty")},
      {"POST", 404, "", "text/plain", fail("POST /x?q=%20 → HTTP 404 Not Found")},
      {"DELETE", 204, "", "", ordered_json(nullptr)},
      {"DELETE", 200, R"({"deleted":1})", json_type, ordered_json{{"deleted", 1}}},
      {"DELETE", 200, "", json_type, fail("error decoding response body")},
      {"DELETE", 404, R"({"error":"e","detail":"d"})", json_type, fail("DELETE /x?q=%20 → HTTP 404 Not Found")},
  };
  for (const auto& c : cases) {
    backend.set_handler([&](const httplib::Request&, httplib::Response& res) {
      res.status = c.status;
      // Nothing is expected to answer at this address, so following the redirect would end in a
      // transport failure and not in the "HTTP 302 Found" the case wants.
      if (c.status == 302) res.set_header("Location", "http://127.0.0.1:1/elsewhere");
      if (!c.body.empty()) res.set_content(c.body, c.type.c_str());
    });
    auto got = call(c.method, "/x?q=%20");
    EXPECT_EQ(got, c.want) << c.method << " " << c.status << " " << c.body;
  }
  // The path reaches the backend as given: %20 is neither decoded nor encoded a second time.
  for (const auto& seen : backend.requests()) EXPECT_EQ(seen.target, "/x?q=%20");
  // A session with an hour left is used as it is, without asking the sign-in service.
  EXPECT_TRUE(service.requests().empty());
}

TEST_F(BackendRequests, HeadersTheBackendReceives) {
  backend.set_handler([](const httplib::Request&, httplib::Response& res) { answer_json(res, 200, "{}"); });
  ASSERT_TRUE(call("GET", "/state/risk-settings"));
  // Changed between two requests to show that the flag is read for each one: the first carries 0,
  // the second 1.
  CLIENT_ACTIVE = true;
  ASSERT_TRUE(call("POST", "/feedback", ordered_json{{"text", "hi"}, {"n", nullptr}}));
  ASSERT_TRUE(call("DELETE", "/exchanges/acc-1"));
  // A null body is still a body and is sent as the text null, unlike DELETE, which sends nothing.
  ASSERT_TRUE(call("POST", "/exchanges/health", ordered_json(nullptr)));

  auto seen = backend.requests();
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen[0].method, "GET");
  EXPECT_EQ(seen[1].method, "POST");
  EXPECT_EQ(seen[2].method, "DELETE");
  for (const auto& s : seen) {
    EXPECT_EQ(s.header("Authorization"), "Bearer at-SECRET-old");
    EXPECT_EQ(s.header("x-client"), "desktop");
  }
  EXPECT_EQ(seen[0].header("x-client-active"), "0");
  EXPECT_EQ(seen[1].header("x-client-active"), "1");
  EXPECT_EQ(seen[0].header("Content-Type"), "<absent>");
  EXPECT_EQ(seen[1].header("Content-Type"), "application/json");
  EXPECT_EQ(seen[1].body, R"({"text":"hi","n":null})");
  EXPECT_EQ(seen[3].body, "null");
  EXPECT_EQ(seen[2].body, "");
}

TEST_F(BackendRequests, HeadersGoInTheirOrder) {
  // A bare socket peer, to see the request's header lines as sent.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  // The port stays zero, so the system picks a free one, and getsockname then reads it back for
  // the API address.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::listen(fd, 1);
  // Written by the peer thread and read here only after join, so it needs no lock.
  std::string head;
  std::thread peer([&] {
    int c = ::accept(fd, nullptr, nullptr);
    char buf[4096];
    // A read may return any part of the request, so reading goes on until the blank line that ends
    // the headers, or until the connection closes or fails.
    while (head.find("\r\n\r\n") == std::string::npos) {
      auto n = ::read(c, buf, sizeof buf);
      if (n <= 0) break;
      head.append(buf, static_cast<std::size_t>(n));
    }
    // The length matches the two bytes of {}, which the client decodes as an empty object.
    const std::string answer = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\n{}";
    (void)!::write(c, answer.data(), answer.size());
    ::close(c);
  });
  point_api_at("http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)));
  auto r = call("POST", "/feedback", ordered_json::object());
  // Must come before the assertions below: one that returns early would destroy a thread still
  // joinable, which terminates the program.
  peer.join();
  ::close(fd);
  ASSERT_TRUE(r) << r.error();
  // The line breaks on both sides make it match a whole header line, so neither a longer line nor
  // a different value passes.
  const auto at = [&](const std::string& line) { return head.find("\r\n" + line + "\r\n"); };
  ASSERT_NE(at("Authorization: Bearer at-SECRET-old"), std::string::npos) << head;
  EXPECT_LT(at("Authorization: Bearer at-SECRET-old"), at("x-client: desktop")) << head;
  EXPECT_LT(at("x-client: desktop"), at("x-client-active: 0")) << head;
  EXPECT_LT(at("x-client-active: 0"), at("Content-Type: application/json")) << head;
}

// Renewal happens only in GET and POST. The request counts run on through the whole test, so each
// later check builds on the earlier ones.
TEST_F(BackendRequests, SessionFirst) {
  backend.set_handler([](const httplib::Request&, httplib::Response& res) { answer_json(res, 200, "{}"); });
  answer_tokens(200, renewal_answer());

  // An expired session: GET and POST renew it and send the new token; DELETE sends the old one.
  store(user_session(unix_now() - 10));
  // Has to come before the GET, which stores the renewed session; after it DELETE would have no
  // old token to send.
  ASSERT_TRUE(call("DELETE", "/exchanges/a"));
  EXPECT_TRUE(service.requests().empty());
  ASSERT_TRUE(call("GET", "/state/risk-settings"));
  ASSERT_EQ(service.requests().size(), 1u);
  EXPECT_EQ(stored()->access_token, "at-SECRET-new");
  ASSERT_TRUE(call("POST", "/feedback", ordered_json::object()));
  EXPECT_EQ(service.requests().size(), 1u) << "the renewed session is fresh";
  auto seen = backend.requests();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].header("Authorization"), "Bearer at-SECRET-old");
  EXPECT_EQ(seen[1].header("Authorization"), "Bearer at-SECRET-new");
  EXPECT_EQ(seen[2].header("Authorization"), "Bearer at-SECRET-new");

  // An expired session that cannot be renewed sends nothing and stays stored.
  store(user_session(unix_now() - 10));
  answer_tokens(400, R"({"error":"invalid_grant"})");
  EXPECT_EQ(call("GET", "/x").error(), "session expired. Please sign in again.");
  EXPECT_EQ(call("POST", "/x").error(), "session expired. Please sign in again.");
  // A refused renewal does not sign the user out: the session remains stored although the request
  // failed.
  EXPECT_TRUE(stored());

  // Nobody signed in: nothing is sent.
  ASSERT_TRUE(keyring_clear());
  for (const char* method : {"GET", "POST", "DELETE"}) EXPECT_EQ(call(method, "/x").error(), "not signed in") << method;
  // Still the three requests from the first part, so neither the failed renewals nor the calls
  // without a session reached the backend.
  EXPECT_EQ(backend.requests().size(), 3u);
}

// Holds all three methods to the path rule of backend_url, and shows that the refusal comes before
// anything is sent.
TEST_F(BackendRequests, PathsThatWouldLeaveTheApiHostAreRefused) {
  for (const char* method : {"GET", "POST", "DELETE"}) {
    EXPECT_EQ(call(method, "@127.0.0.2/x").error(), R"(invalid API path "@127.0.0.2/x": it must begin with "/")");
    EXPECT_EQ(call(method, ".evil.example/x").error(), R"(invalid API path ".evil.example/x": it must begin with "/")");
  }
  EXPECT_TRUE(backend.requests().empty());
}

// Failures before the status arrives read "error sending request", those after it "error reading
// response body". Both name the full URL.
TEST_F(BackendRequests, TransportFailures) {
  const std::string refused = "http://127.0.0.1:" + std::to_string(closed_port());
  point_api_at(refused);
  for (const char* method : {"GET", "POST", "DELETE"})
    EXPECT_EQ(call(method, "/x").error(), "error sending request for url (" + refused + "/x)") << method;

  point_api_at(backend.url());
  // Short, because this request is meant to run into the limit and the test waits for it.
  override_backend_request_limit_for_tests(std::chrono::milliseconds(300));
  backend.hold();  // no answer begins within the limit
  EXPECT_EQ(call("GET", "/slow").error(), "error sending request for url (" + backend.url() + "/slow)");
  backend.release();

  // The status arrives, the body stalls until the request has given up. The limit leaves a busy
  // machine time to deliver the status first.
  override_backend_request_limit_for_tests(std::chrono::milliseconds(2000));
  std::promise<void> gave_up;
  // Shared because both the handler and the content provider inside it hold a copy; a plain future
  // can only be moved.
  std::shared_future<void> given_up = gave_up.get_future().share();
  backend.set_handler([given_up](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("application/json", [given_up](size_t, httplib::DataSink& sink) {
      sink.write("[", 1);
      // Keeps the body unfinished until the client has given up. The 60 seconds only bound the
      // wait, so that a request which never gives up cannot block the server thread for good.
      given_up.wait_for(std::chrono::seconds(60));
      sink.done();
      return true;
    });
  });
  EXPECT_EQ(call("GET", "/stall").error(), "error reading response body for url (" + backend.url() + "/stall)");
  // Set once the call has returned, which lets the waiting provider finish.
  gave_up.set_value();
}

// Runs the api_* commands as the page would call them. A body of null is passed on as null, while
// a leftout body is an argument failure that sends nothing.
TEST_F(BackendRequests, ProxyCommandsPassPathBodyAndAnswerThrough) {
  backend.set_handler([](const httplib::Request& req, httplib::Response& res) {
    if (req.method == "DELETE") return void(res.status = 204);
    answer_json(res, 200, R"({"path":")" + req.path + R"(","n":[1,2.5,null]})");
  });
  EXPECT_EQ(api_command("api_get", {{"path", "/state/model-pins"}}),
            std::make_pair(true, std::string(R"({"path":"/state/model-pins","n":[1,2.5,null]})")));
  EXPECT_EQ(api_command("api_post", {{"path", "/feedback"}, {"body", nullptr}}).first, true);
  EXPECT_EQ(api_command("api_delete", {{"path", "/exchanges/a"}}), std::make_pair(true, std::string("null")));
  auto missing = api_command("api_post", {{"path", "/feedback"}});
  EXPECT_FALSE(missing.first);
  EXPECT_THAT(missing.second, HasSubstr("invalid args `body` for command `api_post`"));
  auto refused = api_command("api_get", {{"path", "@evil.example/x"}});
  // Failures come back as JSON strings, hence the outer quotes and the escaped ones inside.
  EXPECT_EQ(refused, std::make_pair(false, std::string(R"("invalid API path \"@evil.example/x\": it must begin with \"/\"")")));

  auto seen = backend.requests();
  // Five commands so far but three requests: the call without a body and the refused path never
  // left.
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[1].body, "null");
  ASSERT_TRUE(keyring_clear());
  EXPECT_EQ(api_command("api_get", {{"path", "/state/risk-settings"}}), std::make_pair(false, std::string(R"("not signed in")")));
  // Unchanged after the keyring was cleared, so the last command failed without sending.
  EXPECT_EQ(backend.requests().size(), 3u);
}

TEST_F(BackendRequests, PageAndBackendSeeEachOthersKeyOrder) {
  // From the page's message text to the backend and back, the keys never sorted.
  backend.set_handler([](const httplib::Request&, httplib::Response& res) {
    answer_json(res, 200, R"({"zeta":1,"alpha":2,"mid":{"z":[{"b":1,"a":2}],"a":null}})");
  });
  BridgeEnv env;
  env.invoke_key = generate_invoke_key();
  // Pastes the payload into the message as text, so the keys arrive in the order written here. The
  // message must carry the environment's invoke key.
  auto send = [&](const std::string& command, const std::string& payload) {
    orbeline::testing::MainQueue queue;
    std::optional<std::string> envelope;
    handle_bridge_message(env, R"({"key":")" + env.invoke_key + R"(","command":")" + command + R"(","payload":)" + payload + "}",
                          true, [&](std::string e) { envelope = std::move(e); });
    EXPECT_TRUE(queue.run_until([&] { return envelope.has_value(); }));
    return envelope.value_or("no reply");
  };
  // Not in alphabetical order at any level, so a single step that used a sorting JSON type would
  // change the text.
  const std::string answer = R"({"ok":true,"value":{"zeta":1,"alpha":2,"mid":{"z":[{"b":1,"a":2}],"a":null}}})";
  EXPECT_EQ(send("api_get", R"({"path":"/state/layout"})"), answer);
  // Body stands before path here: arguments are found by key, and the order that has to survive is
  // the one inside the body.
  EXPECT_EQ(send("api_post", R"({"body":{"zeta":1,"alpha":[{"y":true,"b":"2"}],"m":{}},"path":"/state/layout"})"), answer);
  EXPECT_EQ(send("api_delete", R"({"path":"/state/layout"})"), answer);

  auto seen = backend.requests();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[1].body, R"({"zeta":1,"alpha":[{"y":true,"b":"2"}],"m":{}})");
}
