// Every money reader of the venues' account data: an amount of the wrong type makes its record
// unreadable (left out and reported), never a default such as 0; the same amount as a number or
// numeric text is read.
import fc from 'fast-check';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import {
  readActivity, readBalances, readLiveOrders, readLivePositions, readLiveTrades,
} from '../src/core/bridge/account';
import { resetReadReports } from '../src/core/schema';

const NOW = 1_700_000_000_000;
type Reader = (value: unknown) => object[];

// reader, a readable record, the amount members of it
const READERS: Array<[string, Reader, Record<string, unknown>, string[]]> = [
  ['open orders', readLiveOrders, { id: 'o1', symbol: 'BTCUSDT', side: 'buy', type: 'limit', qty: 2, price: 50, timestamp_ms: NOW }, ['qty', 'price', 'trigger_price']],
  ['venue trades', readLiveTrades, { id: 't1', symbol: 'BTCUSDT', side: 'sell', qty: 1, price: 60, fee: 0.1, timestamp_ms: NOW }, ['qty', 'price', 'timestamp_ms']],
  ['venue positions', readLivePositions, { symbol: 'ETHUSDT', side: 'long', qty: 3, avg_price: 3000 }, ['qty', 'avg_price']],
  ['account balances', readBalances, { asset: 'USDT', free: 100, locked: 5 }, ['free', 'locked']],
  ['account activity', readActivity, { id: 'a1', type: 'deposit', amount: 10, timestamp_ms: NOW }, ['timestamp_ms']],
];

/** Values that are no amount: neither a finite number nor numeric text. */
const notAmount: fc.Arbitrary<unknown> = fc.oneof(
  fc.string().filter((s) => s.trim() === '' || !Number.isFinite(Number(s))),
  fc.boolean(),
  fc.constantFrom(Infinity, -Infinity, Number.NaN, 'ten', '1,5', '12 USD'),
  fc.array(fc.integer(), { minLength: 1, maxLength: 2 }),
  fc.dictionary(fc.string(), fc.integer()),
);

const anAmount: fc.Arbitrary<number | string> = fc.oneof(
  fc.double({ noNaN: true, noDefaultInfinity: true, min: -1e9, max: 1e9 }),
  fc.double({ noNaN: true, noDefaultInfinity: true, min: 0, max: 1e9 }).map(String),
);

let warn: ReturnType<typeof vi.spyOn>;

beforeEach(() => {
  warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined);
});
afterEach(() => vi.restoreAllMocks());

describe.each(READERS)('%s', (what, read, record, members) => {
  it.each(members)('a wrong-typed %s is refused and reported, not defaulted', (member) => {
    fc.assert(fc.property(notAmount, (bad) => {
      resetReadReports();
      warn.mockClear();
      const rows = read([record, { ...record, [member]: bad }]);
      expect(rows).toHaveLength(1);
      expect(warn.mock.calls.map((c: unknown[]) => String(c[0]))).toEqual([`[${what}] skipped 1 unreadable record`]);
    }), { numRuns: 60 });
  });

  it.each(members)('a %s sent as a number or numeric text is read as that number', (member) => {
    fc.assert(fc.property(anAmount, (value) => {
      const [row] = read([{ ...record, [member]: value }]) as Array<Record<string, unknown>>;
      expect(row?.[member]).toBe(Number(value));
    }), { numRuns: 60 });
  });
});
