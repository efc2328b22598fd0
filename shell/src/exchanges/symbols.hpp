#pragma once
// Venue spellings of the page's symbols for the backend's ticker paths.
#include <string>
#include <string_view>

namespace orbeline {

// "/" and "-" removed; for exactly "kraken" also "BTC" written "XBT"; for exactly "coinbase" the
// first "/" becomes "-" and a symbol without one comes back unchanged. Case-sensitive throughout.
std::string normalize_exchange_symbol(std::string_view symbol, std::string_view exchange);

}  // namespace orbeline
