#include "exchanges/account_commands.hpp"

#include "exchanges/account_key.hpp"
#include "lib/text_utils.hpp"
#include "lib/wipe.hpp"

namespace orbeline {

BackendAnswer exchanges_list() { return backend_get("/exchanges"); }

BackendAnswer exchanges_connect(arg::Json::value payload) {
  // The JSON writer would name the offending byte of a secret in its error.
  if (!json_strings_are_utf8(payload)) {
    wipe_json_strings(payload);
    return std::unexpected(std::string("the connection request holds text that is not UTF-8"));
  }
  // backend_post wipes the body it sent (and the strings moved into it).
  return backend_post("/exchanges/connect", std::move(payload));
}

BackendAnswer exchanges_disconnect(std::string exchange, bool testnet, std::optional<std::string> account_id,
                                   std::optional<std::string> action) {
  auto path = exchange_path(exchange);
  if (!path) return std::unexpected(path.error());
  std::string query;
  auto part = [&](std::string text) {
    query += query.empty() ? "?" : "&";
    query += text;
  };
  if (testnet) part("testnet=true");
  if (account_id) part("accountId=" + percent_encode(*account_id));
  if (action) part("action=" + percent_encode(*action));
  return backend_delete(*path + query);
}

}  // namespace orbeline
