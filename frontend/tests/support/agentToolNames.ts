// Every tool the agent's servers offer, as the product names them (the servers' tool lists, the
// approval tiers, the account refresh, the chat's tool sets and busy texts, the app's actions, the
// trend strategy and the Sentinel's steps), grouped by what each does to the account. Tests judge the
// program against these groups; none of it is read from the program.

/** Leave the account as it is: reads, notes, the app's own screens and charts. */
export const READS = [
  // broker
  'list_positions', 'list_open_orders', 'get_balance', 'live_balance', 'portfolio_summary', 'check_orders', 'performance_report',
  'health_check', 'market_status', 'get_exchange_info', 'estimate_fees', 'recover_fills', 'active_exchange_info', 'list_supported_brokers',
  'list_whitelisted_addresses', 'get_account_statement', 'deposit_address', 'withdrawal_history', 'broker_god_mode_status',
  'list_conditional_orders', 'get_leverage_tiers', 'get_margin_info', 'get_staking_positions',
  // market data
  'get_quote', 'get_candles', 'get_orderbook', 'list_symbols', 'get_24h_stats', 'get_funding_rates', 'get_open_interest',
  'get_recent_trades', 'get_liquidations', 'get_exchange_status', 'get_ohlcv', 'candles', 'ohlcv',
  // analysis, risk, journal, research, backtest
  'indicators', 'support_resistance', 'trend_summary',
  'check_order', 'risk_limits', 'kill_switch_status', 'god_mode_status', 'daily_pnl', 'equity_snapshot',
  'attach_thesis', 'link_thesis_to_fill', 'attach_retrospective', 'query_trades', 'summarize_period',
  'web_search', 'news_feed', 'on_chain_lookup', 'fear_greed_index', 'funding_rates',
  'backtest', 'run_backtest', 'compare_strategies', 'historical_performance', 'list_strategies',
  'journal_insights', 'performance_attribution', 'portfolio_risk', 'portfolio_var', 'monte_carlo_simulation',
  // memory, the app, the chart
  'remember', 'recall', 'forget',
  'open_modal', 'set_theme', 'set_language', 'switch_exchange', 'switch_model', 'set_prompt_mode', 'set_setting', 'open_screener',
  'set_chart', 'draw_on_chart', 'clear_chart_drawings', 'start_replay', 'show_signals',
  // the trend strategy's and the Sentinel's status, alerts and schedules
  'trend_flip_status', 'trend_flip_check', 'sentinel_bot_status', 'sentinel_my_requests', 'sentinel_price_alert', 'sentinel_cancel_alert',
  'sentinel_watch_markets', 'sentinel_schedule_update', 'sentinel_cancel_update',
] as const;

/** Trade nothing themselves, but end orders, stops or a strategy. */
export const CANCELS = ['cancel_order', 'cancel_all_orders', 'cancel_conditional_order', 'trend_flip_stop'] as const;

/** Move money out of the account, or prepare that. */
export const MONEY_OUT = ['withdraw', 'transfer_between_exchanges', 'whitelist_address'] as const;

/** Change exposure by amounts their parameters do not bound. */
export const UNBOUNDED = [
  'set_leverage', 'convert_dust', 'trend_flip_start', 'sentinel_update_plan', 'sentinel_set_directive', 'sentinel_run_strategy',
  'sentinel_dca_start', 'sentinel_grid_start', 'sentinel_bot_control',
] as const;

/** Trade an amount their parameters (or the position or order they act on) tell. */
export const TRADES = [
  'place_order', 'limit_order', 'market_order', 'create_order', 'submit_order', 'order', 'trade', 'short_sell', 'buy_to_cover',
  'place_bracket_order', 'modify_order', 'close_position', 'close_all_positions', 'set_stop_loss', 'set_take_profit',
  'set_trailing_stop', 'set_oco', 'convert_asset', 'trend_flip_close',
] as const;

/** Of the trades: those that act on the position of the market they name when no quantity is given. */
export const ON_POSITION = ['close_position', 'trend_flip_close', 'set_stop_loss', 'set_take_profit', 'set_trailing_stop', 'set_oco'] as const;

/** The kill switch: armed with `active: true`, released otherwise. */
export const KILL_SWITCH = 'set_kill_switch';

/** After these the account's balances, positions and orders are read again for longer. */
export const REFRESHED = [
  'place_order', 'limit_order', 'cancel_order', 'cancel_all_orders', 'modify_order', 'set_stop_loss', 'set_take_profit',
  'set_trailing_stop', 'set_oco', 'cancel_conditional_order', 'place_bracket_order', 'close_position', 'close_all_positions',
  'buy_to_cover', 'short_sell', 'convert_asset',
] as const;

export const ALL_TOOLS: readonly string[] = [...READS, ...CANCELS, ...MONEY_OUT, ...UNBOUNDED, ...TRADES, KILL_SWITCH];
