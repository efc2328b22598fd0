// The bounded readers of prices, times and amounts, and the venues' stream parsers, over random
// JSON: a value is either sound or refused and reported, never taken as it came.
import fc from 'fast-check';
import { afterAll, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { MAX_AMOUNT, TIME_MARGIN_MS, readAmount, readPrice, readTimeMs, soundPrice } from '../src/core/bounds';
import { readAccountTotal } from '../src/core/bridge/account';
import { createAdapters } from '../src/core/prices/adapters';
import { resetReadReports } from '../src/core/schema';

fc.configureGlobal({ seed: Number(process.env.FAST_CHECK_SEED ?? 20261218), numRuns: Number(process.env.FC_RUNS ?? 200) });

const NOW = Date.UTC(2026, 11, 18, 12);
let warn: ReturnType<typeof vi.spyOn>;

beforeAll(() => {
  vi.useFakeTimers({ toFake: ['Date'] });
  vi.setSystemTime(NOW);
});
afterAll(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});
beforeEach(() => {
  warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined);
});

/** Starts a run with nothing reported yet. */
function fresh(): void {
  resetReadReports();
  warn.mockClear();
}

/** What a member reads as: a finite number, or text that is one. */
function numeric(v: unknown): number | null {
  if (typeof v === 'number') return Number.isFinite(v) ? v : null;
  if (typeof v === 'string' && v.trim() !== '') return Number.isFinite(Number(v)) ? Number(v) : null;
  return null;
}

const json = fc.jsonValue({ maxDepth: 3 });
// Numbers on both sides of every bound, as numbers and as text, beside any JSON at all.
const edgy = fc.constantFrom(0, -1, 1e-9, 1e12, 1e12 + 1, 5e15, 1e15, -1e15, 1e300, '1e300', '5e15', '', ' ', '0x10', '1,5', true, [5], { v: 1 });
const number = fc.oneof(fc.double(), fc.double().map(String), fc.integer().map(String));
const anyValue: fc.Arbitrary<unknown> = fc.oneof(json, edgy, number);

describe('bounded readers on random JSON', () => {
  it('a price is a finite number above 0 within the bound, or refused and reported', () => {
    fc.assert(fc.property(anyValue, (v) => {
      fresh();
      const read = readPrice(v, 'test price');
      const n = numeric(v);
      if (n !== null && soundPrice(n)) expect(read).toBe(n);
      else {
        expect(read).toBeNull();
        expect(warn).toHaveBeenCalledTimes(1);
      }
    }));
  });

  it('an amount is a finite number within the bound whatever its sign, or refused and reported', () => {
    fc.assert(fc.property(anyValue, (v) => {
      fresh();
      const read = readAmount(v, 'test amount');
      const n = numeric(v);
      if (n !== null && Math.abs(n) <= MAX_AMOUNT) expect(read).toBe(n);
      else {
        expect(read).toBeNull();
        expect(warn).toHaveBeenCalledTimes(1);
      }
    }));
  });

  it("an account's total is a number within the bound, 0 when none is sent, or refused (unknown) and reported", () => {
    fc.assert(fc.property(fc.oneof(anyValue, fc.constant(undefined)), (v) => {
      fresh();
      const read = readAccountTotal({ total_usd_estimate: v });
      const n = numeric(v);
      if (v === undefined || v === null) expect(read).toBe(0);
      else if (n !== null && Math.abs(n) <= MAX_AMOUNT) expect(read).toBe(n);
      else {
        expect(read).toBeNull();
        expect(warn).toHaveBeenCalledTimes(1);
      }
    }));
  });

  const units: Array<[string, number]> = [['milliseconds', 1], ['seconds', 1e-3], ['microseconds', 1e3], ['nanoseconds', 1e6]];
  it.each(units)('a time near now sent in %s is read as that moment in milliseconds', (_unit, perMs) => {
    const offset = fc.integer({ min: -TIME_MARGIN_MS + 1000, max: TIME_MARGIN_MS - 1000 });
    fc.assert(fc.property(offset, fc.boolean(), (off, asText) => {
      fresh();
      const ms = NOW + off;
      const sent = perMs === 1e-3 ? Math.floor(ms / 1000) : ms * perMs;
      const read = readTimeMs(asText ? String(sent) : sent, 'test time');
      // Seconds carry no milliseconds; nanoseconds lose a little to the float.
      expect(Math.abs(read! - (perMs === 1e-3 ? Math.floor(ms / 1000) * 1000 : ms))).toBeLessThanOrEqual(1);
      expect(warn).not.toHaveBeenCalled();
    }));
  });

  it('any other time is one within the margin of now, or refused and reported', () => {
    const far = fc.oneof(fc.double(), fc.constantFrom(NOW + 2 * TIME_MARGIN_MS, NOW - 2 * TIME_MARGIN_MS, 58931e9, 1e300, 'soon', '2026-12-18T12:00:00Z', '58931-01-01'));
    fc.assert(fc.property(fc.oneof(anyValue, far), (v) => {
      fresh();
      const read = readTimeMs(v, 'test time');
      if (read === null) expect(warn).toHaveBeenCalledTimes(1);
      else expect(Math.abs(read - NOW)).toBeLessThanOrEqual(TIME_MARGIN_MS);
    }));
  });
});

describe('stream parsers on random JSON', () => {
  const venues: Array<[string, string, number, (price: unknown, ts: unknown, bid: unknown, ask: unknown) => unknown]> = [
    ['binance', 'btcusdt', 0, (p, T) => ({ e: 'trade', s: 'BTCUSDT', p, T })],
    ['binance', 'btcusdt', 0, (c, E) => ({ e: '24hrMiniTicker', s: 'BTCUSDT', c, o: '100', E })],
    ['bybit', 'BTCUSDT', 0, (lastPrice, ts) => ({ topic: 'tickers.BTCUSDT', ts, data: { lastPrice, price24hPcnt: '0.01' } })],
    ['coinbase', 'BTC-USD', 0, (price, timestamp, best_bid, best_ask) => ({ channel: 'ticker', timestamp, events: [{ tickers: [{ product_id: 'BTC-USD', price, best_bid, best_ask }] }] })],
    ['coinbase', 'BTC-USD', 1, (price, time, best_bid, best_ask) => ({ type: 'ticker', product_id: 'BTC-USD', price, time, open_24h: '90', best_bid, best_ask })],
    ['kraken', 'BTC/USD', 0, (last, timestamp, bid, ask) => ({ channel: 'ticker', data: [{ symbol: 'BTC/USD', last, timestamp, bid, ask }] })],
    ['okx', 'BTC-USDT', 0, (last, ts, bidPx, askPx) => ({ arg: { channel: 'tickers', instId: 'BTC-USDT' }, data: [{ instId: 'BTC-USDT', last, ts, bidPx, askPx }] })],
  ];
  const time = fc.oneof(anyValue, fc.integer({ min: -3_000_000, max: 3_000_000 }).chain((off) =>
    fc.constantFrom(NOW + off, (NOW + off) * 1000, String(NOW + off), Math.floor((NOW + off) / 1000), new Date(NOW + off).toISOString())));

  it.each(venues)('%s: every tick has a sound price, a time near now and sound quotes; a price out of bounds is refused and reported', (venue, venueSymbol, urlIndex, frame) => {
    const adapter = createAdapters()(venue)!;
    const keys = new Map([[venueSymbol, `${venue}:BTC/USD`]]);
    fc.assert(fc.property(anyValue, time, anyValue, anyValue, (price, ts, bid, ask) => {
      fresh();
      const read = adapter.parse(JSON.stringify(frame(price, ts, bid, ask)), keys, urlIndex);
      const n = numeric(price);
      if (n === null || !soundPrice(n)) {
        expect(read).toEqual({ kind: 'ignore' });
        expect(warn.mock.calls.some(([note]: unknown[]) => String(note).startsWith(`[${venue} stream price] refused`))).toBe(true);
        return;
      }
      expect(read.kind).toBe('ticks');
      for (const tick of (read as { ticks: Array<{ price: number; ts: number; bid?: number; ask?: number }> }).ticks) {
        expect(tick.price).toBe(n);
        expect(Math.abs(tick.ts - NOW)).toBeLessThanOrEqual(TIME_MARGIN_MS);
        for (const quote of [tick.bid, tick.ask]) if (quote !== undefined) expect(soundPrice(quote)).toBe(true);
      }
    }));
  });
});
