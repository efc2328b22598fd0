// The view model of a running Sentinel: what its full screen, its header control and its chat views
// show, built from the record, its activity, the time and the live prices.
import { isObject } from '../../core/bridge/http';
import { marketCoin } from '../../core/bridge/symbols';
import { optionalFlag, optionalNumber, optionalText } from '../../core/schema';
import { z } from '../../core/zod';
import { getFmt } from '../../core/i18n/store';
import { readParts } from './parts';
import { normalizeVenue, symbolOfPriceKey } from '../../core/prices/keys';
import { normalisePlan, type SentinelPlan, type SentinelRecord } from '../record';
import type { HoldingsSnapshot, SentinelActivityItem } from '../store';

export const SNAPSHOT_MAX_AGE_MS = 90_000;

type Prices = Readonly<Record<string, number | undefined>>;

/** The live prices of one venue by symbol, from the price store's records. */
export function venuePrices(prices: Readonly<Record<string, { price: number } | undefined>>, exchange: string): Record<string, number> {
  const venue = normalizeVenue(exchange);
  const out: Record<string, number> = {};
  for (const [key, record] of Object.entries(prices)) {
    if (record && key.startsWith(`${venue}:`)) out[symbolOfPriceKey(key)] = record.price;
  }
  return out;
}

const num = (v: unknown): number | null => (typeof v === 'number' && Number.isFinite(v) ? v : null);
const str = (v: unknown): string => (typeof v === 'string' ? v : '');

/** The symbol without quote and separators, for matching prices and holdings. */
export function normaliseSymbol(symbol: string): string {
  return marketCoin(symbol).replace(/[^A-Za-z0-9]/g, '');
}

/** The live price of a symbol in a venue's price map, matched loosely by its coin. */
export function livePrice(prices: Prices, symbol: string): number | null {
  const direct = num(prices[symbol]);
  if (direct !== null && direct > 0) return direct;
  const key = normaliseSymbol(symbol);
  for (const [k, v] of Object.entries(prices)) if (normaliseSymbol(k) === key && num(v) !== null && (v as number) > 0) return v as number;
  return null;
}

/** The snapshot's equity moved by the live prices; none when it is missing, empty or older than 90 s. */
export function snapshotEquity(snapshot: HoldingsSnapshot | null | undefined, prices: Prices, now: number): number | null {
  if (!snapshot || !(snapshot.equity !== null && snapshot.equity > 0) || now - snapshot.at > SNAPSHOT_MAX_AGE_MS) return null;
  let equity = snapshot.equity;
  for (const h of snapshot.holdings) {
    if (!isObject(h)) continue;
    const price = livePrice(prices, str(h.symbol));
    const held = num(h.price);
    if (price === null || held === null) continue;
    const ownProfit = num(h.pnl) !== null || num(h.profit) !== null;
    const qty = ownProfit ? (num(h.unitQty) ?? num(h.perUnitQty) ?? num(h.qty) ?? 0) : (num(h.qty) ?? 0);
    equity += (price - held) * qty;
  }
  return equity;
}

export type AccountKind = 'coins' | 'forex' | 'stocks';

const FOREX = /mt4|mt5|metatrader|exness|ctrader|dxtrade|tradelocker|oanda|icmarkets|pepperstone|xm|fxpro|fbs|octafx|hfm|tickmill|fxtm/;
const STOCKS = /alpaca|tradier|ibkr|interactive|tastytrade|tradestation|schwab|webull|robinhood|etrade|firstrade|moomoo/;

// A market of the trend trader: a text symbol and a side of 1, -1 or 0 (flat); a market with a side
// needs its entry price.
const TrendMarketSchema = z.looseObject({
  symbol: z.string().optional(),
  side: z.number().optional(),
  entryPrice: z.number().optional(),
  riskFrac: optionalNumber,
  engine: z.looseObject({ stop: optionalNumber }).optional().catch(undefined),
  ticket: z.unknown().optional(),
  lastActionAt: z.unknown().optional(),
}).refine((m) => (m.side !== 1 && m.side !== -1) || m.entryPrice !== undefined);

type TrendMarket = z.infer<typeof TrendMarketSchema>;

/** The trend trader's readable markets, and how many could not be read. */
export function readTrendMarkets(record: SentinelRecord): { items: TrendMarket[]; unreadable: number } {
  const markets = record.trendFlip?.markets;
  if (markets === undefined || markets === null) return { items: [], unreadable: 0 };
  if (!isObject(markets)) return { items: [], unreadable: 1 };
  return readParts(Object.values(markets), TrendMarketSchema);
}

function trendMarkets(record: SentinelRecord): TrendMarket[] {
  return readTrendMarkets(record).items;
}

// The hunter's last look at the market: each riser needs a text symbol and a numeric rise.
const RiserSchema = z.looseObject({
  symbol: z.string().min(1),
  rise: z.number(),
  price: optionalNumber,
  prices: z.array(z.unknown()).optional().catch(undefined),
  line: z.array(z.unknown()).optional().catch(undefined),
});

const LastScanSchema = z.looseObject({
  at: z.union([z.string(), z.number()]).optional().catch(undefined),
  looked: optionalNumber,
  marketDown: optionalFlag,
  risers: z.unknown().optional(),
});

const HunterSchema = z.looseObject({
  lastScan: z.unknown().optional(),
  resting: z.union([z.boolean(), z.looseObject({ until: z.unknown().optional() })]).optional().catch(undefined),
  marketDown: optionalFlag,
});

export interface HunterScan {
  scan: z.infer<typeof LastScanSchema> | null;
  risers: Array<z.infer<typeof RiserSchema>>;
  resting: boolean;
  marketDown: boolean;
  /** A last scan or risers that could not be read. */
  unreadable: number;
}

/** The hunter's last scan, its risers, and whether it rests or waits out a falling market. */
export function readHunter(record: SentinelRecord): HunterScan {
  const hunter = HunterSchema.safeParse(record.hunter ?? {});
  const h = hunter.success ? hunter.data : {};
  const rawScan = h.lastScan;
  const scan = rawScan === undefined || rawScan === null ? null : LastScanSchema.safeParse(rawScan);
  const read = scan?.success ? scan.data : null;
  const risers = readParts(read?.risers, RiserSchema);
  const resting = h.resting === true || (isObject(h.resting) && !!h.resting.until);
  return {
    scan: read,
    risers: risers.items,
    resting,
    marketDown: read?.marketDown === true || h.marketDown === true,
    unreadable: risers.unreadable + (scan && !scan.success ? 1 : 0),
  };
}

// A market the trend trader watches: a text symbol, or the row cannot be read.
const WatchedSchema = z.looseObject({
  symbol: z.string(),
  state: optionalText,
  blocked: z.unknown().optional(),
});

/** The watched markets' readable rows, and how many could not be read. */
export function readWatching(record: SentinelRecord): { items: Array<Record<string, unknown> & { symbol: string }>; unreadable: number } {
  const read = readParts(record.watching, WatchedSchema);
  return { items: read.items as Array<Record<string, unknown> & { symbol: string }>, unreadable: read.unreadable };
}

export function accountKind(record: SentinelRecord): AccountKind {
  const given = record.accountKind;
  if (given === 'coins' || given === 'forex' || given === 'stocks') return given;
  const exchange = (record.exchange ?? '').toLowerCase();
  if (trendMarkets(record).some((m) => m.ticket !== undefined && m.ticket !== null) || FOREX.test(exchange)) return 'forex';
  if (STOCKS.test(exchange)) return 'stocks';
  return 'coins';
}

function minutesIn(timeZone: string | undefined, now: number): number {
  try {
    const parts = new Intl.DateTimeFormat('en-GB', { timeZone: timeZone || undefined, hour: '2-digit', minute: '2-digit', hourCycle: 'h23' }).formatToParts(new Date(now));
    const h = Number(parts.find((p) => p.type === 'hour')?.value);
    const m = Number(parts.find((p) => p.type === 'minute')?.value);
    return h * 60 + m;
  } catch {
    const d = new Date(now);
    return d.getHours() * 60 + d.getMinutes();
  }
}

const minutesOf = (at: string) => Number(at.slice(0, 2)) * 60 + Number(at.slice(3, 5));

/** The timetable entry in force now, if the plan has a timetable. */
export function timetableSlot(plan: SentinelPlan, timeZone: string | undefined, now: number): { at: string; mode: string } | null {
  if (plan.timetable.length === 0) return null;
  const sorted = [...plan.timetable].sort((a, b) => minutesOf(a.at) - minutesOf(b.at));
  const current = minutesIn(timeZone, now);
  const started = sorted.filter((e) => minutesOf(e.at) <= current);
  return started.at(-1) ?? sorted.at(-1)!;
}

export function modeInEffect(record: SentinelRecord, plan: SentinelPlan, now: number): string {
  let mode = timetableSlot(plan, record.timeZone, now)?.mode ?? plan.mode;
  const exchange = (record.exchange ?? '').toLowerCase().split('#')[0];
  const kind = accountKind(record);
  if (mode === 'steady' && exchange !== 'binanceusdm') mode = 'guard';
  if (kind === 'stocks' && exchange?.includes('robinhood') && (mode === 'hunt' || mode === 'trend')) mode = 'guard';
  if (mode === 'hunt' && (kind === 'forex' || kind === 'stocks')) mode = 'trend';
  return mode;
}

export interface SentinelHolding {
  symbol: string;
  entry: number;
  qty: number;
  side: 1 | -1;
  price: number;
  target: number | null;
  stop: number;
  locked: boolean;
  pnl: number | null;
  heldMs: number | null;
  trailing: boolean;
  ticket?: unknown;
  atStop: number;
  atTarget: number | null;
  bar: { stop: number; entry: number; price: number; target: number | null };
}

/** The hunter's stop as the screen sees it with a live price: trailing the peak, locked over entry once up lockAt. */
export function hunterStop(entry: number, stop: number, peak: number, price: number, trail: number, lockAt: number): { stop: number; peak: number } {
  const top = Math.max(peak, price);
  let next = Math.max(stop, top * (1 - trail));
  if (top >= entry * (1 + lockAt)) next = Math.max(next, entry * 1.0025);
  return { stop: next, peak: top };
}

function scale(lo: number, hi: number, values: { stop: number; entry: number; price: number; target: number | null }) {
  const at = (v: number) => (hi > lo ? (v - lo) / (hi - lo) : 0.5);
  return { stop: at(values.stop), entry: at(values.entry), price: at(values.price), target: values.target === null ? null : at(values.target) };
}

function heldSince(value: unknown, now: number): number | null {
  const ms = typeof value === 'number' ? value : typeof value === 'string' ? Date.parse(value) : NaN;
  return Number.isFinite(ms) ? Math.max(0, now - ms) : null;
}

function positionsOf(value: unknown): Record<string, unknown>[] {
  const list = isObject(value) ? value.positions : undefined;
  return Array.isArray(list) ? list.filter(isObject) : [];
}

// A hunter or quick-trade position: a text symbol and a numeric entry, or it cannot be read.
const PositionSchema = z.looseObject({
  symbol: z.string().optional(),
  entry: z.number(),
  qty: optionalNumber,
  price: optionalNumber,
  stop: optionalNumber,
  peak: optionalNumber,
  target: optionalNumber,
  openedAt: z.union([z.string(), z.number()]).optional().catch(undefined),
});

type Position = z.infer<typeof PositionSchema>;

/** The hunter's and the quick trades' readable positions, and how many could not be read. */
export function readPositions(record: SentinelRecord): { hunter: Position[]; quick: Position[]; unreadable: number } {
  const hunter = readParts(record.hunter?.positions, PositionSchema);
  const quick = readParts(record.quickTrades?.positions, PositionSchema);
  return { hunter: hunter.items, quick: quick.items, unreadable: hunter.unreadable + quick.unreadable };
}

export function buildHoldings(record: SentinelRecord, plan: SentinelPlan, prices: Prices, now: number, kind: AccountKind, positions = readPositions(record)): SentinelHolding[] {
  const out: SentinelHolding[] = [];
  for (const p of positions.hunter) {
    const entry = num(p.entry);
    const qty = num(p.qty) ?? 0;
    if (entry === null) continue;
    const live = livePrice(prices, str(p.symbol));
    const price = live ?? num(p.price) ?? entry;
    let stop = num(p.stop) ?? 0;
    let peak = num(p.peak) ?? price;
    if (live !== null) ({ stop, peak } = hunterStop(entry, stop, peak, live, plan.hunt.trail, plan.hunt.lockAt));
    const target = num(p.target) && (p.target as number) > 0 ? (p.target as number) : null;
    const values = [stop, entry, price, peak, target ?? 0].filter((v) => v > 0);
    let lo = Math.min(...values);
    let hi = Math.max(...values);
    if (hi - lo < price * 0.008) {
      const mid = (hi + lo) / 2;
      lo = mid - price * 0.004;
      hi = mid + price * 0.004;
    }
    const pad = (hi - lo) * 0.03;
    out.push({
      symbol: str(p.symbol), entry, qty, side: 1, price, target, stop, locked: stop > entry,
      pnl: (price - entry) * qty, heldMs: heldSince(p.openedAt, now), trailing: true,
      atStop: (stop - entry) * qty, atTarget: target === null ? null : (target - entry) * qty,
      bar: scale(lo - pad, hi + pad, { stop, entry, price, target }),
    });
  }
  for (const p of positions.quick) {
    const entry = num(p.entry);
    if (entry === null) continue;
    const qty = num(p.qty) ?? 0;
    const price = livePrice(prices, str(p.symbol)) ?? num(p.price) ?? entry;
    const stop = num(p.stop) ?? 0;
    const target = num(p.target) && (p.target as number) > 0 ? (p.target as number) : null;
    out.push({
      symbol: str(p.symbol), entry, qty, side: 1, price, target, stop, locked: stop > entry,
      pnl: (price - entry) * qty, heldMs: heldSince(p.openedAt, now), trailing: false,
      atStop: (stop - entry) * qty, atTarget: target === null ? null : (target - entry) * qty,
      bar: scale(0.997 * stop, 1.003 * (target ?? entry * 1.06), { stop, entry, price, target }),
    });
  }
  const sided = (m: Record<string, unknown>): m is Record<string, unknown> & { side: 1 | -1 } => m.side === 1 || m.side === -1;
  const listed = new Set(out.map((h) => h.symbol));
  const tickets = new Set<unknown>();
  const pushSided = (m: Record<string, unknown> & { side: 1 | -1 }, entry: number, stop: number, target: number | null, since: unknown, locked: boolean) => {
    const qtyRaw = Math.abs(num(m.qty) ?? 0);
    const qty = kind === 'forex' ? 0 : qtyRaw;
    const price = livePrice(prices, str(m.symbol)) ?? entry;
    const values = [stop, entry, price, target ?? 0].filter((v) => v > 0);
    out.push({
      symbol: str(m.symbol), entry, qty, side: m.side, price, target, stop, locked,
      pnl: kind === 'forex' ? null : (price - entry) * qty * m.side, heldMs: heldSince(since, now), trailing: false, ticket: m.ticket,
      atStop: (stop - entry) * qty * m.side, atTarget: target === null ? null : (target - entry) * qty * m.side,
      bar: scale(0.997 * Math.min(...values), 1.003 * Math.max(...values), { stop, entry, price, target }),
    });
    listed.add(str(m.symbol));
    if (m.ticket !== undefined) tickets.add(m.ticket);
  };
  for (const m of trendMarkets(record) as Array<Record<string, unknown>>) {
    const entry = num(m.entryPrice);
    if (!sided(m) || entry === null || listed.has(str(m.symbol))) continue;
    const engineStop = isObject(m.engine) ? num(m.engine.stop) : null;
    const stop = engineStop !== null && engineStop > 0 ? engineStop : entry * (1 - m.side * (num(m.riskFrac) ?? 0.03));
    pushSided(m, entry, stop, null, m.lastActionAt, false);
  }
  for (const p of positionsOf(record.tickRuleState)) {
    const entry = num(p.entry);
    const stop = num(p.stop);
    if (!sided(p) || !p.symbol || entry === null || stop === null || num(p.qty) === null || (p.ticket !== undefined && tickets.has(p.ticket))) continue;
    const target = num(p.target) && (p.target as number) > 0 ? (p.target as number) : null;
    pushSided(p, entry, stop, target, p.openedAt, p.side === 1 ? stop > entry : stop < entry);
  }
  return out;
}

export interface SentinelRiser { symbol: string; price: number | null; line: number[]; rise: number; hot: boolean; held: boolean }

function buildRisers(hunter: HunterScan, plan: SentinelPlan, prices: Prices, holdings: readonly SentinelHolding[]): SentinelRiser[] {
  const buyRise = plan.hunt.rise > 0 ? plan.hunt.rise : 0.02;
  return hunter.risers.flatMap((r) => {
    const { symbol, rise } = r;
    const live = livePrice(prices, symbol);
    const recent = (Array.isArray(r.prices) ? r.prices : Array.isArray(r.line) ? r.line : []).filter((v): v is number => typeof v === 'number' && v > 0).slice(-19);
    const price = live ?? num(r.price) ?? recent.at(-1) ?? null;
    const line = live !== null ? [...recent, live] : recent;
    const key = normaliseSymbol(symbol);
    return [{ symbol, price, line, rise, hot: rise >= buyRise, held: holdings.some((h) => normaliseSymbol(h.symbol) === key) }];
  }).sort((a, b) => b.rise - a.rise);
}

export interface SentinelView {
  watch: boolean;
  equity: number;
  start: number;
  change: number;
  changePct: number;
  peak: number;
  low: number;
  line: number[];
  peakIndex: number;
  holdings: SentinelHolding[];
  /** Hunter and quick-trade positions and trend markets that could not be read. */
  unreadableHoldings: number;
  /** The hunter's last scan: resting, waiting out a falling market, and risers that could not be read. */
  hunter: Pick<HunterScan, 'resting' | 'marketDown'>;
  /** The hunter's last scan or risers, and watched markets' rows, that could not be read. */
  unreadableMarkets: number;
  plan: SentinelPlan;
  mode: string;
  accountKind: AccountKind;
  marketClosed: { opensInMs: number } | null;
  timetableSlot: { at: string; mode: string } | null;
  drawdown: { pct: number; limitPct: number; used: number } | null;
  kept: number;
  trading: number;
  keptNextInMs: number | null;
  score: { trades: number; wins: number; losses: number; winRate: number | null; pnl: number; best: number | null };
  risers: SentinelRiser[];
  said: SentinelActivityItem[];
  planChanges: Record<string, unknown>[];
}

function lineValues(record: SentinelRecord): number[] {
  return (record.equityLine ?? []).flatMap((p) => {
    const v = Array.isArray(p) ? num(p[1]) : null;
    return v !== null && v > 0 ? [v] : [];
  });
}

function opensAtMs(value: unknown): number | null {
  if (typeof value === 'number' && Number.isFinite(value)) return value;
  const ms = typeof value === 'string' ? Date.parse(value) : NaN;
  return Number.isFinite(ms) ? ms : null;
}

// What was kept safe, and the run's scoreboard: a board without a trade count is none.
const KeptSafeSchema = z.looseObject({ amount: optionalNumber, nextAt: optionalNumber });
const ScoreboardSchema = z.looseObject({
  trades: z.number(),
  wins: optionalNumber,
  losses: optionalNumber,
  realizedPnl: optionalNumber,
  best: optionalNumber,
});

export function buildSentinelView(
  record: SentinelRecord,
  activity: readonly SentinelActivityItem[],
  now: number,
  liveEquity: number | null,
  livePrices: Prices = {},
): SentinelView {
  const plan = normalisePlan(record.tradingPlan);
  const kind = accountKind(record);
  const positions = readPositions(record);
  const hunter = readHunter(record);
  const trend = readTrendMarkets(record);
  const holdings = buildHoldings(record, plan, livePrices, now, kind, positions);
  const hunterProfit = holdings.filter((h) => h.trailing).reduce((sum, h) => sum + (h.pnl ?? 0), 0);
  const current = num(record.currentEquityUsd);
  const startRaw = num(record.startEquityUsd);
  const equity = liveEquity ?? (current !== null && current > 0 ? current + hunterProfit : (current || startRaw || 0));
  const start = startRaw !== null && startRaw > 0 ? startRaw : equity;
  const saved = lineValues(record);
  const line = saved.length > 0 ? [...saved, equity] : [start, equity];
  const peak = Math.max(num(record.peakEquityUsd) ?? 0, ...line);
  const low = Math.min(...line);
  const change = equity - start;
  const shield = num(record.drawdownShieldPct);
  const ddPct = peak > 0 ? Math.max(0, ((peak - equity) / peak) * 100) : 0;
  const keptSafe = KeptSafeSchema.safeParse(record.keptSafe ?? {});
  const kept = (keptSafe.success ? keptSafe.data.amount : undefined) ?? 0;
  const nextAt = (keptSafe.success ? keptSafe.data.nextAt : undefined) ?? null;
  const scoreboard = ScoreboardSchema.safeParse(record.scoreboard);
  const board = scoreboard.success ? scoreboard.data : null;
  const wins = num(board?.wins) ?? record.sessionWins ?? 0;
  const losses = num(board?.losses) ?? record.sessionLosses ?? 0;
  const closedAt = opensAtMs(record.marketClosed?.opensAt);
  const running = !record.endedAt && record.state !== 'paused' && !record.pausedReason;
  const runStart = Date.parse(record.runStartedAt ?? record.armedAt ?? '');
  return {
    watch: record.permissions?.watchOnly === true,
    equity,
    start,
    change,
    changePct: start > 0 ? (change / start) * 100 : 0,
    peak,
    low,
    line,
    peakIndex: line.lastIndexOf(Math.max(...line)),
    holdings,
    unreadableHoldings: positions.unreadable + trend.unreadable,
    hunter: { resting: hunter.resting, marketDown: hunter.marketDown },
    unreadableMarkets: hunter.unreadable,
    plan,
    mode: modeInEffect(record, plan, now),
    accountKind: kind,
    marketClosed: kind !== 'coins' && closedAt !== null && running && closedAt > now ? { opensInMs: closedAt - now } : null,
    timetableSlot: timetableSlot(plan, record.timeZone, now),
    drawdown: shield !== null && shield > 0 ? { pct: ddPct, limitPct: shield, used: ddPct / shield } : null,
    kept,
    trading: equity - kept,
    keptNextInMs: nextAt !== null ? Math.max(0, nextAt - now) : null,
    score: {
      trades: num(board?.trades) ?? record.sessionTrades ?? 0,
      wins,
      losses,
      winRate: wins + losses > 0 ? wins / (wins + losses) : null,
      pnl: num(board?.realizedPnl) ?? record.sessionPnlUsd ?? 0,
      best: (num(board?.best) ?? 0) > 0.005 ? (board!.best as number) : null,
    },
    risers: buildRisers(hunter, plan, livePrices, holdings),
    said: activity.filter((a) => a.type !== 'scan' && a.type !== 'action').slice(0, 6),
    planChanges: (record.tradingPlanHistory ?? []).filter(isObject)
      .filter((c) => !Number.isFinite(runStart) || Date.parse(str(c.at)) >= runStart)
      .sort((a, b) => Date.parse(str(b.at)) - Date.parse(str(a.at))),
  };
}

const INDEX_CFDS = new Set(['US30', 'US100', 'US500', 'US2000', 'USTEC', 'NAS100', 'SPX500', 'SP500', 'DJ30', 'WS30', 'GER30', 'GER40', 'DE30', 'DE40', 'UK100', 'JP225', 'JPN225', 'AUS200', 'HK50', 'FRA40', 'EU50', 'STOXX50']);
const FIAT = new Set(['USD', 'EUR', 'GBP', 'JPY', 'CHF', 'AUD', 'NZD', 'CAD', 'CNH', 'HKD', 'SGD', 'SEK', 'NOK', 'DKK', 'PLN', 'CZK', 'HUF', 'TRY', 'ZAR', 'MXN']);

/** Decimals of a price on this screen, by instrument. */
export function priceDecimals(symbol: string, price: number): number {
  const s = symbol.toUpperCase().replace(/[/\-_ .]/g, '');
  if (/^(XAU|GOLD|XPT|XPD|PLATINUM|PALLADIUM)/.test(s)) return 2;
  if (/^(XAG|SILVER)/.test(s)) return 3;
  if (INDEX_CFDS.has(s) || [...INDEX_CFDS].some((i) => s.startsWith(i))) return 2;
  const pair = s.slice(0, 6);
  if (s.length >= 6 && FIAT.has(pair.slice(0, 3)) && FIAT.has(pair.slice(3, 6))) return /JPY|HUF/.test(pair) ? 3 : 5;
  const a = Math.abs(price);
  if (a >= 100) return 2;
  if (a >= 1) return 4;
  return -1;
}

export function formatScreenPrice(symbol: string, price: number): string {
  if (!Number.isFinite(price)) return '—';
  const d = priceDecimals(symbol, price);
  const fmt = getFmt();
  if (d < 0) return fmt.number(price === 0 ? 0 : Number(price.toPrecision(4)), { maximumFractionDigits: 20 });
  return fmt.number(price, { minimumFractionDigits: d, maximumFractionDigits: d });
}

export const FOLLOWED_MAX = 28;

/** The symbols whose live prices the screen follows, each once, in the order of what matters most. */
export function followedSymbols(record: SentinelRecord, holdings: readonly unknown[] = []): string[] {
  const out: string[] = [];
  const add = (v: unknown) => {
    if (typeof v === 'string' && v && !out.includes(v)) out.push(v);
  };
  const watching = readWatching(record).items;
  if (record.permissions?.watchOnly) for (const m of Array.isArray(record.watchList) ? record.watchList : []) add(m);
  for (const m of watching.filter((w) => !w.blocked).slice(0, 16)) add(m.symbol);
  for (const m of trendMarkets(record)) if (m.side === 1 || m.side === -1) add(m.symbol);
  for (const p of positionsOf(record.hunter)) add(p.symbol);
  for (const r of readHunter(record).risers) add(r.symbol);
  for (const h of holdings) if (isObject(h)) add(h.symbol);
  for (const a of Array.isArray(record.alerts) ? record.alerts : []) if (isObject(a)) add(a.symbol);
  for (const b of Array.isArray(record.bots) ? record.bots : []) if (isObject(b) && b.status !== 'stopped') add(b.symbol);
  for (const p of positionsOf(record.tickRuleState)) add(p.symbol);
  return out.slice(0, FOLLOWED_MAX);
}
