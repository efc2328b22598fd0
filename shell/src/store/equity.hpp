#pragma once
// The value of the local portfolio now, and its time series in equity_snapshots.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

namespace orbeline {

struct EquitySnapshot {
  double cash_usd = 0;
  double position_notional_usd = 0;
  double total_equity_usd = 0;
  std::uint32_t position_count = 0;
  double exposure_pct_of_capital = 0;  // a fraction of the starting capital
  bool operator==(const EquitySnapshot&) const = default;
};

struct EquityPoint {
  std::int64_t timestamp_ms = 0;
  double equity_usd = 0;
  bool operator==(const EquityPoint&) const = default;
};

template <class J>
void to_json(J& j, const EquitySnapshot& s) {
  j = J{{"cash_usd", s.cash_usd},
        {"position_notional_usd", s.position_notional_usd},
        {"total_equity_usd", s.total_equity_usd},
        {"position_count", s.position_count},
        {"exposure_pct_of_capital", s.exposure_pct_of_capital}};
}

template <class J>
void to_json(J& j, const EquityPoint& p) {
  j = J{{"timestamp_ms", p.timestamp_ms}, {"equity_usd", p.equity_usd}};
}

// The system clock in Unix milliseconds; 0 before 1970.
std::int64_t unix_now_ms();

// Cash (USD, USDT and BTC balances added as they stand; the starting capital when that query
// fails), the notional and count of the position rows, and the exposure, all for the configured
// trading mode.
std::expected<EquitySnapshot, std::string> risk_equity_snapshot();

// Stores the current total as the point "now" of the `_global` series of the configured mode.
// `exchange` is accepted and has no effect.
std::expected<void, std::string> record_equity_snapshot(std::optional<std::string> exchange);

// Points of one series (default `_global`) of the configured mode newer than `days` (default 30)
// ago, oldest first, at most the newest kEquityPage of them: a snapshot every five minutes fills 30
// days with 8,640, and a reply of a year's would hold the window's loop. Rows that cannot be read are
// left out.
inline constexpr std::int64_t kEquityPage = 10'000;
std::expected<std::vector<EquityPoint>, std::string> equity_history(std::optional<std::uint32_t> days,
                                                                    std::optional<std::string> exchange);

}  // namespace orbeline
