// Tool results in the chat: the one-line summary of a result, the busy text while a tool runs, and
// the card records (charts, order tickets, closed trades, reports) and sounds a result gives.
// Every reader takes the agent's text as it comes: malformed results give no card, never a throw.
import { listPositions, recentFills } from '../core/bridge/portfolio';
import { currentLocale, translate } from '../core/i18n/store';
import { currencySymbol, normalizeCurrency, quoteCurrencyOf, symbolQuote } from '../core/format/money';
import type { SoundName } from '../core/sounds/recipes';
import { useTradingState } from '../core/tradingState';
import { accountCurrency } from '../core/venues/accountCurrency';
import { numberOf } from './orderFigures';
import { readList, toAmount } from '../core/schema';
import { z } from '../core/zod';
import { normalizeSymbol, readSymbol } from '../core/bridge/symbols';
import { applyFill, basisKey, basisOf, closedResult, seedBasis, type Basis, type Closed } from '../markets/share/basis';

type Obj = Record<string, unknown>;

const SHORT = 100;

function isObj(value: unknown): value is Obj {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

function parse(text: string): unknown {
  try {
    return JSON.parse(text);
  } catch {
    return undefined;
  }
}

/** A lone `result` member stands for the result itself. */
function unwrap(value: unknown): unknown {
  if (isObj(value) && Object.keys(value).length === 1 && 'result' in value) return value.result;
  return value;
}

/** A non-list object with a `result` member stands for that member. */
function unwrapResult(value: unknown): unknown {
  return isObj(value) && 'result' in value ? value.result : value;
}

function str(value: unknown): string {
  return typeof value === 'string' ? value : typeof value === 'number' && Number.isFinite(value) ? String(value) : '';
}

function positive(...values: unknown[]): number | null {
  for (const v of values) {
    const n = numberOf(v);
    if (n !== null && n > 0) return n;
  }
  return null;
}

function num(value: unknown, fallback = 0): number {
  return numberOf(value) ?? fallback;
}

function cut(text: string): string {
  const points = Array.from(text);
  return points.length > SHORT ? `${points.slice(0, SHORT - 3).join('')}...` : text;
}

// ---------------------------------------------------------------------------------------------
// Busy texts

// Busy texts by tool: the text alone when its key is "stream.act_<tool>", else [key suffix, text].
const ACTIVITY: Readonly<Record<string, string | readonly [string, string]>> = {
  get_quote: 'fetching price',
  get_candles: 'loading chart data',
  get_orderbook: 'reading order book',
  list_symbols: 'listing markets',
  set_chart: 'opening the chart',
  draw_on_chart: 'drawing on the chart',
  clear_chart_drawings: 'clearing its chart marks',
  show_signals: 'putting buy and sell signals on the chart',
  indicators: 'computing indicators',
  support_resistance: 'finding support & resistance',
  trend_summary: 'analyzing trend',
  check_order: 'checking risk limits',
  god_mode_status: 'checking God State',
  broker_god_mode_status: ['god_mode_status', 'checking God State'],
  kill_switch_status: 'checking kill switch',
  set_kill_switch: 'toggling kill switch',
  daily_pnl: 'calculating daily P&L',
  equity_snapshot: 'reading equity',
  limit_order: 'placing limit order',
  cancel_order: 'cancelling order',
  list_positions: 'loading positions',
  list_open_orders: 'loading open orders',
  get_balance: 'checking balance',
  live_balance: 'checking live balance',
  portfolio_summary: 'summarizing portfolio',
  performance_report: 'generating performance report',
  health_check: 'checking broker health',
  market_status: 'checking market status',
  list_supported_brokers: 'listing brokers',
  whitelist_address: 'whitelisting address',
  list_whitelisted_addresses: 'loading whitelist',
  withdraw: 'processing withdrawal',
  deposit_address: 'getting deposit address',
  withdrawal_history: 'loading withdrawal history',
  transfer_between_exchanges: 'transferring funds',
  link_thesis_to_fill: 'linking thesis to trade',
  attach_retrospective: 'writing retrospective',
  query_trades: 'querying trade history',
  summarize_period: 'summarizing period',
  web_search: 'searching the web',
  news_feed: 'fetching news',
  on_chain_lookup: 'checking on-chain data',
  fear_greed_index: 'reading fear & greed',
  funding_rates: 'checking funding rates',
  backtest: 'running backtest',
  compare_strategies: 'comparing strategies',
  historical_performance: 'checking historical performance',
  list_strategies: 'listing strategies',
};

const SERVER_ACTIVITY: ReadonlyArray<readonly [string, string, string]> = [
  ['market-data', 'market_data', 'fetching market data'],
  ['technical-analysis', 'analysis', 'running analysis'],
  ['risk', 'risk', 'checking risk'],
  ['broker', 'broker', 'talking to broker'],
  ['journal', 'journal', 'updating journal'],
  ['research', 'research', 'researching'],
  ['backtest', 'backtesting', 'backtesting'],
];

/** The busy text while a tool runs. */
export function toolToActivity(server: string, tool: string): string {
  if (tool === 'place_order') return translate('busy.trading', 'placing order');
  if (tool === 'attach_thesis') return translate('busy.journaling', 'writing thesis');
  const own = Object.hasOwn(ACTIVITY, tool) ? ACTIVITY[tool] : undefined;
  if (typeof own === 'string') return translate(`stream.act_${tool}`, own);
  if (own) return translate(`stream.act_${own[0]}`, own[1]);
  const byServer = server ? SERVER_ACTIVITY.find(([name]) => server.includes(name)) : undefined;
  if (byServer) return translate(`stream.act_${byServer[1]}`, byServer[2]);
  return tool ? tool.replace(/_/g, ' ') : translate('stream.act_working', 'working');
}

// ---------------------------------------------------------------------------------------------
// Numbers and money

/** 1000 and more with separators and up to two decimals, from 1 two decimals, below four significant digits. */
export function formatFigure(value: unknown, locale = currentLocale()): string {
  const n = typeof value === 'number' ? value : typeof value === 'string' && value.trim() !== '' ? Number(value) : NaN;
  if (!Number.isFinite(n)) return str(value) || String(value);
  const abs = Math.abs(n);
  if (abs >= 1000) return new Intl.NumberFormat(locale, { maximumFractionDigits: 2 }).format(n);
  if (abs >= 1) return new Intl.NumberFormat(locale, { minimumFractionDigits: 2, maximumFractionDigits: 2 }).format(n);
  if (n === 0) return '0';
  return new Intl.NumberFormat(locale, { maximumSignificantDigits: 4 }).format(n);
}

function recordCurrency(record: Obj): string {
  if (typeof record.currency === 'string' && record.currency.trim()) return record.currency.trim().toUpperCase();
  const trading = useTradingState.getState();
  const exchange = typeof record.exchange === 'string' && record.exchange ? record.exchange : trading.activeExchange;
  return accountCurrency(exchange, trading.paperMode, trading.activeExchangeAccountId || undefined);
}

function money(value: unknown, currency: string): string {
  const text = formatFigure(value);
  return numberOf(value) === null ? text : `${currencySymbol(currency)}${text}`;
}

/** A price of a symbol in its quote currency when the symbol tells it. */
function priceOf(value: unknown, record: Obj): string {
  const symbol = typeof record.symbol === 'string' ? record.symbol : '';
  const quote = symbol ? quoteCurrencyOf(symbol) : undefined;
  return money(value, quote ?? recordCurrency(record));
}

function sig4(value: unknown): string {
  const n = numberOf(value);
  return n === null ? str(value) : new Intl.NumberFormat(currentLocale(), { maximumSignificantDigits: 4 }).format(n);
}

// ---------------------------------------------------------------------------------------------
// Result summary

function summariseList(list: unknown[]): string {
  if (list.length === 0) return translate('summary.no_results', 'No results');
  const first = list[0];
  if (isObj(first) && 'symbol' in first && 'qty' in first) {
    const parts = list.slice(0, 3).map((entry) => {
      const row = isObj(entry) ? entry : {};
      let text = `${str(row.symbol)} ${sig4(row.qty)}`;
      if (row.usd_value !== undefined && row.usd_value !== null) text += ` ≈${money(row.usd_value, recordCurrency(row))}`;
      else if (row.avg_price !== undefined || row.price !== undefined) text += ` @ ${priceOf(row.avg_price ?? row.price, row)}`;
      return text;
    });
    const more = list.length > 3 ? ` ${translate('summary.n_more', '+{count} more', { count: list.length - 3 })}` : '';
    return parts.join(', ') + more;
  }
  return translate('summary.n_items', '{count} items', { count: list.length });
}

function indicatorLine(entry: unknown): string | null {
  if (!isObj(entry)) return null;
  const name = str(entry.indicator) || str(entry.name);
  const value = entry.value ?? entry.macd ?? entry.adx;
  const reading = str(entry.interpretation);
  if (value !== undefined && value !== null && typeof value !== 'object') {
    return `${name}: ${formatFigure(value)}${reading ? ` (${reading})` : ''}`;
  }
  return reading ? `${name}: ${reading}` : null;
}

function summariseObject(o: Obj): string[] {
  const parts: string[] = [];
  const currency = recordCurrency(o);
  if (typeof o.symbol === 'string' && o.symbol) parts.push(o.symbol);
  if (o.last !== undefined && o.last !== null) parts.push(translate('summary.last', 'Last: {value}', { value: priceOf(o.last, o) }));
  if (o.bid !== undefined && o.ask !== undefined) {
    parts.push(translate('summary.bid_ask', 'Bid/Ask: {bid}/{ask}', { bid: formatFigure(o.bid), ask: formatFigure(o.ask) }));
  }
  if ((o.last === undefined || o.last === null) && o.price !== undefined && o.price !== null) {
    parts.push(translate('summary.price', 'Price: {value}', { value: priceOf(o.price, o) }));
  }
  if (Array.isArray(o.indicators)) {
    const lines = o.indicators.map(indicatorLine).filter((l): l is string => l !== null);
    if (lines.length > 0) {
      const more = lines.length > 4 ? ` ${translate('summary.n_more', '+{count} more', { count: lines.length - 4 })}` : '';
      parts.push(lines.slice(0, 4).join(', ') + more);
    }
  }
  if (o.consensus !== undefined && o.consensus !== null) parts.push(translate('summary.consensus', 'Consensus: {value}', { value: str(o.consensus) || JSON.stringify(o.consensus) }));
  if (isObj(o.timeframes)) {
    const trends = Object.entries(o.timeframes)
      .map(([tf, v]) => {
        const trend = isObj(v) ? str(v.trend) : str(v);
        return trend ? `${tf}: ${trend}` : '';
      })
      .filter(Boolean);
    if (trends.length > 0) parts.push(trends.join(', '));
  }
  if (o.pivot !== undefined && o.pivot !== null) parts.push(translate('summary.pivot', 'Pivot: {value}', { value: priceOf(o.pivot, o) }));
  const level = (v: unknown, key: string): unknown => (Array.isArray(v) ? (isObj(v[0]) ? v[0].price ?? v[0].level : v[0]) : isObj(v) ? v[key] : undefined);
  const s1 = level(o.support, 'S1');
  if (s1 !== undefined && s1 !== null) parts.push(`S1: ${priceOf(s1, o)}`);
  const r1 = level(o.resistance, 'R1');
  if (r1 !== undefined && r1 !== null) parts.push(`R1: ${priceOf(r1, o)}`);
  if (typeof o.approved === 'boolean') {
    parts.push(o.approved ? translate('summary.approved', '✓ Approved') : translate('summary.rejected', '✗ Rejected'));
    if (o.notional_usd !== undefined && o.notional_usd !== null) parts.push(translate('summary.notional', 'Notional: {value}', { value: money(o.notional_usd, currency) }));
  }
  if (typeof o.reason === 'string' && o.reason && o.reason !== 'ok' && !('active' in o)) parts.push(o.reason);
  if (o.total_equity_usd !== undefined && o.total_equity_usd !== null) parts.push(translate('summary.equity', 'Equity: {value}', { value: money(o.total_equity_usd, currency) }));
  if (o.total_usd !== undefined && o.connected !== undefined) {
    parts.push(translate('summary.total', 'Total: {value}', { value: money(o.total_usd, currency) }));
    const balances = Array.isArray(o.balances) ? o.balances.filter((b) => isObj(b) && num(b.total) > 0).slice(0, 4) as Obj[] : [];
    for (const b of balances) {
      parts.push(`${str(b.asset)}: ${b.usd_value !== undefined && b.usd_value !== null ? money(b.usd_value, currency) : formatFigure(b.total)}`);
    }
  }
  if ((o.total_equity_usd === undefined || o.total_equity_usd === null) && o.cash_usd !== undefined && o.cash_usd !== null) {
    parts.push(translate('summary.cash', 'Cash: {value}', { value: money(o.cash_usd, currency) }));
  }
  const daily = o.daily_pnl ?? o.daily_pnl_usd;
  if (daily !== undefined && daily !== null && numberOf(daily) !== null) {
    const n = numberOf(daily)!;
    parts.push(translate('summary.daily_pnl', 'Daily P&L: {sign}{value}', { sign: n >= 0 ? '+' : '-', value: money(Math.abs(n), currency) }));
  }
  if (o.thesis_id !== undefined && o.thesis_id !== null) parts.push(translate('summary.thesis_n', 'Thesis #{id}', { id: str(o.thesis_id) }));
  if (typeof o.saved === 'boolean') parts.push(o.saved ? translate('summary.saved', '✓ Saved') : translate('summary.failed', '✗ Failed'));
  if (typeof o.forgotten === 'boolean') parts.push(o.forgotten ? translate('summary.forgotten', '✓ Forgotten') : translate('summary.not_found', 'Not found'));
  if (o.count !== undefined && Array.isArray(o.memories)) parts.push(translate('summary.n_memories', '{count} memories', { count: str(o.count) }));
  const fg = o.fear_greed_value ?? (o.classification !== undefined ? o.value : undefined);
  if (fg !== undefined && fg !== null) parts.push(translate('summary.fear_greed', 'Fear & Greed: {value}/100', { value: str(fg) }));
  if (Array.isArray(o.results)) parts.push(translate('summary.n_results', '{count} results', { count: o.results.length }));
  if ('active' in o && 'reason' in o) {
    parts.push(o.active === true ? translate('summary.kill_switch_active', '🔴 Kill switch ACTIVE') : translate('summary.kill_switch_off', 'Kill switch off'));
  }
  return parts;
}

/** The one-line summary of a tool's result text. */
export function formatToolResult(text: string): string {
  const parsed = parse(text);
  if (parsed === undefined) return cut(text);
  const value = unwrap(parsed);
  try {
    if (Array.isArray(value)) return summariseList(value);
    if (!isObj(value)) return typeof value === 'string' ? value : text;
    const parts = summariseObject(value);
    if (parts.length > 0) return parts.join(' · ');
    const json = JSON.stringify(value);
    if (json.length <= SHORT) return json;
    const names = Object.keys(value);
    return `{${names.slice(0, 5).join(', ')}${names.length > 5 ? ', ...' : ''}}`;
  } catch {
    return cut(text);
  }
}

// ---------------------------------------------------------------------------------------------
// Market key

/** One market's key, whatever the venue's spelling: "BTC/USDT" and "BTC-USD" both give "BTC". */
export function canonicalChartKey(symbol: string | null | undefined): string {
  const read = readSymbol(symbol);
  if (!read) return '';
  return read.quote === null || DOLLAR_QUOTES.has(read.quote) ? read.base : `${read.base}${read.quote}`;
}
const DOLLAR_QUOTES: ReadonlySet<string> = new Set(['USD', 'USDT', 'USDC', 'BUSD']);

function marketKey(symbol: unknown): string {
  return typeof symbol === 'string' && symbol.trim() ? normalizeSymbol(symbol) : '';
}

// ---------------------------------------------------------------------------------------------
// Chart-data cards

export const CHART_DATA_TOOLS: ReadonlySet<string> = new Set([
  'backtest', 'run_backtest', 'get_candles', 'get_orderbook', 'get_24h_stats', 'get_recent_trades', 'indicators',
  'fear_greed_index', 'get_funding_rates', 'support_resistance',
]);
export const ORDER_CARD_TOOLS: ReadonlySet<string> = new Set(['place_order', 'limit_order', 'place_bracket_order']);
export const PROTECTIVE_TOOLS: ReadonlySet<string> = new Set(['set_stop_loss', 'set_take_profit', 'set_oco']);
export const CLOSING_TOOLS: ReadonlySet<string> = new Set(['close_position', 'place_order']);
export const INSIGHT_TOOLS: ReadonlySet<string> = new Set([
  'journal_insights', 'performance_attribution', 'portfolio_risk', 'portfolio_var', 'monte_carlo_simulation',
]);

export interface Candle { timestamp_ms: number; open: number; high: number; low: number; close: number; volume: number }

export interface BacktestResult {
  name: string | null;
  symbols: string[];
  timeframe: string | null;
  from: string | null;
  to: string | null;
  initialCapital: number;
  returnPct: number | null;
  buyHoldPct: number | null;
  maxDrawdownPct: number | null;
  trades: number;
  winRatePct: number | null;
  profitFactor: number | null;
  expectancyPct: number | null;
  sharpe: number | null;
  exposurePct: number | null;
  oosReturnPct: number | null;
  oosFrom: string | null;
  profitableWindows: number;
  windows: number;
  equity: Array<[number, number]>;
  buyHold: Array<[number, number]>;
  drawdown: Array<[number, number]>;
  tradeRows: unknown[];
  warnings: string[];
}

export type ChartData =
  | { kind: 'backtest'; data: BacktestResult }
  | { kind: 'candles'; symbol: string; tf?: string; data: Candle[] }
  | { kind: 'orderbook'; symbol: string; bids: Array<{ price: number; qty: number }>; asks: Array<{ price: number; qty: number }>; timestamp_ms: number }
  | { kind: 'stats'; data: Array<{ symbol: string; last: number; change_pct: number; volume_24h: number; high_24h: number; low_24h: number }> }
  | { kind: 'trades'; symbol: string; data: Array<{ timestamp_ms: number; price: number; qty: number; side: 'buy' | 'sell'; cost: number }> }
  | { kind: 'indicators'; symbol: string; tf?: string; price?: number; data: unknown[] }
  | { kind: 'feargreed'; value: number; classification: string; timestamp?: string }
  | { kind: 'funding'; data: Array<{ symbol: string; funding_rate: number; funding_rate_pct: number; next_funding_time_ms: number | null; mark_price: number; index_price: number }> }
  | { kind: 'sr'; data: Obj & { symbol: string } };

function finiteOrNull(value: unknown): number | null {
  const n = numberOf(value);
  return n === null ? null : n;
}

function pairs(value: unknown): Array<[number, number]> {
  if (!Array.isArray(value)) return [];
  const out: Array<[number, number]> = [];
  for (const p of value) {
    const t = Array.isArray(p) ? numberOf(p[0]) : isObj(p) ? numberOf(p.time ?? p.t ?? p.timestamp) : null;
    const v = Array.isArray(p) ? numberOf(p[1]) : isObj(p) ? numberOf(p.value ?? p.v) : null;
    if (t !== null && v !== null) out.push([t, v]);
  }
  return out;
}

// A backtest trade's result is a number or numeric text; a row whose result is of another type
// (true, [5]) is left out and reported, never read as 1 or 5.
const tradeResult = z.unknown()
  .refine((v) => v === undefined || v === null || toAmount(v) !== null)
  .transform((v) => (v === undefined || v === null ? v : toAmount(v)))
  .optional();
const backtestTrade = z.looseObject({ pnl_pct: tradeResult, return_pct: tradeResult });

function backtestTrades(rows: unknown): unknown[] {
  return readList(rows, backtestTrade, 'backtest trades', 2000);
}

/** A backtest tool's result as the backtest card reads it, or null. */
export function parseBacktestResult(json: unknown): BacktestResult | null {
  const value = typeof json === 'string' ? unwrapResult(parse(json)) : unwrapResult(json);
  if (!isObj(value)) return null;
  const m = isObj(value.metrics) ? value.metrics : value;
  const wf = isObj(value.walk_forward) ? value.walk_forward : {};
  const text = (v: unknown): string | null => (typeof v === 'string' ? v : typeof v === 'number' ? String(v) : null);
  const symbols = Array.isArray(value.symbols) ? value.symbols.filter((s): s is string => typeof s === 'string') : typeof value.symbol === 'string' ? [value.symbol] : [];
  const windows = Array.isArray(wf.windows) ? wf.windows.length : num(wf.windows ?? value.windows);
  return {
    name: text(value.name ?? value.strategy),
    symbols,
    timeframe: text(value.timeframe),
    from: text(value.from ?? value.start),
    to: text(value.to ?? value.end),
    initialCapital: finiteOrNull(value.initial_capital) ?? 10000,
    returnPct: finiteOrNull(m.return_pct ?? m.total_return_pct),
    buyHoldPct: finiteOrNull(m.buy_hold_pct ?? m.buy_hold_return_pct),
    maxDrawdownPct: finiteOrNull(m.max_drawdown_pct),
    trades: finiteOrNull(m.trades ?? m.num_trades) ?? 0,
    winRatePct: finiteOrNull(m.win_rate_pct),
    profitFactor: finiteOrNull(m.profit_factor),
    expectancyPct: finiteOrNull(m.expectancy_pct),
    sharpe: finiteOrNull(m.sharpe),
    exposurePct: finiteOrNull(m.exposure_pct),
    oosReturnPct: finiteOrNull(wf.oos_return_pct ?? m.oos_return_pct),
    oosFrom: text(wf.oos_from ?? value.oos_from),
    profitableWindows: finiteOrNull(wf.profitable_windows ?? value.profitable_windows) ?? 0,
    windows: Number.isFinite(windows) ? windows : 0,
    equity: pairs(value.equity ?? value.equity_curve),
    buyHold: pairs(value.buy_hold ?? value.buy_hold_curve),
    drawdown: pairs(value.drawdown ?? value.drawdown_curve),
    tradeRows: backtestTrades(Array.isArray(value.trades) ? value.trades : value.trade_rows),
    warnings: Array.isArray(value.warnings) ? value.warnings.filter((w): w is string => typeof w === 'string') : [],
  };
}

/** Times above 10^11 are milliseconds, smaller ones seconds. */
function toMs(t: number): number {
  return t > 1e11 ? t : t * 1000;
}

function candlesCard(result: unknown, args: Obj): ChartData | null {
  let rows: unknown[] | null = Array.isArray(result) ? result : null;
  if (!rows && isObj(result)) {
    for (const key of ['candles', 'data', 'ohlcv', 'rows', 'result']) {
      if (Array.isArray(result[key])) {
        rows = result[key] as unknown[];
        break;
      }
    }
  }
  if (!rows || rows.length === 0) return null;
  const symbol = str(args.symbol) || str(args.pair) || str(args.ticker) || (isObj(result) ? str(result.symbol) : '') || (isObj(rows[0]) ? str(rows[0].symbol) : '');
  const tf = str(args.timeframe) || str(args.tf) || str(args.interval);
  const now = Date.now();
  const data: Candle[] = [];
  for (const row of rows) {
    let t: number | null;
    let o: number | null; let h: number | null; let l: number | null; let c: number | null; let v: number | null;
    if (Array.isArray(row)) {
      [t, o, h, l, c, v] = [numberOf(row[0]), numberOf(row[1]), numberOf(row[2]), numberOf(row[3]), numberOf(row[4]), numberOf(row[5])];
    } else if (isObj(row)) {
      t = row.timestamp_ms !== undefined ? numberOf(row.timestamp_ms) : row.time !== undefined ? numberOf(row.time) : now;
      [o, h, l, c, v] = [numberOf(row.open), numberOf(row.high), numberOf(row.low), numberOf(row.close), numberOf(row.volume)];
    } else continue;
    if (t === null || c === null) continue;
    data.push({ timestamp_ms: toMs(t), open: o ?? c, high: h ?? c, low: l ?? c, close: c, volume: v ?? 0 });
  }
  if (data.length === 0) return null;
  return { kind: 'candles', symbol, ...(tf ? { tf } : {}), data };
}

function bookSide(value: unknown): Array<{ price: number; qty: number }> {
  if (!Array.isArray(value)) return [];
  const out: Array<{ price: number; qty: number }> = [];
  for (const level of value.slice(0, 20)) {
    const price = Array.isArray(level) ? numberOf(level[0]) : isObj(level) ? numberOf(level.price) : null;
    const qty = Array.isArray(level) ? numberOf(level[1]) : isObj(level) ? numberOf(level.qty ?? level.quantity) : null;
    if (price !== null && qty !== null) out.push({ price, qty });
  }
  return out;
}

function firstOrSelf(value: unknown): Obj | null {
  if (Array.isArray(value)) return isObj(value[0]) ? value[0] : null;
  return isObj(value) ? value : null;
}

/** The chart-data card of a completed tool call, or null. */
export function chartDataFromTool(tool: string, text: string, args: unknown): ChartData | null {
  try {
    const parsed = parse(text);
    if (parsed === undefined) return null;
    const result = unwrapResult(parsed);
    const a = isObj(args) ? args : {};
    const symbolOf = (o: Obj | null): string => str(a.symbol) || (o ? str(o.symbol) : '');
    switch (tool) {
      case 'backtest':
      case 'run_backtest': {
        const data = parseBacktestResult(result);
        return data ? { kind: 'backtest', data } : null;
      }
      case 'get_candles':
        return candlesCard(result, a);
      case 'get_orderbook': {
        if (!isObj(result) || !Array.isArray(result.bids) || !Array.isArray(result.asks)) return null;
        return { kind: 'orderbook', symbol: symbolOf(result), bids: bookSide(result.bids), asks: bookSide(result.asks), timestamp_ms: numberOf(result.timestamp_ms) ?? Date.now() };
      }
      case 'get_24h_stats': {
        const list = Array.isArray(result) ? result : isObj(result) ? [result] : [];
        const data = list.filter(isObj).map((s) => ({
          symbol: str(s.symbol) || str(a.symbol), last: num(s.last), change_pct: num(s.change_pct), volume_24h: num(s.volume_24h),
          high_24h: num(s.high_24h), low_24h: num(s.low_24h),
        }));
        return data.length > 0 ? { kind: 'stats', data } : null;
      }
      case 'get_recent_trades': {
        const list = Array.isArray(result) ? result : isObj(result) && Array.isArray(result.trades) ? result.trades : null;
        if (!list || list.length === 0) return null;
        const data = list.slice(0, 50).filter(isObj).map((t) => ({
          timestamp_ms: toMs(num(t.timestamp_ms ?? t.time, Date.now())), price: num(t.price), qty: num(t.qty ?? t.amount),
          side: t.side === 'sell' ? 'sell' as const : 'buy' as const, cost: num(t.cost),
        }));
        const first = isObj(list[0]) ? list[0] : null;
        return data.length > 0 ? { kind: 'trades', symbol: symbolOf(first), data } : null;
      }
      case 'indicators': {
        const o = firstOrSelf(result);
        if (!o || !Array.isArray(o.indicators) || o.indicators.length === 0) return null;
        const tf = str(a.timeframe) || str(o.timeframe);
        const price = numberOf(o.price ?? o.current_price);
        return { kind: 'indicators', symbol: symbolOf(o), ...(tf ? { tf } : {}), ...(price !== null ? { price } : {}), data: o.indicators };
      }
      case 'fear_greed_index': {
        const o = firstOrSelf(result);
        if (!o) return null;
        const value = numberOf(o.value ?? o.fear_greed_value);
        if (value === null) return null;
        const ts = str(o.timestamp);
        return { kind: 'feargreed', value, classification: str(o.classification) || str(o.label), ...(ts ? { timestamp: ts } : {}) };
      }
      case 'get_funding_rates': {
        const list = Array.isArray(result) ? result : isObj(result) && Array.isArray(result.rates) ? result.rates : null;
        if (!list || list.length === 0) return null;
        const data = list.filter(isObj).map((r) => {
          const rate = num(r.funding_rate);
          const mark = num(r.mark_price);
          return {
            symbol: str(r.symbol), funding_rate: rate, funding_rate_pct: numberOf(r.funding_rate_pct) ?? rate * 100,
            next_funding_time_ms: numberOf(r.next_funding_time_ms), mark_price: mark, index_price: numberOf(r.index_price) ?? mark,
          };
        });
        return data.length > 0 ? { kind: 'funding', data } : null;
      }
      case 'support_resistance': {
        const o = firstOrSelf(result);
        if (!o || (o.pivot === undefined && o.resistance === undefined && o.support === undefined)) return null;
        const swings = (v: unknown): number[] => (Array.isArray(v) ? v.map((s) => numberOf(isObj(s) ? s.price : s)).filter((n): n is number => n !== null) : []);
        return {
          kind: 'sr',
          data: {
            ...o, symbol: symbolOf(o), swing_highs: swings(o.swing_highs), swing_lows: swings(o.swing_lows),
          },
        };
      }
      default:
        return null;
    }
  } catch {
    return null;
  }
}

// ---------------------------------------------------------------------------------------------
// Order cards

export interface OrderShare {
  symbol: string;
  exchange: string;
  side: 'buy' | 'sell';
  short: boolean;
  entry_price: number;
  stop_price?: number;
  target_price?: number;
  paper_mode: boolean;
  order_type: 'limit' | 'market';
  timestamp_ms: number;
}

/** What the stream store needs of its items to update an earlier order card. */
export interface OrderCardItem {
  id: string;
  kind: string;
  orderShare?: unknown;
}

export type OrderCardResult =
  | { kind: 'new'; id: string; orderShare: OrderShare }
  | { kind: 'update'; id: string; orderShare: OrderShare };

function isShort(side: 'buy' | 'sell', entry: number, stop?: number, target?: number): boolean {
  if (side !== 'sell') return false;
  if (stop !== undefined) return stop > entry;
  return target !== undefined && target < entry;
}

function side(...values: unknown[]): 'buy' | 'sell' | null {
  for (const v of values) {
    const s = typeof v === 'string' ? v.toLowerCase() : '';
    if (s === 'buy' || s === 'sell') return s;
    if (s) return null;
  }
  return null;
}

/** A new order card for an order tool, or the update of an earlier one by a stop or target. */
export function orderCardFromTool(
  items: readonly OrderCardItem[], tool: string, text: string, args: unknown, newId: string,
): OrderCardResult | null {
  try {
    const a = isObj(args) ? args : {};
    const result = unwrapResult(parse(text));
    if (!isObj(result)) return null;
    if (ORDER_CARD_TOOLS.has(tool)) return newOrderCard(tool, result, a, newId);
    if (PROTECTIVE_TOOLS.has(tool)) return protectiveUpdate(items, tool, result, a);
    return null;
  } catch {
    return null;
  }
}

function newOrderCard(tool: string, result: Obj, a: Obj, newId: string): OrderCardResult | null {
  let order = result;
  let stop = positive(a.sl, a.stop_loss, a.sl_price) ?? undefined;
  let target = positive(a.tp, a.take_profit, a.tp_price) ?? undefined;
  if (tool === 'place_bracket_order') {
    if (!isObj(result.entry) || result.entry.filled !== true) return null;
    order = result.entry;
    const oco = isObj(result.oco) ? result.oco : {};
    stop = positive(oco.stop_loss_price) ?? stop;
    target = positive(oco.take_profit_price) ?? target;
  }
  if (order.reduces_position === true || order.closed === true) return null;
  const filled = order.filled === true;
  const limitish = tool === 'limit_order' || str(order.type).toLowerCase() === 'limit';
  const resting = !filled && limitish && order.filled !== true && order.success !== false &&
    (order.order_id !== undefined || order.exchange_order_id !== undefined || order.status === 'open');
  if (!filled && !resting) return null;
  const symbol = str(order.symbol) || str(result.symbol) || str(a.symbol);
  const s = side(order.side, result.side, a.side);
  if (!symbol || !s) return null;
  const entry = positive(order.price, order.average_price, order.limit_price, a.price, a.entry_price);
  if (entry === null) return null;
  stop = positive(order.stop_loss, order.sl) ?? stop;
  target = positive(order.take_profit, order.tp) ?? target;
  const argType = str(a.type).toLowerCase() || str(a.order_type).toLowerCase();
  const orderShare: OrderShare = {
    symbol,
    exchange: str(order.exchange) || str(result.exchange) || str(a.exchange),
    side: s,
    short: isShort(s, entry, stop, target),
    entry_price: entry,
    ...(stop !== undefined ? { stop_price: stop } : {}),
    ...(target !== undefined ? { target_price: target } : {}),
    paper_mode: typeof order.paper_mode === 'boolean' ? order.paper_mode : useTradingState.getState().paperMode,
    order_type: resting || argType === 'limit' ? 'limit' : 'market',
    timestamp_ms: numberOf(order.timestamp_ms) ?? Date.now(),
  };
  return { kind: 'new', id: newId, orderShare };
}

function protectiveUpdate(items: readonly OrderCardItem[], tool: string, result: Obj, a: Obj): OrderCardResult | null {
  if (result.success === false || result.filled === false || (result.error !== undefined && result.error !== null) ||
      (result.reason !== undefined && result.success !== true)) return null;
  const key = marketKey(str(result.symbol) || str(a.symbol));
  if (!key) return null;
  let stop: number | undefined;
  let target: number | undefined;
  if (tool === 'set_stop_loss') stop = positive(result.trigger_price, result.stop_loss_price, a.trigger_price, a.stop_price) ?? undefined;
  else if (tool === 'set_take_profit') target = positive(result.trigger_price, result.take_profit_price, a.trigger_price, a.target_price) ?? undefined;
  else {
    stop = positive(result.stop_loss_price, a.stop_loss_price) ?? undefined;
    target = positive(result.take_profit_price, a.take_profit_price) ?? undefined;
  }
  if (stop === undefined && target === undefined) return null;
  for (let i = items.length - 1; i >= 0; i -= 1) {
    const item = items[i]!;
    if (item.kind !== 'order_placed' || !isObj(item.orderShare)) continue;
    const share = item.orderShare as unknown as OrderShare;
    if (marketKey(share.symbol) !== key) continue;
    const next: OrderShare = {
      ...share,
      ...(stop !== undefined ? { stop_price: stop } : {}),
      ...(target !== undefined ? { target_price: target } : {}),
    };
    next.short = isShort(next.side, next.entry_price, next.stop_price, next.target_price);
    return { kind: 'update', id: item.id, orderShare: next };
  }
  return null;
}

// ---------------------------------------------------------------------------------------------
// Closed trades and the cost basis

export interface TradeShare {
  symbol: string;
  exchange: string;
  side: 'buy' | 'sell';
  qty: number;
  entry_price: number;
  exit_price: number;
  pnl_usd: number;
  pnl_pct: number;
  duration_ms: number;
  paper_mode: boolean;
  currency: string;
  timestamp_ms: number;
}

export { basisKey } from '../markets/share/basis';

/** For tests: the basis held under `basisKey`. */
export function costBasisOf(key: string): Readonly<Basis> | undefined {
  return basisOf(key);
}

function paperOf(result: Obj, a: Obj): boolean {
  if (typeof result.paper_mode === 'boolean') return result.paper_mode;
  if (typeof a.paper_mode === 'boolean') return a.paper_mode;
  return useTradingState.getState().paperMode;
}

const accountOf = (result: Obj, a: Obj): string =>
  str(result.account_id) || str(result.accountId) || str(a.account_id) || str(a.accountId);

/**
 * The fill's fee in the market's quote: as the venue states it in the quote (or a dollar coin for a
 * dollar market), in the base at the fill's price; a fee in a third coin has no known worth here.
 */
function feeOf(result: Obj, symbol: string, price: number): number {
  const fee = positive(result.fee, result.commission, result.fees, result.fee_usd);
  if (fee === null) return 0;
  const asset = (str(result.fee_asset) || str(result.fee_currency) || str(result.commission_asset)).trim().toUpperCase();
  const market = readSymbol(symbol);
  if (!asset || (market?.quote && normalizeCurrency(market.quote) === normalizeCurrency(asset))) return fee;
  if (market?.base === asset) return fee * price;
  return 0;
}

function tradeCard(base: { symbol: string; exchange: string; paper: boolean; closed: Closed }, result: Obj): TradeShare {
  const { symbol, exchange, paper, closed } = base;
  const { pnl, pct } = closedResult(closed);
  const now = Date.now();
  return {
    symbol, exchange, side: closed.side, qty: closed.qty, entry_price: closed.entry, exit_price: closed.exit,
    pnl_usd: pnl,
    pnl_pct: pct,
    duration_ms: Math.max(0, now - closed.opened_ms),
    paper_mode: paper,
    // Prices and the result are in the market's quote: the venue's word for it, else the symbol's.
    currency: (typeof result.currency === 'string' && result.currency.trim() ? result.currency.trim().toUpperCase() : null)
      ?? symbolQuote(symbol) ?? accountCurrency(exchange, paper),
    timestamp_ms: numberOf(result.timestamp_ms) ?? now,
  };
}

/** The closed-trade card of a closing tool, or null; keeps the cost basis of open positions. */
export function closedTradeFromTool(tool: string, text: string, args: unknown): TradeShare | null {
  try {
    if (!CLOSING_TOOLS.has(tool)) return null;
    const a = isObj(args) ? args : {};
    const result = unwrapResult(parse(text));
    if (!isObj(result)) return null;
    const exchange = str(result.exchange) || str(a.exchange);
    const symbol = str(result.symbol) || str(a.symbol);
    if (!exchange || !symbol) return null;
    const paper = paperOf(result, a);
    const key = basisKey(exchange, symbol, accountOf(result, a), paper);
    const card = (closed: Closed | null) => (closed ? tradeCard({ symbol, exchange, paper, closed }, result) : null);
    if (tool === 'close_position') {
      if (result.filled !== true && result.closed !== true) return null;
      const exit = positive(result.price, result.average_price);
      const qty = numberOf(result.qty) ?? numberOf(result.filled_qty);
      const basis = basisOf(key);
      if (exit === null || !qty || !basis) return null;
      // A close is the opposite of the position it closes; a side that says otherwise is no close of it.
      const closing = side(result.side) ?? (basis.side === 'buy' ? 'sell' : 'buy');
      if (closing === basis.side) return null;
      // A close ends the position; it never turns it round.
      const size = Math.min(Math.abs(qty), basis.qty);
      return card(applyFill(key, { side: closing, price: exit, qty: size, fee: feeOf(result, symbol, exit) * (size / Math.abs(qty)) }));
    }
    if (result.filled !== true) return null;
    const s = side(result.side, a.side);
    const price = positive(result.price, result.average_price, a.price);
    const qty = positive(result.qty, result.filled_qty, result.quantity, a.qty, a.quantity);
    if (!s || price === null || qty === null) return null;
    return card(applyFill(key, { side: s, price, qty, fee: feeOf(result, symbol, price) }));
  } catch {
    return null;
  }
}

/** Seeds the cost basis from the open positions and recent fills once the agent is ready. */
export async function seedCostBasis(): Promise<void> {
  try {
    const [positions, fills] = await Promise.all([listPositions(), recentFills(200).catch(() => [])]);
    for (const p of positions as unknown[]) {
      if (!isObj(p)) continue;
      const exchange = str(p.exchange);
      const symbol = str(p.symbol);
      const price = numberOf(p.avg_price);
      const qty = numberOf(p.qty);
      if (!exchange || !symbol || price === null || !qty) continue;
      // The shell's positions are those of the paper portfolio.
      const key = basisKey(exchange, symbol, str(p.account_id), typeof p.paper_mode === 'boolean' ? p.paper_mode : true);
      const buy = (fills as unknown[]).find((f) => isObj(f) && f.exchange === exchange && f.symbol === symbol && str(f.side).toLowerCase() === 'buy') as Obj | undefined;
      const opened = numberOf(buy?.timestamp_ms) ?? numberOf(p.opened_at_ms) ?? Date.now();
      seedBasis(key, { side: qty < 0 || str(p.side).toLowerCase() === 'sell' || str(p.side).toLowerCase() === 'short' ? 'sell' : 'buy', price, qty: Math.abs(qty), fee: 0, opened_ms: opened });
    }
  } catch {
    // the map fills from the trades of this session instead
  }
}

// ---------------------------------------------------------------------------------------------
// Insight cards

export interface InsightGroup { dimension: string; key: string; trades: number; net: number; winRate: number }

export type Insights =
  | {
    kind: 'journal'; currency: string; trades: number; days: number; minAny: number; minVerdict: number;
    status: 'ok' | 'too_few'; verdictReady: boolean; winRate: number; expectancy: number; profitFactor: number | null;
    maxDrawdown: number; net: number; curve: number[]; strengths: InsightGroup[]; leaks: InsightGroup[];
  }
  | {
    kind: 'portfolio'; status: 'ok' | 'short_history' | 'flat'; currency: string; gross: number; net: number; largestPct: number;
    classes: Array<{ name: string; share: number }>; confidence: number; var1: number | null; es1: number | null;
    sharedDays: number; needed: number; mc: null | { days: number; p5: number; p50: number; p95: number; lossPct: number };
  };

function insightPayload(text: string): Obj | null {
  let value: unknown = parse(text);
  if (typeof value === 'string') value = parse(value);
  if (isObj(value) && 'result' in value && !('tool' in value)) value = value.result;
  if (typeof value === 'string') value = parse(value);
  if (isObj(value) && Array.isArray(value.content) && isObj(value.content[0]) && typeof value.content[0].text === 'string') {
    value = parse(value.content[0].text);
  }
  return isObj(value) ? value : null;
}

function groups(value: unknown): InsightGroup[] {
  if (!Array.isArray(value)) return [];
  return value.filter(isObj).slice(0, 3).map((g) => ({
    dimension: str(g.dimension), key: str(g.key), trades: num(g.trades), net: num(g.net_pnl), winRate: num(g.win_rate_pct),
  }));
}

/** The journal or portfolio report card of an insight tool, or null. */
export function insightsFromTool(tool: string, text: string): Insights | null {
  try {
    if (!INSIGHT_TOOLS.has(tool)) return null;
    const o = insightPayload(text);
    if (!o) return null;
    const currency = str(o.currency) || 'USD';
    if (o.tool === 'journal_insights') {
      const thresholds = isObj(o.thresholds) ? o.thresholds : {};
      const common = {
        kind: 'journal' as const, currency, trades: num(o.closed_trades), days: num(o.period_days, 90),
        minAny: num(thresholds.any, 5), minVerdict: num(thresholds.verdict, 20),
      };
      if (o.status === 'too_few_trades') {
        return { ...common, status: 'too_few', verdictReady: false, winRate: 0, expectancy: 0, profitFactor: null, maxDrawdown: 0, net: 0, curve: [], strengths: [], leaks: [] };
      }
      if (o.status !== 'ok') return null;
      const overall = isObj(o.overall) ? o.overall : {};
      const pf = numberOf(overall.profit_factor ?? o.profit_factor);
      return {
        ...common, status: 'ok', verdictReady: o.verdict_ready === true, winRate: num(overall.win_rate_pct),
        expectancy: num(overall.expectancy ?? o.expectancy), profitFactor: pf, maxDrawdown: num(overall.max_drawdown ?? o.max_drawdown),
        net: num(overall.net_pnl ?? o.net_pnl),
        curve: Array.isArray(o.curve) ? o.curve.map((v) => numberOf(v)).filter((v): v is number => v !== null) : [],
        strengths: groups(o.strengths), leaks: groups(o.leaks),
      };
    }
    if (o.tool === 'portfolio_risk') {
      if (o.status === 'flat') {
        return { kind: 'portfolio', status: 'flat', currency, gross: 0, net: 0, largestPct: 0, classes: [], confidence: 95, var1: null, es1: null, sharedDays: 0, needed: 30, mc: null };
      }
      if (o.status !== 'ok') return null;
      const exposure = isObj(o.exposure) ? o.exposure : {};
      const concentration = isObj(o.concentration) ? o.concentration : {};
      const history = isObj(o.history) ? o.history : {};
      const risk = isObj(o.risk) ? o.risk : null;
      const mc = isObj(o.monte_carlo) ? o.monte_carlo : null;
      return {
        kind: 'portfolio', status: risk ? 'ok' : 'short_history', currency,
        gross: num(exposure.gross), net: num(exposure.net), largestPct: num(concentration.largest_position_pct),
        classes: Array.isArray(o.by_asset_class) ? o.by_asset_class.filter(isObj).map((c) => ({ name: str(c.name) || 'other', share: num(c.share_pct) })) : [],
        confidence: risk ? num(risk.confidence_pct, 95) : 95,
        var1: risk ? numberOf(risk.one_day_var) : null,
        es1: risk ? numberOf(risk.one_day_expected_shortfall) : null,
        sharedDays: num(history.shared_days), needed: num(history.needed, 30),
        mc: mc ? { days: num(mc.days), p5: num(mc.p5), p50: num(mc.p50), p95: num(mc.p95), lossPct: num(mc.probability_of_loss_pct) } : null,
      };
    }
    return null;
  } catch {
    return null;
  }
}

/** The translation key for a group's value; the symbol dimension is shown as it stands. */
export function insightKeyLabel(dimension: string, key: string): string | null {
  return dimension === 'symbol' ? null : `insights.k_${key}`;
}

// ---------------------------------------------------------------------------------------------
// Sounds

/** The sound a trading tool's result plays, or null. */
export function tradeSoundFor(tool: string, text: string, isError: boolean): SoundName | null {
  if (tool !== 'place_order' && tool !== 'close_position' && tool !== 'check_order' && !tool.startsWith('place_')) return null;
  if (isError) return 'rejected';
  const result = unwrapResult(parse(text));
  if (!isObj(result)) return null;
  if (result.approved === false || result.ok === false || result.rejected === true || result.blocked === true ||
      (typeof result.error === 'string' && result.error.trim() !== '')) return 'rejected';
  if (tool === 'check_order') return null;
  const done = result.filled === true || result.closed === true;
  const pnl = numberOf(result.realized_pnl_usd ?? result.realized_pnl ?? result.pnl_usd);
  if (done && pnl !== null && Math.abs(pnl) > 0.005) return pnl > 0 ? 'profit' : 'loss';
  if (done || result.order_id !== undefined || result.id !== undefined) return 'orderFilled';
  return null;
}

