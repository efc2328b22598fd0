// What the watch lists, schedules and price alerts show, worked out apart from drawing.
import { isObject } from '../../core/bridge/http';
import { idText, optionalText } from '../../core/schema';
import { z } from '../../core/zod';
import { shownCoin, timeMs } from './feed';
import { readParts } from './parts';
import { getFmt } from '../../core/i18n/store';

const num = (v: unknown): number | null => (typeof v === 'number' && Number.isFinite(v) ? v : null);
const objects = (v: unknown): Record<string, unknown>[] => (Array.isArray(v) ? v.filter(isObject) : []);

export const SAMPLES_PER_SYMBOL = 180;
export const FIRED_SHOWN_MS = 3_600_000;

/** The normalised coin: the shown coin with only letters and digits, upper case. */
export function normCoin(symbol: unknown): string {
  return shownCoin(symbol).replace(/[^A-Za-z0-9]/g, '').toUpperCase();
}

/** The coin of a watched-market row: the part before "/", else without a trailing USDT or suffix. */
export function rowCoin(symbol: string): string {
  return shownCoin(symbol);
}

export interface WatchRow {
  symbol: string;
  coin: string;
  state: string;
  /** The state as shown: "paused" while the Sentinel is paused, unless holding, closed or blocked. */
  shownState: string;
  side: number;
  dir: number;
  price: number | null;
  line: number[];
  change: number | null;
  opensInMs: number | null;
  /** Percent to a trade for the near bar, or null for no bar. */
  near: number | null;
  explain: { key: string; vars?: Record<string, string> } | null;
}

const money2 = (v: number) => String(Math.round(v * 100) / 100);

function blockText(block: Record<string, unknown>): { key: string; vars?: Record<string, string> } {
  const why = block.why;
  if (why === 'too_big') {
    const amount = num(block.amount);
    const cur = typeof block.currency === 'string' ? block.currency : '';
    const m = (v: number) => `${money2(v)}${cur ? ` ${cur}` : ''}`;
    const cap = num(block.cap);
    const need = num(block.need);
    const limit = block.limit;
    if (limit === 'cash') return { key: 'cash' };
    if (amount !== null && cur) {
      if (limit === 'max_trade' && cap !== null && need !== null) return { key: 'max_trade', vars: { amount: m(amount), cap: m(cap), need: m(need) } };
      if (limit === 'sentinel_max' && cap !== null && need !== null) return { key: 'sentinel_max', vars: { amount: m(amount), cap: m(cap), need: m(need) } };
      if (limit === 'kept_room' && cap !== null) return { key: 'kept_room', vars: { amount: m(amount), cap: m(cap) } };
      const risk = num(block.riskPct);
      const needPct = num(block.needPct);
      if (limit === 'risk' && risk !== null && needPct !== null) return { key: 'risk', vars: { amount: m(amount), pct: money2(risk), needPct: money2(needPct) } };
      return { key: 'big_amount', vars: { amount: m(amount) } };
    }
    return { key: 'big' };
  }
  if (why === 'history') return { key: 'history' };
  if (why === 'resting') return { key: 'resting' };
  if (why === 'no_prices') return { key: 'prices' };
  return { key: 'edge' };
}

export function watchRow(m: Record<string, unknown>, live: number | null, samples: readonly number[], paused: boolean, now: number): WatchRow {
  const symbol = typeof m.symbol === 'string' ? m.symbol : '';
  const state = typeof m.state === 'string' ? m.state : 'watching';
  const closes = (Array.isArray(m.closes) ? m.closes : []).filter((c): c is number => typeof c === 'number' && c > 0);
  const lastClose = closes.at(-1) ?? null;
  const price = (live !== null && live > 0 ? live : null) ?? samples.at(-1) ?? lastClose;
  const line = samples.length >= 3 ? [...samples] : [...closes.slice(-24), ...samples];
  if (live !== null && live > 0 && line.at(-1) !== live) line.push(live);
  const change = state !== 'blocked' && lastClose !== null && price !== null ? price / lastClose - 1 : null;
  const opensAt = timeMs(m.opensAt);
  const side = num(m.side) ?? 0;
  const shownState = paused && !['holding', 'closed', 'blocked'].includes(state) ? 'paused' : state;
  let near: number | null = null;
  if (shownState === 'ready') near = 100;
  else if (shownState === 'waiting' && num(m.near) !== null && m.wait !== 'long_only' && m.wait !== 'against_trend') {
    near = Math.min(95, Math.max(0, Math.floor((m.near as number) * 100)));
  }
  let explain: WatchRow['explain'] = null;
  if (shownState === 'holding') explain = { key: side === -1 ? 'holding_short' : 'holding_long' };
  else if (shownState === 'ready') explain = { key: 'ready' };
  else if (shownState === 'checking') explain = { key: 'checking' };
  else if (shownState === 'waiting') {
    explain = { key: m.wait === 'against_trend' ? 'wait_against' : m.wait === 'small_move' ? 'wait_small' : m.wait === 'long_only' ? 'wait_long_only' : 'wait_chop' };
  } else if (shownState === 'blocked') explain = blockText(isObject(m.block) ? m.block : {});
  else if (shownState === 'closed') explain = { key: opensAt !== null ? 'closed_opens' : 'closed' };
  return {
    symbol, coin: rowCoin(symbol), state, shownState, side, dir: num(m.dir) ?? 0, price, line, change,
    opensInMs: opensAt !== null ? Math.max(0, opensAt - now) : null, near, explain,
  };
}

/** A candle length in seconds in the user's units, up to one decimal ("2,5 Min."). */
export function candleLabel(seconds: number): string {
  const fmt = getFmt();
  if (seconds >= 86_400) return fmt.timeUnit(Math.floor(seconds / 86_400), 'day');
  if (seconds < 60) return fmt.timeUnit(Math.round(seconds), 'second');
  if (seconds < 3600) return fmt.timeUnit(seconds / 60, 'minute', 1);
  return fmt.timeUnit(seconds / 3600, 'hour', 1);
}

// ---------------------------------------------------------------------------------------------
// Levels and alerts

export interface LevelView {
  side: 'above' | 'below';
  level: number;
  dist: number | null;
  reached: boolean;
  near: boolean;
  fill: number;
  alert?: boolean;
  id?: string;
  symbol?: string;
  coin?: string;
  price?: number | null;
  fired?: boolean;
  firedAt?: number;
}

export function measureLevel(side: 'above' | 'below', level: number, price: number | null): LevelView {
  if (price === null || !(price > 0)) return { side, level, dist: null, reached: false, near: false, fill: 0 };
  const dist = (level - price) / price;
  const reached = side === 'above' ? price >= level : price <= level;
  return { side, level, dist, reached, near: !reached && Math.abs(dist) < 0.0025, fill: reached ? 1 : Math.max(0.04, Math.min(1, 1 - Math.abs(dist) / 0.03)) };
}

const bySize = (a: LevelView, b: LevelView) => (a.dist === null ? 1 : 0) - (b.dist === null ? 1 : 0) || Math.abs(a.dist ?? 0) - Math.abs(b.dist ?? 0);
const sideOf = (v: unknown): 'above' | 'below' => (v === 'below' ? 'below' : 'above');

export function alertCoin(symbol: unknown): string {
  const s = String(symbol ?? '').toUpperCase().replace(/[^A-Z0-9]/g, '');
  if (s.startsWith('XAUUSD')) return 'Gold';
  if (s.startsWith('XAGUSD')) return 'Silver';
  return normCoin(symbol);
}

// Price alerts, open and fired, and schedules: an id of text or a number, a text symbol and a
// numeric level or period, or the entry cannot be read.
const AlertSchema = z.looseObject({
  id: idText.optional(),
  symbol: z.string().optional(),
  side: optionalText,
  level: z.number(),
  fromPrice: z.unknown().optional(),
  price: z.unknown().optional(),
  firedAt: z.unknown().optional(),
});

const ScheduleSchema = z.looseObject({
  id: idText.optional(),
  what: z.string().optional(),
  everyMinutes: z.number(),
  nextAt: z.unknown().optional(),
});

const readAlerts = (record: Record<string, unknown>) => readParts(record.alerts, AlertSchema);
const readFiredAlerts = (record: Record<string, unknown>) => readParts(record.firedAlerts, AlertSchema);
const readSchedules = (record: Record<string, unknown>) => readParts(record.schedules, ScheduleSchema);

/** How many schedules and price alerts, open or fired, could not be read. */
export function unreadableRequests(record: Record<string, unknown>): number {
  return readSchedules(record).unreadable + readAlerts(record).unreadable + readFiredAlerts(record).unreadable;
}

/** The open alerts by distance, then the alerts fired within the last hour, newest first. */
export function alertViews(record: Record<string, unknown>, priceOf: (symbol: string) => number | null, now: number): LevelView[] {
  const open = readAlerts(record).items.flatMap((a) => {
    const level = num(a.level);
    if (level === null || !(level > 0)) return [];
    const symbol = String(a.symbol ?? '');
    const price = priceOf(symbol) ?? num(a.fromPrice);
    return [{ ...measureLevel(sideOf(a.side), level, price), alert: true, id: String(a.id ?? ''), symbol, coin: alertCoin(symbol), price, fired: false }];
  }).sort(bySize);
  const fired = readFiredAlerts(record).items.flatMap((a) => {
    const at = timeMs(a.firedAt);
    const level = num(a.level);
    if (at === null || level === null || now - at > FIRED_SHOWN_MS || at > now + 60_000) return [];
    const symbol = String(a.symbol ?? '');
    return [{ side: sideOf(a.side), level, dist: 0, reached: true, near: false, fill: 1, alert: true, id: String(a.id ?? ''), symbol, coin: alertCoin(symbol), price: num(a.price), fired: true, firedAt: at }];
  }).sort((a, b) => b.firedAt - a.firedAt);
  return [...open, ...fired];
}

/** A market's levels: its price alerts, then its watch levels that are no alert's, by distance. */
export function marketLevels(record: Record<string, unknown>, coin: string, price: number | null): LevelView[] {
  const alerts = readAlerts(record).items.filter((a) => normCoin(a.symbol) === coin && (num(a.level) ?? 0) > 0)
    .map((a) => ({ ...measureLevel(sideOf(a.side), a.level as number, price), alert: true, id: String(a.id ?? '') }));
  const levels = objects(record.watchLevels).filter((l) => normCoin(l.symbol) === coin && (num(l.level) ?? 0) > 0)
    .filter((l) => !alerts.some((a) => a.side === sideOf(l.side) && a.level === l.level))
    .map((l) => measureLevel(sideOf(l.side), l.level as number, price));
  return [...alerts, ...levels].sort(bySize);
}

/** The markets a watch-only Sentinel lists: its watch list, alerts, levels and holdings, each once, at most 20. */
export function watchedMarkets(record: Record<string, unknown>, holdings: readonly unknown[]): Array<{ symbol: string; coin: string }> {
  const out: Array<{ symbol: string; coin: string }> = [];
  const add = (s: unknown) => {
    if (typeof s !== 'string' || !s || out.length >= 20) return;
    const coin = normCoin(s);
    if (coin && !out.some((m) => m.coin === coin)) out.push({ symbol: s, coin });
  };
  for (const s of Array.isArray(record.watchList) ? record.watchList : []) add(isObject(s) ? s.symbol : s);
  for (const a of readAlerts(record).items) add(a.symbol);
  for (const l of objects(record.watchLevels)) add(l.symbol);
  for (const h of holdings) if (isObject(h)) add(h.symbol);
  return out.slice(0, 20);
}

// ---------------------------------------------------------------------------------------------
// Schedules

export interface ScheduleView { id: string; what: string; everyMinutes: number; nextInMs: number | null; passed: number }

export function scheduleViews(record: Record<string, unknown>, now: number): ScheduleView[] {
  return readSchedules(record).items.flatMap((s) => {
    const every = num(s.everyMinutes);
    if (every === null || !(every > 0)) return [];
    const next = timeMs(s.nextAt);
    const left = next === null ? null : Math.max(0, next - now);
    const passed = left === null ? 0 : Math.min(1, Math.max(0, 1 - left / (every * 60_000)));
    return [{ id: String(s.id ?? ''), what: typeof s.what === 'string' ? s.what : '', everyMinutes: every, nextInMs: left, passed }];
  });
}

/** Keeps the last `max` samples of each symbol. */
export function addSamples(samples: Readonly<Record<string, readonly number[]>>, prices: Readonly<Record<string, number | null>>, max = SAMPLES_PER_SYMBOL): Record<string, number[]> {
  const out: Record<string, number[]> = {};
  for (const [symbol, price] of Object.entries(prices)) {
    const old = samples[symbol] ?? [];
    out[symbol] = price !== null && price > 0 ? [...old, price].slice(-max) : [...old];
  }
  return out;
}
