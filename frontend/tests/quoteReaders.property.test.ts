// Every venue's ticker reader and the shell's quote, fed random JSON: a quote is either the asked
// instrument's finite positive price within the bound, or refused and reported (last 0).
import fc from 'fast-check';
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeShell } from './support/fakeShell';

const VENUES = 'http://venues.test';
const BACKEND = 'http://backend.test';

let bridge: typeof import('../src/core/bridge');
let market: typeof import('../src/core/bridge/market');
let schema: typeof import('../src/core/schema');
let warn: ReturnType<typeof vi.spyOn>;
/** The body the venue answers with; the backend's proxies have nothing. */
let answer: unknown = null;

beforeAll(async () => {
  window.__ORBELINE_CONFIG__ = {
    apiBase: BACKEND,
    hosts: {
      binanceRest: `${VENUES}/binance`, coinbaseRest: `${VENUES}/coinbase`, krakenRest: `${VENUES}/kraken`,
      okxWeb: `${VENUES}/okx`, bybitRest: `${VENUES}/bybit`, quoteService: `${VENUES}/yahoo`,
    },
  } as never;
  vi.stubGlobal('fetch', async (url: string) => (
    String(url).startsWith(VENUES) ? new Response(JSON.stringify(answer), { status: 200 }) : new Response('{}', { status: 404 })
  ));
  vi.resetModules();
  bridge = await import('../src/core/bridge');
  market = await import('../src/core/bridge/market');
  schema = await import('../src/core/schema');
});

afterAll(() => {
  delete window.__ORBELINE_CONFIG__;
  vi.unstubAllGlobals();
});

beforeEach(() => {
  warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined);
});

afterEach(() => vi.restoreAllMocks());

const MAX_PRICE = 1e12;
const sound = (n: unknown): n is number => typeof n === 'number' && Number.isFinite(n) && n > 0 && n <= MAX_PRICE;
/** What a venue's price member reads as: a number, or numeric text. */
const amountOf = (v: unknown): number | null => {
  if (typeof v === 'number') return Number.isFinite(v) ? v : null;
  if (typeof v === 'string' && v.trim() !== '') return Number.isFinite(Number(v)) ? Number(v) : null;
  return null;
};
const soundAmount = (v: unknown): number | null => {
  const n = amountOf(v);
  return sound(n) ? n : null;
};

// Prices as the wire carries them: JSON has no NaN or Infinity (they arrive as null), so the model
// must judge what the reader is sent, not what was generated.
const priceValue: fc.Arbitrary<unknown> = fc.oneof(
  fc.double().map((d) => JSON.parse(JSON.stringify(d)) as number | null),
  fc.double({ min: 0.0001, max: 1e6, noNaN: true }).map(String),
  fc.constantFrom('1e300', '3000', '-5', 'abc', '', ' ', '0', 1e300, -1, 0, null, true, [5], { price: 1 }),
);

/** A venue's answer and the price it must give: a number, null for refused, undefined for "refused or sound". */
interface Case { reply: unknown; want: number | null | undefined }

const anyJson: fc.Arbitrary<Case> = fc.jsonValue().map((reply) => ({ reply, want: undefined }));

function venueCase(rows: fc.Arbitrary<Case>): fc.Arbitrary<Case> {
  return fc.oneof({ weight: 1, arbitrary: anyJson }, { weight: 4, arbitrary: rows });
}

const coinbase = venueCase(
  fc.record({ product_id: fc.constantFrom('BTC-USD', 'ETH-USD', 'btc-usd', 'BTC-USDT'), price: priceValue, change: priceValue }).map(({ product_id, price, change }) => ({
    reply: { product_id, price, price_percentage_change_24h: change },
    want: product_id.toUpperCase() === 'BTC-USD' ? soundAmount(price) : null,
  })),
);

const kraken = venueCase(
  fc.array(fc.tuple(fc.constantFrom('XXBTZUSD', 'XETHZUSD', 'XBTUSD', 'SOLUSD'), priceValue, priceValue), { maxLength: 4 }).map((entries) => {
    const result: Record<string, unknown> = {};
    for (const [name, last, open] of entries) result[name] ??= { c: [last, '1.0'], o: open };
    const mine = Object.entries(result).find(([name]) => name === 'XXBTZUSD' || name === 'XBTUSD');
    return { reply: { error: [], result }, want: mine ? soundAmount((mine[1] as { c: unknown[] }).c[0]) : null };
  }),
);

function rowsCase(ids: string[], wanted: string, idField: string, priceField: string, wrap: (rows: unknown[]) => unknown): fc.Arbitrary<Case> {
  return venueCase(
    fc.array(fc.tuple(fc.constantFrom(...ids), priceValue), { maxLength: 4 }).map((list) => {
      const rows = list.map(([id, price]) => ({ [idField]: id, [priceField]: price }));
      const mine = rows.find((r) => r[idField] === wanted);
      return { reply: wrap(rows), want: mine ? soundAmount(mine[priceField]) : null };
    }),
  );
}

const okx = rowsCase(['BTC-USDT', 'ETH-USDT', 'BTC-USDC'], 'BTC-USDT', 'instId', 'last', (data) => ({ code: '0', data }));
const bybit = rowsCase(['BTCUSDT', 'ETHUSDT', 'BTCUSDC'], 'BTCUSDT', 'symbol', 'lastPrice', (list) => ({ result: { list } }));

const binance = venueCase(
  fc.array(fc.tuple(fc.integer({ min: 1, max: 2_000_000_000 }), priceValue), { maxLength: 3 }).map((bars) => {
    const rows = bars.map(([t, close]) => [t * 1000, close, close, close, close, '1']);
    const last = rows.filter((r) => r.slice(1, 5).every((v) => amountOf(v) !== null)).at(-1);
    return { reply: rows, want: last ? soundAmount(last[4]) : null };
  }),
);

const quoteService = venueCase(
  fc.record({ symbol: fc.constantFrom('GC=F', 'SI=F', 'gc=f'), closes: fc.array(priceValue, { maxLength: 3 }) }).map(({ symbol, closes }) => {
    const numbers = closes.filter((c): c is number => typeof c === 'number');
    return {
      reply: { chart: { result: [{ meta: { symbol }, indicators: { quote: [{ close: closes }] } }] } },
      want: symbol.toUpperCase() === 'GC=F' && numbers.length > 0 ? (sound(numbers.at(-1)) ? numbers.at(-1)! : null) : null,
    };
  }),
);

function judge(last: number, want: number | null | undefined): void {
  if (last === 0) {
    expect(want ?? null).toBeNull();
    expect(warn).toHaveBeenCalled();
  } else {
    expect(sound(last)).toBe(true);
    if (want !== undefined) expect(last).toBe(want);
  }
}

describe('answers for another instrument or out of bounds', () => {
  // venue, answer to a quote of BTC/USD, the price taken (0: refused), what the report names
  it.each([
    ['kraken', { error: [], result: { XETHZUSD: { c: ['3000', '1'], o: '3000' } } }, 0, 'Kraken ticker of XXBTZUSD: not for it'],
    ['kraken', { error: [], result: { XETHZUSD: { c: ['3000', '1'], o: '3000' }, XXBTZUSD: { c: ['60000', '1'], o: '50000' } } }, 60_000, null],
    ['okx', { code: '0', data: [{ instId: 'ETH-USDT', last: '3000', open24h: '3000' }] }, 0, 'OKX ticker of BTC-USDT: not for it'],
    ['bybit', { result: { list: [{ symbol: 'ETHUSDT', lastPrice: '3000' }] } }, 0, 'Bybit ticker of BTCUSDT: not for it'],
    ['coinbase', { product_id: 'BTC-USD', price: '1e300' }, 0, 'Coinbase ticker of BTC-USD: price "1e300"'],
    ['coinbase', { product_id: 'ETH-USD', price: '3000' }, 0, 'Coinbase ticker of BTC-USD: not for it'],
  ])('%s: %j', async (venue, reply, last, report) => {
    answer = reply;
    market.resetPriceReports();
    expect((await bridge.getMarketQuote('BTC/USD', venue)).last).toBe(last);
    const notes = warn.mock.calls.map((c: unknown[]) => String(c[0]));
    if (report === null) expect(notes).toEqual([]);
    else expect(notes.some((n: string) => n.includes(report))).toBe(true);
  });

  it.each([
    ['a price as text', { symbol: 'BTC/USD', last: '65000', timestamp_ms: 1 }, '[market_quote] skipped 1 unreadable record'],
    ['a time as text', { symbol: 'BTC/USD', last: 65_000, timestamp_ms: 'now' }, '[market_quote] skipped 1 unreadable record'],
    ['a price of 1e300', { symbol: 'BTC/USD', last: 1e300, timestamp_ms: 1 }, '[market_quote] skipped 1 unreadable record'],
    ["another symbol's quote", { symbol: 'ETH/USD', last: 3000, timestamp_ms: 1 }, 'a shell quote of ETH/USD for BTC/USD'],
  ])("the shell's market_quote with %s is refused and reported", async (_name, reply, report) => {
    answer = null;
    installFakeShell({ market_quote: () => reply });
    schema.resetReadReports();
    market.resetPriceReports();
    expect((await bridge.getMarketQuote('BTC/USD', 'kraken')).last).toBe(0);
    expect(warn.mock.calls.map((c: unknown[]) => String(c[0])).some((n: string) => n.includes(report))).toBe(true);
  });

  it("the shell's mark prices: a null item or another symbol's price is left out and reported", async () => {
    installFakeShell({ get_mark_prices: () => [null, { symbol: 'ETH/USD', price: 3000, timestamp_ms: 1 }, { symbol: 'BTC/USD', price: 65_000, timestamp_ms: 2 }, { symbol: 'BTC/USD', price: '7' }] });
    schema.resetReadReports();
    expect(await bridge.getMarkPrices(['BTC/USD'])).toEqual([{ symbol: 'BTC/USD', price: 65_000, timestamp_ms: 2 }]);
    expect(warn.mock.calls.map((c: unknown[]) => String(c[0]))).toContain('[get_mark_prices] skipped 2 unreadable records');
  });
});

describe('venue ticker readers over random answers', () => {
  it.each([
    ['coinbase', 'BTC/USD', coinbase],
    ['kraken', 'BTC/USD', kraken],
    ['okx', 'BTC/USD', okx],
    ['bybit', 'BTC/USD', bybit],
    ['binance', 'BTC/USD', binance],
    ['oanda', 'XAU/USD', quoteService],
  ] as const)('%s: the asked instrument’s sound price, or refused and reported', async (venue, symbol, cases) => {
    await fc.assert(fc.asyncProperty(cases, async ({ reply, want }) => {
      answer = reply;
      market.resetPriceReports();
      schema.resetReadReports();
      warn.mockClear();
      judge((await bridge.getMarketQuote(symbol, venue)).last, want);
    }), { numRuns: 150 });
  });
});

describe("the shell's market_quote over random answers", () => {
  const quote = fc.record({
    symbol: fc.option(fc.constantFrom('XAU/USD', 'XAUUSD', 'XAG/USD'), { nil: undefined }),
    last: priceValue,
    timestamp_ms: fc.oneof(fc.integer(), fc.constantFrom('now', null, undefined)),
  }, { requiredKeys: ['last'] });

  it('a sound number for the asked symbol, or refused and reported', async () => {
    await fc.assert(fc.asyncProperty(fc.oneof(anyJson, quote.map((reply) => ({ reply, want: undefined }))), async ({ reply }) => {
      answer = null;
      installFakeShell({ market_quote: () => reply });
      market.resetPriceReports();
      schema.resetReadReports();
      warn.mockClear();
      const got = await bridge.getMarketQuote('XAU/USD', 'oanda');
      const r = (typeof reply === 'object' && reply !== null && !Array.isArray(reply) ? reply : {}) as Record<string, unknown>;
      const readable = sound(r.last) && (r.timestamp_ms === undefined || (typeof r.timestamp_ms === 'number' && Number.isFinite(r.timestamp_ms)))
        && (r.symbol === undefined || r.symbol === 'XAU/USD' || r.symbol === 'XAUUSD');
      if (r.last === 0) expect(got.last).toBe(0);
      else if (readable) expect([got.last, typeof got.timestamp_ms]).toEqual([r.last, 'number']);
      else judge(got.last, null);
    }), { numRuns: 200 });
  });
});
