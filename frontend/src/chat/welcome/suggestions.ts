// The welcome screen's suggestions: eleven prompts, four shown at random.
import { translate } from '../../core/i18n/store';

export function suggestionPrompts(): string[] {
  return [
    translate('welcome.prompt_balance', "What's my current portfolio balance and total open equity?"),
    translate('welcome.prompt_cash_pnl', 'Show me my available cash balance and unrealized PnL.'),
    translate('welcome.prompt_positions', 'Summarize my active positions, open orders, and risk exposure.'),
    translate('welcome.prompt_stop_distance', 'Check my open positions and calculate distance to stop loss / take profit.'),
    translate('welcome.prompt_market_conditions', 'Analyze current market conditions and top moving instruments today.'),
    translate('welcome.prompt_breakouts', 'Scan for high-conviction breakout setups across major pairs and markets.'),
    translate('welcome.prompt_volatility', 'Compare market volatility and trend strength across my watchlist.'),
    translate('welcome.prompt_backtest', 'Run a backtest: 1h candles, last 30 days, simple RSI + EMA crossover strategy.'),
    translate('welcome.prompt_momentum', 'Test a trend-following momentum strategy with 2:1 reward-to-risk over 60 days.'),
    translate('welcome.prompt_opportunities', 'Check for high-probability trading opportunities across my connected accounts.'),
    translate('welcome.prompt_risk_audit', 'Audit my current portfolio risk and calculate max drawdown scenarios.'),
  ];
}

export function startPrompts(): string[] {
  return [
    translate('welcome.onboard_what_can_you_do', 'What can you do?'),
    translate('welcome.onboard_connect', 'How do I connect an exchange or broker account?'),
    translate('welcome.onboard_paper', 'How does paper trading mode work?'),
    translate('welcome.onboard_new', "I'm new to trading, help me get started"),
  ];
}

/** Four of the list in a random order. */
export function pickFour<T>(list: readonly T[], random: () => number = Math.random): T[] {
  const a = [...list];
  for (let i = a.length - 1; i > 0; i--) {
    const j = Math.floor(random() * (i + 1));
    [a[i], a[j]] = [a[j]!, a[i]!];
  }
  return a.slice(0, 4);
}
