#pragma once
// The page's management of the user's exchange accounts, which live with the backend: list,
// connect, disconnect. One request each; the backend's answer is handed on unchanged and nothing is
// kept or logged.
#include <expected>
#include <optional>
#include <string>

#include "backend/requests.hpp"
#include "lib/args.hpp"

namespace orbeline {

// What the backend requests answer, passed through as it is.
using BackendAnswer = decltype(backend_get(std::string_view()));

// GET /exchanges: {exchanges, supported}.
BackendAnswer exchanges_list();

// POST /exchanges/connect with the connection request as its body. The request carries API
// secrets, passphrases and passwords: no text of it reaches a log or an error text, and its strings
// are wiped once the request is over. Error: the request's text; text that is not UTF-8 is refused
// before anything is sent.
BackendAnswer exchanges_connect(arg::Json::value payload);

// DELETE /exchanges/{exchange}[?testnet=true][&accountId={id}][&action={action}]; an empty accountId
// is sent as "accountId=". The id is one encoded path segment and the values encoded query values.
BackendAnswer exchanges_disconnect(std::string exchange, bool testnet, std::optional<std::string> account_id,
                                   std::optional<std::string> action);

}  // namespace orbeline
