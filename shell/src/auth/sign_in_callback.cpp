/*
 * Turns a callback link into a signed-in session. handle_deep_link branches on an access_token in
 * the query: direct_delivery uses the tokens in the link, code_exchange trades the link's code at
 * the token endpoint. Both need the pending verifier and end in session_from_claims. Then the
 * session is saved, the profile activated and the event emitted, in that order, so an error before
 * the save leaves the active profile as it was, while a later one leaves a saved session behind.
 */
#include "auth/sign_in_callback.hpp"

#include <curl/curl.h>

#include <charconv>
#include <cstdio>
#include <filesystem>
#include <memory>

#include <fmt/format.h>

#include "auth/link_delivery.hpp"
#include "auth/profiles.hpp"
#include "auth/session_refresh.hpp"
#include "auth/session_summary.hpp"
#include "lib/run_log.hpp"
#include "platform/private_files.hpp"
#include "store/state_db.hpp"

namespace orbeline {
namespace {

constexpr std::uint64_t kDefaultDirectLifetime = 3600;

// Standard error only, not the run's log file. Codes, tokens and e-mail addresses never go here.

struct CurlUrlFree {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};

// Plus signs are replaced before the percent escapes are decoded, so an escaped plus survives:
// "a%2Bb+c" gives "a+b c". The other order would turn both into spaces.
std::string form_decode(std::string_view text) {
  std::string plus_as_space(text);
  for (char& c : plus_as_space)
    if (c == '+') c = ' ';
  int size = 0;
  // The length comes back through size because "%00" decodes to a NUL inside the text. The buffer
  // belongs to libcurl and goes back through curl_free once copied.
  char* raw = curl_easy_unescape(nullptr, plus_as_space.data(), static_cast<int>(plus_as_space.size()), &size);
  if (!raw) return utf8_lossy(plus_as_space);
  std::string decoded(raw, static_cast<std::size_t>(size));
  curl_free(raw);
  return utf8_lossy(decoded);
}

// How a debug rendering quotes a text: Some("…") with the usual escapes.
std::string debug_quoted(std::string_view text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20 || c == 0x7f) out += fmt::format("\\u{{{:x}}}", c);
        else out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

// The first 50 bytes of the picture URL, cut back to a character boundary.
std::string picture_for_log(const std::optional<std::string>& picture) {
  if (!picture) return "None";
  // The loop below steps back while the byte at the cut is a UTF-8 continuation byte: a three-byte
  // character at offsets 49 to 51 moves the cut from 50 to 49.
  std::size_t cut = std::min<std::size_t>(50, picture->size());
  while (cut > 0 && cut < picture->size() && (static_cast<unsigned char>((*picture)[cut]) & 0xC0) == 0x80) --cut;
  return "Some(" + debug_quoted(std::string_view(*picture).substr(0, cut)) + ")";
}

// Absent and empty stay apart: a key given as "id_token=" returns an empty string, a missing one
// nullopt.
std::optional<std::string> lookup(const QueryMap& map, const char* key) {
  auto it = map.find(key);
  return it == map.end() ? std::nullopt : std::optional<std::string>(it->second);
}

AuthError link_parse_error(std::string message) { return {"parsing deep-link URL", {std::move(message)}}; }

// The user's directory becomes the active data directory and its state.db is brought to the
// current schema. A failure here does not undo the sign-in: the next open reports it.
std::filesystem::path activate_profile(const StoredSession& session) {
  const auto dir = profile_dir(session);
  (void)create_private_dirs(dir);
  // open_state_db() takes no path, so the new directory must be the active one before it is
  // called.
  set_active_profile(dir);
  if (auto db = open_state_db()) (void)migrate_schema(db->get());
  return dir;
}

// Direct delivery of tokens in the link. Accepted only in place of the code this process is
// waiting for: otherwise any page could sign the user into an account of its choosing.
std::expected<StoredSession, AuthError> direct_delivery(const QueryMap& query) {
  note_line("[auth] direct token delivery path");
  auto id_token = lookup(query, "id_token");
  if (!id_token) return std::unexpected(AuthError{"direct callback missing id_token", {}});
  // Taken only after id_token was found, so a link lacking it does not use up the pending sign-in.
  auto verifier = take_pending_verifier();
  if (!verifier)
    return std::unexpected(
        AuthError{"direct token delivery refused — no PKCE verifier: sign-in was not initiated from this process", {}});
  // The access_token lookup is dereferenced unchecked: the caller comes here only when the query
  // has that key.
  return session_from_tokens(*lookup(query, "access_token"), std::move(*id_token), lookup(query, "refresh_token"),
                             direct_lifetime(lookup(query, "expires_in")));
}

std::expected<StoredSession, AuthError> code_exchange(const std::string& link, const AuthConfig& config) {
  auto code = extract_code(link);
  if (!code) return std::unexpected(code.error());
  note_line("[auth] code extracted, exchanging...");
  // The code is extracted first, so a link that carries an error or no code leaves the verifier
  // pending. Once taken, it is spent: a failed exchange needs a new sign-in.
  auto verifier = take_pending_verifier();
  if (!verifier)
    return std::unexpected(AuthError{"no PKCE verifier — was sign-in initiated from this process?", {}});
  note_line("[auth] verifier found, calling exchange_code...");
  auto tokens = exchange_code(config, *code, *verifier);
  if (!tokens) return std::unexpected(tokens.error());
  note_line("[auth] tokens received, decoding id_token...");
  auto claims = id_token_claims(tokens->id_token);
  if (!claims) return std::unexpected(claims.error());
  note_line(fmt::format("[auth] SUCCESS — email=…, picture={}", picture_for_log(claims->picture)));
  return session_from_claims(std::move(*tokens), std::move(*claims), unix_now());
}

}  // namespace

std::expected<ParsedLink, std::string> parse_link(std::string_view link) {
  std::unique_ptr<CURLU, CurlUrlFree> u(curl_url());
  if (!u) return std::unexpected(std::string("out of memory"));
  const std::string text(link);
  // Without CURLU_NON_SUPPORT_SCHEME libcurl would reject the orbeline scheme, which it has no
  // handler for; CURLU_ALLOW_SPACE admits unescaped spaces.
  if (auto rc = curl_url_set(u.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME | CURLU_ALLOW_SPACE);
      rc != CURLUE_OK)
    return std::unexpected(std::string(curl_url_strerror(rc)));
  ParsedLink out;
  char* part = nullptr;
  if (auto rc = curl_url_get(u.get(), CURLUPART_URL, &part, 0); rc != CURLUE_OK)
    return std::unexpected(std::string(curl_url_strerror(rc)));
  out.serialized = part;
  curl_free(part);
  part = nullptr;
  // A link without a query makes this call fail, which is no error here: query stays nullopt.
  if (curl_url_get(u.get(), CURLUPART_QUERY, &part, 0) == CURLUE_OK && part) {
    out.query = part;
    curl_free(part);
  }
  return out;
}

std::vector<std::pair<std::string, std::string>> parse_query_pairs(std::string_view query) {
  std::vector<std::pair<std::string, std::string>> pairs;
  std::size_t start = 0;
  // The bound includes the size itself; the last piece sets start to size + 1 and ends the loop.
  // "a=1&&b" yields ("a", "1") and ("b", "").
  while (start <= query.size()) {
    const auto end = std::min(query.find('&', start), query.size());
    const auto piece = query.substr(start, end - start);
    if (!piece.empty()) {
      const auto eq = piece.find('=');
      // Splitting comes before decoding, so an escaped "%26" or "%3D" stays part of its key or
      // value. With no "=" the whole piece is the key.
      pairs.emplace_back(form_decode(piece.substr(0, eq)),
                         eq == std::string_view::npos ? std::string() : form_decode(piece.substr(eq + 1)));
    }
    start = end + 1;
  }
  return pairs;
}

QueryMap parse_query_map(std::string_view query) {
  QueryMap map;
  for (auto& [key, value] : parse_query_pairs(query)) map[std::move(key)] = std::move(value);
  return map;
}

std::expected<std::string, AuthError> extract_code(std::string_view link) {
  auto parsed = parse_link(link);
  if (!parsed) return std::unexpected(link_parse_error(parsed.error()));
  std::optional<std::string> code;
  // Walks the ordered pairs instead of the map, since a repeated code keeps its first value here,
  // where the map would keep the last. The loop goes on past the code because a later error pair
  // must still win: "code=a&error=x" returns the error.
  for (auto& [key, value] : parse_query_pairs(parsed->query.value_or(""))) {
    if (key == "error") return std::unexpected(AuthError{"Cognito returned error: " + value, {}});
    if (key == "code" && !code) code = std::move(value);
  }
  if (!code) return std::unexpected(AuthError{"deep-link URL had no `code` parameter", {}});
  return std::move(*code);
}

std::expected<TokenResponse, AuthError> exchange_code(const AuthConfig& config, std::string_view code,
                                                      std::string_view verifier) {
  note_line(fmt::format("[auth] posting to {}/oauth2/token...", config.cognito_domain));
  auto answer = post_token_form(config, {{"grant_type", "authorization_code"},
                                         {"client_id", config.client_id},
                                         {"code", std::string(code)},
                                         {"redirect_uri", std::string(kRedirectUri)},
                                         {"code_verifier", std::string(verifier)}});
  if (!answer) {
    const HttpError& e = answer.error();
    if (e.stage != HttpStage::body) return std::unexpected(AuthError{"posting to /oauth2/token", {e.detail}});
    // The status came, its body did not.
    if (e.status >= 200 && e.status <= 299)
      return std::unexpected(AuthError{"parsing /oauth2/token response", {e.detail}});
    // Any other status is worth reporting without its body, so it goes on with an empty one and
    // ends in the "token exchange returned" error below. e refers into answer; its status is read
    // before the assignment replaces it.
    answer = HttpResponse{e.status, ""};
  }
  const std::string status = http_status_text(answer->status);
  note_line(fmt::format("[auth] token endpoint returned {}", status));
  if (answer->status < 200 || answer->status > 299) {
    const std::string body = utf8_lossy(answer->body);
    stderr_line(fmt::format("[auth] token exchange FAILED: {}", body));
    return std::unexpected(AuthError{fmt::format("token exchange returned {}: {}", status, body), {}});
  }
  auto tokens = parse_token_response(answer->body);
  if (!tokens) return std::unexpected(AuthError{"parsing /oauth2/token response", {tokens.error()}});
  return std::move(*tokens);
}

std::expected<StoredSession, AuthError> session_from_tokens(std::string access_token, std::string id_token,
                                                            std::optional<std::string> refresh_token,
                                                            std::uint64_t expires_in) {
  // The claims are read before id_token is moved into the response.
  auto claims = id_token_claims(id_token);
  if (!claims) return std::unexpected(claims.error());
  return session_from_claims(
      TokenResponse{std::move(access_token), std::move(id_token), std::move(refresh_token), expires_in},
      std::move(*claims), unix_now());
}

// "+900" gives 900 and "0" gives 0; "-5", "1.5", "+" and a number past 64 bits, which from_chars
// reports through ec, give 3600.
std::uint64_t direct_lifetime(const std::optional<std::string>& value) {
  if (!value) return kDefaultDirectLifetime;
  std::string_view digits(*value);
  if (digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) return kDefaultDirectLifetime;
  std::uint64_t out = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), out);
  return ec == std::errc() && end == digits.data() + digits.size() ? out : kDefaultDirectLifetime;
}

std::expected<void, AuthError> handle_deep_link(const AppHandle& app, const std::string& link) {
  note_line(fmt::format("[auth] deep-link received: {}", redact_link(link)));
  auto parsed = parse_link(link);
  if (!parsed) return std::unexpected(link_parse_error(parsed.error()));
  const QueryMap query = parse_query_map(parsed->query.value_or(""));
  const AuthConfig config = auth_config();

  // The key alone decides, even with an empty value. code_exchange gets the link, not the map,
  // because extract_code needs the pairs in their order.
  auto session = query.contains("access_token") ? direct_delivery(query) : code_exchange(link, config);
  if (!session) return std::unexpected(session.error());

  note_line("[auth] saving to keyring...");
  if (auto saved = save_signed_in_session(*session); !saved) return std::unexpected(AuthError{saved.error(), {}});

  const auto dir = activate_profile(*session);
  note_line(fmt::format("[profile] activated for …: {}", utf8_lossy(dir.string())));

  note_line("[auth] emitting auth-changed event...");
  // From here an error no longer means signed out: the session is saved and the profile active,
  // only the page has not been told.
  if (!app.emit) return std::unexpected(AuthError{"no window to emit auth-changed to", {}});
  // An exception from the payload or the emitter becomes an AuthError, since callers of this
  // function get errors as values.
  try {
    app.emit(kAuthChangedEvent, auth_changed_payload(session_summary(*session)));
  } catch (const std::exception& e) {
    return std::unexpected(AuthError{e.what(), {}});
  }
  note_line("[auth] COMPLETE — signed in as …");
  return {};
}

}  // namespace orbeline
