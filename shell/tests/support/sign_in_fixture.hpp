#pragma once
// A temporary home with a fake sign-in service and a fake backend on loopback, the endpoint
// configuration pointing at them, and builders for sessions, ID tokens and token answers.
#include <gtest/gtest.h>
#include <sodium.h>

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "auth/profiles.hpp"
#include "auth/session_store.hpp"
#include "auth/sign_in.hpp"
#include "support/http_peer.hpp"
#include "support/temp_home.hpp"

namespace orbeline::testing {

inline std::string b64url(std::string_view bytes) {
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_URLSAFE_NO_PADDING), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_URLSAFE_NO_PADDING);
  out.pop_back();
  return out;
}

// header.payload.signature, the payload being `claims` as JSON.
inline std::string id_token(const nlohmann::json& claims) {
  return b64url(R"({"alg":"RS256"})") + "." + b64url(claims.dump()) + ".c2ln";
}

// A session of the test user; tokens carry "SECRET" so tests can look for them in logs.
inline StoredSession user_session(std::uint64_t expires_at, std::optional<std::string> refresh = "rt-SECRET-old") {
  return {"at-SECRET-old", id_token({{"email", "ana@example.com"}}), std::move(refresh), expires_at,
          "ana@example.com", "Ana", std::nullopt, "sub-ana"};
}

// The token endpoint's answer to a refresh, for Ada.
inline std::string renewal_answer(bool with_refresh_token = true, std::uint64_t expires_in = 3600) {
  nlohmann::json j{{"access_token", "at-SECRET-new"},
                   {"id_token", id_token({{"email", "ada@example.com"}, {"sub", ""}, {"given_name", "Ada"}})},
                   {"expires_in", expires_in},
                   {"token_type", "Bearer"}};
  if (with_refresh_token) j["refresh_token"] = "rt-SECRET-new";
  return j.dump();
}

inline void answer_json(httplib::Response& res, int status, const std::string& body) {
  res.status = status;
  res.set_content(body, "application/json");
}

class SignInTest : public ::testing::Test {
 protected:
  void SetUp() override {
    clear_active_profile();
    override_auth_config_for_tests(AuthConfig{service.url(), "client-1", backend.url(), "https://site.example"});
  }
  void TearDown() override {
    override_auth_config_for_tests(std::nullopt);
    clear_active_profile();
  }

  // Every token request from now on gets this answer.
  void answer_tokens(int status, std::string body) {
    service.set_handler([status, body](const httplib::Request&, httplib::Response& res) { answer_json(res, status, body); });
  }
  // The sign-in service at a port where connections are refused.
  void unreachable_service() {
    override_auth_config_for_tests(
        AuthConfig{"http://127.0.0.1:" + std::to_string(closed_port()), "client-1", backend.url(), "https://site.example"});
  }

  std::filesystem::path session_file() const { return home.root() / "session.dpapi"; }
  std::optional<StoredSession> stored() {
    auto loaded = keyring_load();
    return loaded ? *loaded : std::nullopt;
  }
  void store(const StoredSession& s) {
    ::testing::internal::CaptureStderr();
    auto saved = keyring_save(s);
    ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(saved) << saved.error();
  }

  TempHome home;
  HttpPeer service;  // the sign-in service's token endpoint
  HttpPeer backend;
};

}  // namespace orbeline::testing
