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

// Members read by the bounded readers: a trade's price is above 0 and within the bound, a time is
// one since 2000 in milliseconds.
const SOUND: Record<string, fc.Arbitrary<number | string>> = {
  price: fc.oneof(fc.double({ noNaN: true, min: 1e-8, max: 1e9 }), fc.double({ noNaN: true, min: 1e-8, max: 1e9 }).map(String)),
  timestamp_ms: fc.oneof(fc.integer({ min: Date.UTC(2001, 0, 1), max: NOW }), fc.integer({ min: Date.UTC(2001, 0, 1), max: NOW }).map(String)),
};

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
    fc.assert(fc.property(SOUND[member] ?? anAmount, (value) => {
      const [row] = read([{ ...record, [member]: value }]) as Array<Record<string, unknown>>;
      expect(row?.[member]).toBe(Number(value));
    }), { numRuns: 60 });
  });
});

// A venue's trade or activity is drawn in the history by its price and time: a price out of bounds
// refuses the row, a time sent in seconds, microseconds or nanoseconds is read in its unit.
describe('venue trades and account activity: prices within the bound, times in their unit', () => {
  const trade = READERS[1]![2];
  const activity = READERS[4]![2];
  it.each<[string, Reader, Record<string, unknown>, Record<string, unknown> | null]>([
    ['a trade price above the bound', readLiveTrades, { ...trade, price: 1e300 }, null],
    ['a trade price as text above the bound', readLiveTrades, { ...trade, price: '5e15' }, null],
    ['a trade price of 0', readLiveTrades, { ...trade, price: 0 }, null],
    ['a negative trade price', readLiveTrades, { ...trade, price: -60 }, null],
    ['a trade quantity beyond any account', readLiveTrades, { ...trade, qty: 1e300 }, null],
    ['a trade time in seconds', readLiveTrades, { ...trade, timestamp_ms: NOW / 1000 }, { timestamp_ms: NOW }],
    ['a trade time in microseconds', readLiveTrades, { ...trade, timestamp_ms: NOW * 1000 }, { timestamp_ms: NOW }],
    ['a trade time in nanoseconds as text', readLiveTrades, { ...trade, timestamp_ms: `${NOW}000000` }, { timestamp_ms: NOW }],
    ['a trade time in no unit', readLiveTrades, { ...trade, timestamp_ms: 12_345 }, null],
    ['a trade time hours after now', readLiveTrades, { ...trade, timestamp_ms: Date.now() + 3 * 3_600_000 }, null],
    ['a trade time as text that is no date', readLiveTrades, { ...trade, timestamp_ms: '1,5' }, null],
    ['a trade time as a date', readLiveTrades, { ...trade, timestamp_ms: new Date(NOW).toISOString() }, { timestamp_ms: NOW }],
    ['an activity time in seconds', readActivity, { ...activity, timestamp_ms: NOW / 1000 }, { timestamp_ms: NOW }],
    ['an activity time in no unit', readActivity, { ...activity, timestamp_ms: -1 }, null],
  ])('%s', (_name, read, record, expected) => {
    resetReadReports();
    const rows = read([record]);
    if (expected === null) {
      expect(rows).toEqual([]);
      expect(warn).toHaveBeenCalled();
    } else {
      expect(rows).toHaveLength(1);
      expect(rows[0]).toMatchObject(expected);
    }
  });
});

// A trade's realized result adds to today's result on a margin account: one that does not read is
// unknown (null, reported) and keeps its row; none sent (an opening fill) realized nothing.
describe("a venue trade's realized result", () => {
  const trade = READERS[1]![2];
  it.each<[string, unknown, number | null | undefined]>([
    ['absent', undefined, undefined],
    ['null', null, undefined],
    ['a number', -12.5, -12.5],
    ['numeric text', '4.25', 4.25],
    ['text that is no number', 'n/a', null],
    ['true', true, null],
    ['a list', [5], null],
    ['beyond any account', 1e300, null],
  ])('%s', (_name, value, expected) => {
    resetReadReports();
    warn.mockClear();
    const [row] = readLiveTrades([{ ...trade, ...(value === undefined ? {} : { realized_pnl: value }) }]);
    expect(row).toBeDefined();
    expect(row!.realized_pnl).toBe(expected);
    expect(warn.mock.calls.length > 0).toBe(expected === null);
  });
});
