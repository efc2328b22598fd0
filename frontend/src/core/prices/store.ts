// Every live price the front end shows, from three sources merged by precedence: the venues'
// public streams ("ws"), the backend's /live relay ("server") and polled quotes ("poll").
// Writes are batched: while someone works in the window at most one store update every 250 ms, on the
// clock's quarter seconds, so the ticks of every market (and the countdowns on the same grid) are drawn
// in one frame, not one frame per tick; on a resting page one at the shared beat a second, in the same
// frame as the chart's redraw.
import { create } from 'zustand';
import { atNextBeat, pageResting, untilNext } from '../restingBeat';
import { readPrice, tickTime } from '../bounds';
import { normalizeVenue, priceKey } from './keys';

export type PriceSource = 'ws' | 'poll' | 'server';
export type VenueStatus = 'idle' | 'connecting' | 'live' | 'degraded' | 'polling' | 'blocked' | 'paused';

export interface PriceRecord {
  price: number;
  ts: number;
  source: PriceSource;
  changePct24h?: number;
  bid?: number;
  ask?: number;
}

export interface Tick {
  key: string;
  price: number;
  ts: number;
  changePct24h?: number;
  bid?: number;
  ask?: number;
  summary?: boolean;
}

export interface PriceExtras {
  changePct24h?: number;
  bid?: number;
  ask?: number;
}

export interface LivePricesState {
  prices: Readonly<Record<string, PriceRecord>>;
  venues: Readonly<Record<string, string>>;
  ingestTicks(ticks: readonly Tick[], source: PriceSource): void;
  ingest(exchange: string, symbol: string, price: number, ts: number, source: PriceSource, extras?: PriceExtras): void;
  drop(key: string): void;
  setVenueStatus(exchange: string, status: string): void;
}

export const WS_PRECEDENCE_MS = 5_000;
export const SERVER_OVER_POLL_MS = 4_000;
export const TRADE_OVER_SUMMARY_MS = 3_000;
export const FLUSH_MAX_MS = 250;

const pending = new Map<string, PriceRecord>();
const lastServerAt = new Map<string, number>();
const lastTradeAt = new Map<string, number>();
let flushTimer: ReturnType<typeof setTimeout> | null = null;
let beatCancel: (() => void) | null = null;

function flush(): void {
  if (flushTimer) clearTimeout(flushTimer);
  beatCancel?.();
  flushTimer = null;
  beatCancel = null;
  if (pending.size === 0) return;
  const prices = { ...useLivePrices.getState().prices };
  for (const [key, record] of pending) prices[key] = record;
  pending.clear();
  useLivePrices.setState({ prices });
}

function scheduleFlush(): void {
  if (flushTimer || beatCancel) return;
  if (pageResting()) {
    beatCancel = atNextBeat(flush);
    return;
  }
  flushTimer = setTimeout(flush, untilNext(FLUSH_MAX_MS));
}

function finite(value: unknown): value is number {
  return typeof value === 'number' && Number.isFinite(value);
}

function ingestOne(tick: Tick, source: PriceSource, now: number): void {
  // Every source's prices and times pass the bounded readers here too, whatever read them before.
  if (readPrice(tick.price, `${source} price`) === null) return;
  tick = { ...tick, ts: tickTime(tick.ts, `${source} price time`, now) };
  const key = tick.key;
  const previous = pending.get(key) ?? useLivePrices.getState().prices[key];
  if (previous && previous.source === 'ws' && source !== 'ws' && now - previous.ts < WS_PRECEDENCE_MS) return;
  if (source === 'poll' && now - (lastServerAt.get(key) ?? -Infinity) < SERVER_OVER_POLL_MS) return;
  if (source === 'server') lastServerAt.set(key, now);
  if (source === 'ws' && tick.summary && previous?.source === 'ws' && now - (lastTradeAt.get(key) ?? -Infinity) < TRADE_OVER_SUMMARY_MS) {
    if (finite(tick.changePct24h) && tick.changePct24h !== previous.changePct24h) {
      pending.set(key, { ...previous, changePct24h: tick.changePct24h });
      scheduleFlush();
    }
    return;
  }
  if (source === 'ws' && !tick.summary) lastTradeAt.set(key, now);
  const record: PriceRecord = { price: tick.price, ts: tick.ts, source };
  const change = finite(tick.changePct24h) ? tick.changePct24h : previous?.changePct24h;
  if (change !== undefined) record.changePct24h = change;
  const sameSource = previous?.source === source;
  const bid = finite(tick.bid) && tick.bid > 0 ? tick.bid : sameSource ? previous?.bid : undefined;
  const ask = finite(tick.ask) && tick.ask > 0 ? tick.ask : sameSource ? previous?.ask : undefined;
  if (bid !== undefined) record.bid = bid;
  if (ask !== undefined) record.ask = ask;
  pending.set(key, record);
  scheduleFlush();
}

export const useLivePrices = create<LivePricesState>()((set, get) => ({
  prices: {},
  venues: {},
  ingestTicks(ticks, source) {
    const now = Date.now();
    for (const tick of ticks) ingestOne(tick, source, now);
  },
  ingest(exchange, symbol, price, ts, source, extras = {}) {
    get().ingestTicks([{ key: priceKey(exchange, symbol), price, ts, ...extras }], source);
  },
  drop(key) {
    pending.delete(key);
    lastServerAt.delete(key);
    lastTradeAt.delete(key);
    if (!Object.hasOwn(get().prices, key)) return;
    const prices = { ...get().prices };
    delete prices[key];
    set({ prices });
  },
  setVenueStatus(exchange, status) {
    const venue = normalizeVenue(exchange);
    if (get().venues[venue] === status) return;
    set({ venues: { ...get().venues, [venue]: status } });
  },
}));

/** For tests: write what is waiting now, and forget the per-key arrival times. */
export function flushLivePrices(): void {
  flush();
}

export function resetLivePrices(): void {
  pending.clear();
  lastServerAt.clear();
  lastTradeAt.clear();
  if (flushTimer) clearTimeout(flushTimer);
  beatCancel?.();
  flushTimer = null;
  beatCancel = null;
  useLivePrices.setState({ prices: {}, venues: {} });
}
