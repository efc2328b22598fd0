/*
 * Rewrites a page symbol into one venue's spelling by plain text edits, with no check that the
 * symbol exists.
 */
#include "exchanges/symbols.hpp"

namespace orbeline {

std::string normalize_exchange_symbol(std::string_view symbol, std::string_view exchange) {
  if (exchange == "coinbase") {
    if (const auto slash = symbol.find('/'); slash != std::string_view::npos)
      return std::string(symbol.substr(0, slash)) + "-" + std::string(symbol.substr(slash + 1));
    return std::string(symbol);
  }
  std::string stripped;
  stripped.reserve(symbol.size());
  for (char c : symbol)
    if (c != '/' && c != '-') stripped += c;
  if (exchange != "kraken") return stripped;
  std::string out;
  out.reserve(stripped.size());
  // Each "BTC" is replaced wherever it stands: "ETH/BTC" is first stripped to "ETHBTC", then
  // leaves as "ETHXBT".
  for (std::size_t i = 0; i < stripped.size();) {
    if (stripped.compare(i, 3, "BTC") == 0) {
      out += "XBT";
      i += 3;
    } else {
      out += stripped[i++];
    }
  }
  return out;
}

}  // namespace orbeline
