// Records that cross the bridge. The shell's records pass through unchanged; fields are optional
// where the shell or the backend may leave them out.

export interface TradingConfig {
  starting_capital_usd: number;
  max_total_exposure_usd: number;
  max_position_pct: number;
  max_daily_loss_pct: number;
  leverage_cap: number;
  allow_short: boolean;
  allowed_exchanges: string[];
  paper_mode: boolean;
  kill_switch_drawdown_pct: number;
  trade_approval_threshold_usd: number;
  active_exchange: string;
  active_exchange_account_id?: string | null;
  model?: string | null;
  model_provider?: string | null;
  [key: string]: unknown;
}

export interface AccountBalance {
  asset: string;
  free: number;
  locked: number;
  usd_value?: number | null;
}

export interface ExchangeAccountSummary {
  balances: AccountBalance[];
  /** Null when the total sent could not be read: unknown, never 0. */
  total_usd_estimate: number | null;
  can_trade?: boolean;
  currency?: string | null;
  /** Balances sent that could not be read and are left out. */
  unreadable_balances?: number;
  [key: string]: unknown;
}

export interface LiveOrder {
  id: string;
  symbol: string;
  side: string;
  type: string;
  qty: number;
  price: number | null;
  trigger_price?: number | null;
  status: string;
  timestamp_ms: number;
}

export interface LivePosition {
  exchange?: string;
  symbol: string;
  side: string;
  qty: number;
  avg_price: number;
  current_price?: number | null;
  pnl?: number | null;
  sl?: number | null;
  tp?: number | null;
  opened_at_ms?: number | null;
  notional?: number | string | null;
}

export interface LiveTrade {
  id: string;
  order_id?: string | null;
  symbol: string;
  side: string;
  qty: number;
  price: number;
  fee?: number | null;
  fee_asset?: string | null;
  /** null: sent but unreadable. */
  realized_pnl?: number | null;
  timestamp_ms: number;
}

export interface ActivityItem {
  id: string;
  type: string;
  asset?: string | null;
  amount?: number | null;
  usd_value?: number | null;
  side?: string | null;
  counter_asset?: string | null;
  counter_amount?: number | null;
  status?: string | null;
  timestamp_ms: number;
}

export interface DailyPnl {
  pnl_usd: number | null;
  method: string;
  net_transfers_usd: number;
  [key: string]: unknown;
}

export interface EquityPoint {
  timestamp_ms: number;
  equity_usd: number;
}

export interface EquitySnapshot {
  cash_usd: number;
  position_notional_usd: number;
  total_equity_usd: number;
  position_count: number;
  exposure_pct_of_capital: number;
}

export interface PaperPosition {
  exchange: string;
  symbol: string;
  qty: number;
  avg_price: number;
  opened_at_ms: number;
}

export interface FillRow {
  id: number;
  exchange: string;
  symbol: string;
  side: 'buy' | 'sell' | string;
  qty: number;
  price: number;
  fee_usd: number;
  timestamp_ms: number;
  paper_mode: boolean;
  trigger_type: string | null;
  thesis: string | null;
}

export interface OpenOrderRow {
  id: number | string;
  exchange: string;
  symbol: string;
  side: string;
  qty: number;
  order_type: string;
  trigger_price: number | null;
  trail_pct?: number | null;
  trail_peak?: number | null;
  linked_order_id?: number | string | null;
  rationale?: string | null;
  created_at_ms: number;
  expires_at_ms?: number | null;
}

export interface KillSwitchState {
  active: boolean;
  reason: string | null;
  set_at_ms: number | null;
}

export interface GodModeState {
  active: boolean;
  reason: string;
  expires_at_ms: number | null;
  expires_in_seconds: number;
}

export interface InsomniaRunRow {
  id: string;
  started_at_ms: number;
  ended_at_ms?: number | null;
  phase: string;
  goal_description?: string | null;
  start_equity_usd?: number | null;
  end_equity_usd?: number | null;
  iterations?: number | null;
  stop_reason?: string | null;
  cash_mode?: string | null;
  exchange?: string | null;
  origin_session_id?: string | null;
  thread_id?: string | null;
  run_summary?: string | null;
  runner?: string | null;
}

export interface InsomniaStatus {
  tick_count: number;
  start_equity_usd: number;
  last_equity_usd: number;
  cash_mode: string;
  goal_description: string;
  started_at_unix_secs: number;
  tick_running: boolean;
  stopped: boolean;
  stop_reason?: string | null;
}

/** The snake_case parameters of a new Auto Mode run. */
export interface InsomniaStartParams {
  target_equity?: number | null;
  target_pct?: number | null;
  time_limit?: string | null;
  max_iterations?: number | null;
  operator_context?: string | null;
  exchange?: string | null;
  cash_mode?: string | null;
  origin_session_id?: string | null;
  max_loss_usd?: number | null;
  max_exposure_usd?: number | null;
  max_single_trade_usd?: number | null;
}

export interface MemoryRow {
  id: number;
  content: string;
  category: string;
  created_at_ms: number;
  access_count: number;
  exchange: string | null;
  account_id: string | null;
  cloud_id?: string | null;
}

export interface AgentRules {
  scope_key: string;
  rules: string;
  updated_at_ms: number;
}

export interface Quote {
  symbol: string;
  bid: number;
  ask: number;
  last: number;
  change_pct_24h: number;
  timestamp_ms: number;
}

export interface MarkPrice {
  symbol: string;
  price: number;
  timestamp_ms: number;
}

/** time is the bar's start in Unix seconds. */
export interface Candle {
  time: number;
  open: number;
  high: number;
  low: number;
  close: number;
  volume?: number;
}

/** The account fields the bridge reads from the exchange store's connected accounts. */
export interface BridgeConnection {
  exchange: string;
  testnet?: boolean | null;
  accountId?: string | null;
  exchangeKey?: string | null;
  accountName?: string | null;
}
