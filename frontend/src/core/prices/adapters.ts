// The public ticker streams of the five crypto venues (and Binance.US for its own venue): URLs,
// subscription frames and frame parsing into ticks.
import { readPrice, soundPrice, tickTime } from '../bounds';
import { normalizeSymbol, toBinanceSymbol, toCoinbaseProductId, toOkxInstId } from '../bridge/symbols';
import { publicHosts } from '../endpoints';
import type { Tick } from './store';

export type ParseResult =
  | { kind: 'ticks'; ticks: Tick[] }
  | { kind: 'subscribed' }
  | { kind: 'unsupported'; venueSymbol: string }
  | { kind: 'pong' }
  | { kind: 'ignore' };

export interface FeedAdapter {
  venue: string;
  urls: readonly string[];
  staleAfterMs: number;
  heartbeat?: { everyMs: number; frame: string };
  toVenueSymbol(symbol: string): string;
  subscribeFrames(symbols: readonly string[], urlIndex: number): string[];
  unsubscribeFrames(symbols: readonly string[], urlIndex: number): string[];
  parse(frame: string, keys: ReadonlyMap<string, string>, urlIndex: number): ParseResult;
}

type Obj = Record<string, unknown>;
const IGNORE: ParseResult = { kind: 'ignore' };
const SUBSCRIBED: ParseResult = { kind: 'subscribed' };
const PONG: ParseResult = { kind: 'pong' };

function isObj(v: unknown): v is Obj {
  return typeof v === 'object' && v !== null && !Array.isArray(v);
}

function json(frame: string): Obj | null {
  try {
    const v: unknown = JSON.parse(frame);
    return isObj(v) ? v : null;
  } catch {
    return null;
  }
}

/** A number, or a non-empty text that reads as a finite one; otherwise absent. */
export function num(v: unknown): number | undefined {
  if (typeof v === 'number') return Number.isFinite(v) ? v : undefined;
  if (typeof v === 'string' && v.trim() !== '') {
    const n = Number(v);
    return Number.isFinite(n) ? n : undefined;
  }
  return undefined;
}

function changeFromOpen(last: unknown, open: unknown): number | undefined {
  const [l, o] = [num(last), num(open)];
  return soundPrice(l) && soundPrice(o) ? ((l - o) / o) * 100 : undefined;
}

interface TickFields {
  price: unknown;
  /** The venue's time as sent: a number in any unit, numeric text or a date. */
  ts?: unknown;
  change?: number | undefined;
  bid?: unknown;
  ask?: unknown;
  summary?: boolean;
}

/** A quote beside the price: none when not sent (or 0), refused when it is no sound price. */
function sideQuote(value: unknown, what: string): number | undefined {
  if (value === undefined || value === null || value === '' || num(value) === 0) return undefined;
  return readPrice(value, what) ?? undefined;
}

/** A tick of a subscribed symbol; a price that is no sound price refuses the tick (reported). */
function makeTick(venue: string, venueSymbol: unknown, keys: ReadonlyMap<string, string>, f: TickFields): Tick | null {
  if (typeof venueSymbol !== 'string') return null;
  const key = keys.get(venueSymbol);
  if (key === undefined) return null;
  const price = readPrice(f.price, `${venue} stream price`);
  if (price === null) return null;
  const tick: Tick = { key, price, ts: tickTime(f.ts, `${venue} stream time`) };
  if (f.change !== undefined && Number.isFinite(f.change)) tick.changePct24h = f.change;
  const bid = sideQuote(f.bid, `${venue} stream bid`);
  const ask = sideQuote(f.ask, `${venue} stream ask`);
  if (bid !== undefined) tick.bid = bid;
  if (ask !== undefined) tick.ask = ask;
  if (f.summary) tick.summary = true;
  return tick;
}

function ticks(list: Array<Tick | null>): ParseResult {
  const found = list.filter((t): t is Tick => t !== null);
  return found.length > 0 ? { kind: 'ticks', ticks: found } : IGNORE;
}

function binanceLike(venue: string, url: string): FeedAdapter {
  let id = 0;
  const frame = (method: string, symbols: readonly string[]) => {
    if (symbols.length === 0) return [];
    id += 1;
    return [JSON.stringify({ method, params: symbols.flatMap((s) => [`${s}@trade`, `${s}@miniTicker`]), id })];
  };
  return {
    venue,
    urls: [url],
    staleAfterMs: 60_000,
    toVenueSymbol: (s) => toBinanceSymbol(s).toLowerCase(),
    subscribeFrames: (symbols) => frame('SUBSCRIBE', symbols),
    unsubscribeFrames: (symbols) => frame('UNSUBSCRIBE', symbols),
    parse(text, keys) {
      const m = json(text);
      if (!m) return IGNORE;
      if ('result' in m && m.result === null && m.id !== undefined) return SUBSCRIBED;
      if ('error' in m) return IGNORE;
      const symbol = typeof m.s === 'string' ? m.s.toLowerCase() : undefined;
      if (m.e === 'trade') return ticks([makeTick(venue, symbol, keys, { price: m.p, ts: m.T ?? m.E })]);
      if (m.e === '24hrMiniTicker') {
        return ticks([makeTick(venue, symbol, keys, { price: m.c, ts: m.E, change: changeFromOpen(m.c, m.o), summary: true })]);
      }
      return IGNORE;
    },
  };
}

function bybit(): FeedAdapter {
  let req = 0;
  const frames = (op: string, symbols: readonly string[]) => {
    const out: string[] = [];
    for (let i = 0; i < symbols.length; i += 10) {
      req += 1;
      out.push(JSON.stringify({ op, args: symbols.slice(i, i + 10).map((s) => `tickers.${s}`), req_id: String(req) }));
    }
    return out;
  };
  return {
    venue: 'bybit',
    urls: [`${publicHosts.bybitStream}/v5/public/spot`],
    staleAfterMs: 45_000,
    heartbeat: { everyMs: 20_000, frame: JSON.stringify({ op: 'ping' }) },
    toVenueSymbol: (s) => toBinanceSymbol(s).toUpperCase(),
    subscribeFrames: (symbols) => frames('subscribe', symbols),
    unsubscribeFrames: (symbols) => frames('unsubscribe', symbols),
    parse(text, keys) {
      const m = json(text);
      if (!m) return IGNORE;
      if (m.op === 'pong' || m.ret_msg === 'pong') return PONG;
      if (m.op === 'subscribe') {
        if (m.success === true) return SUBSCRIBED;
        const named = typeof m.ret_msg === 'string' ? /tickers\.([A-Z0-9]+)/.exec(m.ret_msg) : null;
        return named ? { kind: 'unsupported', venueSymbol: named[1]! } : IGNORE;
      }
      if (typeof m.topic === 'string' && m.topic.startsWith('tickers.') && isObj(m.data)) {
        const d = m.data;
        const symbol = typeof d.symbol === 'string' ? d.symbol : m.topic.slice('tickers.'.length);
        const pct = num(d.price24hPcnt);
        return ticks([makeTick('bybit', symbol, keys, { price: d.lastPrice, ts: m.ts, change: pct === undefined ? undefined : pct * 100 })]);
      }
      return IGNORE;
    },
  };
}

function coinbase(): FeedAdapter {
  return {
    venue: 'coinbase',
    urls: [publicHosts.coinbaseAdvancedWs, publicHosts.coinbaseExchangeWs],
    staleAfterMs: 15_000,
    toVenueSymbol: (s) => toCoinbaseProductId(s),
    subscribeFrames(symbols, urlIndex) {
      if (symbols.length === 0) return [];
      const product_ids = [...symbols];
      if (urlIndex === 1) return [JSON.stringify({ type: 'subscribe', product_ids, channels: ['ticker', 'heartbeat'] })];
      return [
        JSON.stringify({ type: 'subscribe', product_ids, channel: 'ticker' }),
        JSON.stringify({ type: 'subscribe', product_ids, channel: 'heartbeats' }),
      ];
    },
    unsubscribeFrames(symbols, urlIndex) {
      if (symbols.length === 0) return [];
      const product_ids = [...symbols];
      if (urlIndex === 1) return [JSON.stringify({ type: 'unsubscribe', product_ids, channels: ['ticker', 'heartbeat'] })];
      return [JSON.stringify({ type: 'unsubscribe', product_ids, channel: 'ticker' })];
    },
    parse(text, keys, urlIndex) {
      const m = json(text);
      if (!m || m.type === 'error') return IGNORE;
      if (urlIndex === 1) {
        if (m.type === 'subscriptions') return SUBSCRIBED;
        if (m.type === 'ticker') {
          return ticks([makeTick('coinbase', m.product_id, keys, {
            price: m.price, ts: m.time, change: changeFromOpen(m.price, m.open_24h), bid: m.best_bid, ask: m.best_ask,
          })]);
        }
        return IGNORE;
      }
      if (m.channel === 'subscriptions') return SUBSCRIBED;
      if (m.channel === 'ticker' && Array.isArray(m.events)) {
        const ts = m.timestamp;
        const out: Array<Tick | null> = [];
        for (const event of m.events) {
          if (!isObj(event) || !Array.isArray(event.tickers)) continue;
          for (const t of event.tickers) {
            if (!isObj(t)) continue;
            out.push(makeTick('coinbase', t.product_id, keys, { price: t.price, ts, change: num(t.price_percent_chg_24_h), bid: t.best_bid, ask: t.best_ask }));
          }
        }
        return ticks(out);
      }
      return IGNORE;
    },
  };
}

function kraken(): FeedAdapter {
  const frame = (method: string, symbols: readonly string[]) =>
    symbols.length === 0 ? [] : [JSON.stringify({ method, params: { channel: 'ticker', symbol: [...symbols], event_trigger: 'trades' } })];
  return {
    venue: 'kraken',
    urls: [`${publicHosts.krakenWs}/v2`],
    staleAfterMs: 10_000,
    heartbeat: { everyMs: 20_000, frame: JSON.stringify({ method: 'ping' }) },
    toVenueSymbol: (s) => normalizeSymbol(s),
    subscribeFrames: (symbols) => frame('subscribe', symbols),
    unsubscribeFrames: (symbols) => frame('unsubscribe', symbols),
    parse(text, keys) {
      const m = json(text);
      if (!m) return IGNORE;
      if (m.method === 'pong') return PONG;
      if (m.method === 'subscribe') {
        if (m.success === true) return SUBSCRIBED;
        return typeof m.symbol === 'string' ? { kind: 'unsupported', venueSymbol: m.symbol } : IGNORE;
      }
      if (m.channel === 'ticker' && Array.isArray(m.data)) {
        return ticks(m.data.map((d) => (isObj(d)
          ? makeTick('kraken', d.symbol, keys, { price: d.last, ts: d.timestamp, change: num(d.change_pct), bid: d.bid, ask: d.ask })
          : null)));
      }
      return IGNORE;
    },
  };
}

function okx(): FeedAdapter {
  const frame = (op: string, symbols: readonly string[]) =>
    symbols.length === 0 ? [] : [JSON.stringify({ op, args: symbols.map((instId) => ({ channel: 'tickers', instId })) })];
  return {
    venue: 'okx',
    urls: [`${publicHosts.okxWs}/ws/v5/public`],
    staleAfterMs: 45_000,
    heartbeat: { everyMs: 20_000, frame: 'ping' },
    toVenueSymbol: toOkxInstId,
    subscribeFrames: (symbols) => frame('subscribe', symbols),
    unsubscribeFrames: (symbols) => frame('unsubscribe', symbols),
    parse(text, keys) {
      if (text === 'pong') return PONG;
      const m = json(text);
      if (!m) return IGNORE;
      if (m.event === 'subscribe') return SUBSCRIBED;
      if (m.event === 'error') {
        if (String(m.code) !== '60018') return IGNORE;
        const arg = isObj(m.arg) ? m.arg : {};
        if (typeof arg.instId === 'string') return { kind: 'unsupported', venueSymbol: arg.instId };
        const named = typeof m.msg === 'string' ? /instId:\s*([^\s,]+)/.exec(m.msg) : null;
        return named ? { kind: 'unsupported', venueSymbol: named[1]! } : IGNORE;
      }
      const arg = isObj(m.arg) ? m.arg : null;
      if (arg?.channel === 'tickers' && Array.isArray(m.data)) {
        return ticks(m.data.map((d) => (isObj(d)
          ? makeTick('okx', d.instId ?? arg.instId, keys, {
            price: d.last, ts: d.ts, change: changeFromOpen(d.last, d.open24h), bid: d.bidPx, ask: d.askPx,
          })
          : null)));
      }
      return IGNORE;
    },
  };
}

/** A fresh table (each with its own frame counters), looked up by the normalised venue. */
export function createAdapters(): (venue: string) => FeedAdapter | undefined {
  const table: Record<string, FeedAdapter> = {
    // Binance's own streams only: another market's prices must never be stored as Binance's.
    binance: binanceLike('binance', `${publicHosts.binanceStream}/ws`),
    binanceus: binanceLike('binanceus', `${publicHosts.binanceUsStream}/ws`),
    bybit: bybit(),
    coinbase: coinbase(),
    kraken: kraken(),
    okx: okx(),
  };
  return (venue) => table[venue];
}
