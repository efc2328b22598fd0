// Market-data helpers: symbol forms and candle merging, and the order of sources against the fake
// venues, the fake backend's proxies and the fake shell.
import { afterAll, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { startFakeBackend, type FakeBackend, type FakeCandle, type FakeMarkets, type FakeRoute } from './support/fakeBackend';
import { marketHosts, startFakeMarkets, type FakeMarketsServer } from './support/fakeMarkets';
import { installFakeShell } from './support/fakeShell';

type Bridge = typeof import('../src/core/bridge');
type Symbols = typeof import('../src/core/bridge/symbols');

let backend: FakeBackend;
let venues: FakeMarketsServer;
let bridge: Bridge;
let symbols: Symbols;

// Four hourly bars from a 4-hour boundary, then one more.
const T0 = 1_700_006_400;
const hourly: FakeCandle[] = [0, 1, 2, 3, 4].map((i) => ({
  time: T0 + i * 3600, open: 100 + i, high: 110 + i, low: 90 + i, close: 101 + i, volume: 2,
}));

const markets: FakeMarkets = {
  binance: { BTCUSDT: { candles: hourly }, ETHUSDT: { price: 200, prevClose: 250 } },
  binanceus: {},
  coinbase: { 'BTC-USD': { price: 110, prevClose: 100 } },
  kraken: { XXBTZUSD: { price: 120, prevClose: 100 } },
  okx: { 'BTC-USDT': { price: 130, prevClose: 100 } },
  bybit: { BTCUSDT: { price: 140, prevClose: 100 } },
  yahoo: { 'GC=F': { price: 2000, prevClose: 1000 }, AAPL: { candles: hourly } },
};

async function backendScenario(routes: FakeRoute[], proxied: FakeMarkets = {}): Promise<void> {
  await backend.scenario({ routes, markets: proxied });
}

async function venueScenario(status: Record<string, number> = {}): Promise<void> {
  await fetch(`${venues.url}/__fake/scenario`, { method: 'POST', body: JSON.stringify({ markets, status }) });
  await fetch(`${venues.url}/__fake/reset`, { method: 'POST' });
}

const backendPaths = () => backend.requests().map((r) => r.path);
const venuePaths = () => venues.requests().map((r) => `${r.venue} ${r.path}`);

beforeAll(async () => {
  backend = await startFakeBackend();
  venues = await startFakeMarkets({ markets });
  window.__ORBELINE_CONFIG__ = { apiBase: backend.url, hosts: marketHosts(venues.url) };
  // endpoints.ts reads the configuration when it loads.
  vi.resetModules();
  bridge = await import('../src/core/bridge');
  symbols = await import('../src/core/bridge/symbols');
});

afterAll(async () => {
  delete window.__ORBELINE_CONFIG__;
  await Promise.all([backend.close(), venues.close()]);
});

beforeEach(async () => {
  await Promise.all([backendScenario([]), venueScenario()]);
});

describe('symbol forms', () => {
  it.each([
    ['ethusdt', 'ETH/USD'], ['SOL', 'SOL/USD'], ['EUR/USD', 'EUR/USD'], ['AAPL', 'AAPL'], ['', 'BTC/USD'], ['  ', 'BTC/USD'],
    ['btc/usdt', 'BTC/USD'], ['ETH/BUSD', 'ETH/USD'], ['XAUUSD', 'XAU/USD'], ['ETH/BTC', 'ETH/BTC'], ['USDT', 'USDT'],
  ])('normalizeSymbol(%j) is %s', (input, expected) => {
    expect(bridge.normalizeSymbol(input)).toBe(expected);
  });

  it.each([
    ['BTC/USD', 'BTCUSDT'], ['ETH', 'ETHUSDT'], ['', 'BTCUSDT'], ['sol/usdt', 'SOLUSDT'], ['EUR/GBP', 'EURGBP'], ['PEPE', 'PEPE'],
    // Another venue's form of the market names the same pair.
    ['BTC-USDT', 'BTCUSDT'], ['XBT/USD', 'BTCUSDT'], ['ETH_USDC', 'ETHUSDC'], ['BTC/USDT:USDT', 'BTCUSDT'],
  ])('toBinanceSymbol(%j) is %s', (input, expected) => {
    expect(bridge.toBinanceSymbol(input)).toBe(expected);
  });

  it.each([
    ['BTC/USD', 'XXBTZUSD'], ['DOGE/USD', 'XDGUSD'], ['XRPUSD', 'XXRPZUSD'], ['PEPE/USD', 'PEPEUSD'], ['BTC-USD', 'XXBTZUSD'], ['XBT/USD', 'XXBTZUSD'],
  ])('toKrakenPair(%s) is %s', (input, expected) => {
    expect(bridge.toKrakenPair(input)).toBe(expected);
  });

  it.each([
    ['BTC/USD', 'BTC-USD'], ['BTCUSD', 'BTC-USD'], ['BTC_USDT', 'BTC-USDT'], ['XBT/USD', 'BTC-USD'], ['ETH-BTC', 'ETH-BTC'],
  ])('toCoinbaseProductId(%s) is %s', (input, expected) => {
    expect(bridge.toCoinbaseProductId(input)).toBe(expected);
  });

  it.each([
    ['BTCUSD.a', 'BTC-USD'], ['EURUSD', null], ['ETH/USDT', 'ETH-USD'], ['XAUUSD', null], ['SOLUSDm', 'SOL-USD'],
    ['AVAX-USD', 'AVAX-USD'], ['btcusd', 'BTC-USD'], ['BTC#', null], ['USDCUSD', 'USDC-USD'], ['X1USD', 'X1-USD'], ['GBP/JPY', null],
  ])('yahooCryptoSymbol(%j) is %j', (input, expected) => {
    expect(bridge.yahooCryptoSymbol(input)).toBe(expected);
  });

  it.each([
    ['XAU/USD', 'forex', 'GC=F'], ['GBP/JPY', 'forex', 'GBPJPY=X'], ['us30', 'forex', '^DJI'], ['NAS-100', 'forex', '^NDX'],
    ['BTCUSD', 'forex', 'BTC-USD'], ['AAPL', 'stocks', 'AAPL'], ['BRK/B', 'stocks', 'BRKB'], ['Ger 40', 'forex', '^GDAXI'],
  ] as const)('the quote service calls %s (%s) %s', (input, assetClass, expected) => {
    expect(symbols.quoteServiceSymbol(input, assetClass)).toBe(expected);
  });
});

describe('aggregateCandles', () => {
  it('merges into buckets: high and low the extremes, close the last, volumes added', () => {
    expect(bridge.aggregateCandles(hourly, 14_400)).toEqual([
      { time: T0, open: 100, high: 113, low: 90, close: 104, volume: 8 },
      { time: T0 + 14_400, open: 104, high: 114, low: 94, close: 105, volume: 2 },
    ]);
  });

  it('keeps a bucket without volume until a candle brings one', () => {
    const out = bridge.aggregateCandles([{ time: 0, open: 1, high: 1, low: 1, close: 1 }, { time: 60, open: 2, high: 2, low: 2, close: 2, volume: 3 }], 3600);
    expect(out).toEqual([{ time: 0, open: 1, high: 2, low: 1, close: 2, volume: 3 }]);
  });

  it.each([
    ['a Sunday', Date.UTC(2024, 5, 9, 23, 0) / 1000, Date.UTC(2024, 5, 3) / 1000],
    ['a Monday at midnight', Date.UTC(2024, 5, 10) / 1000, Date.UTC(2024, 5, 10) / 1000],
    ['a Wednesday before 1970-01-05', Date.UTC(1969, 11, 31, 12) / 1000, Date.UTC(1969, 11, 29) / 1000],
  ])('puts %s into the week that began the Monday before', (_case, time, monday) => {
    expect(bridge.aggregateCandles([{ time, open: 1, high: 1, low: 1, close: 1 }], 604_800)[0]?.time).toBe(monday);
  });
});

describe('getMarketQuote', () => {
  it.each([
    ['binance', 'ETH/USD', 200, -20, 'binance /api/v3/klines'],
    ['coinbase', 'BTC/USD', 110, 10, 'coinbase /api/v3/brokerage/market/products/BTC-USD'],
    ['kraken', 'BTC/USD', 120, 20, 'kraken /0/public/Ticker'],
    ['okx', 'BTC/USD', 130, 30, 'okx /api/v5/market/ticker'],
    ['bybit', 'BTC/USD', 140, 40, 'bybit /v5/market/tickers'],
  ])('on %s reads the venue ticker', async (exchange, symbol, last, change, request) => {
    const quote = await bridge.getMarketQuote(symbol, exchange);
    expect(quote).toMatchObject({ symbol, last, bid: last * 0.9999, ask: last * 1.0001 });
    expect(quote.change_pct_24h).toBeCloseTo(change, 6);
    expect(venuePaths()).toEqual([request]);
  });

  it('uses the public proxy for a forex symbol, then the quote service itself', async () => {
    localStorage.setItem('orbeline.auth-token', 'tok');
    await backendScenario([], { yahoo: { 'GC=F': { price: 2100, prevClose: 2000 } } });
    expect((await bridge.getMarketQuote('XAU/USD', 'exness')).last).toBe(2100);
    expect(backend.requests()[0]?.query).toEqual({ symbol: 'GC=F', interval: '1d', range: '2d' });
    expect(backend.requests()[0]?.headers?.authorization).toBeUndefined();
    expect(venuePaths()).toEqual([]);
    await backendScenario([]);
    expect((await bridge.getMarketQuote('XAU/USD', 'exness')).change_pct_24h).toBe(100);
    expect(venuePaths()).toEqual(['yahoo /v8/finance/chart/GC%3DF']);
  });

  it('on the desktop asks the shell first for a forex symbol, the quote service only without a price', async () => {
    const shell = installFakeShell({ market_quote: () => ({ symbol: 'XAU/USD', bid: 1, ask: 2, last: 1.5, change_pct_24h: 0, timestamp_ms: 1 }) });
    expect(await bridge.getMarketQuote('XAU/USD', 'oanda')).toEqual({ symbol: 'XAU/USD', bid: 1, ask: 2, last: 1.5, change_pct_24h: 0, timestamp_ms: 1 });
    expect([...backendPaths(), ...venuePaths()]).toEqual([]);
    shell.handle('market_quote', () => ({ last: 0 }));
    expect((await bridge.getMarketQuote('XAU/USD', 'oanda')).last).toBe(2000);
    expect(shell.calls.map((c) => c.args)).toEqual([{ symbol: 'XAU/USD' }, { symbol: 'XAU/USD' }]);
  });

  it('falls back to the shell for a crypto venue that fails, else an all-zero quote', async () => {
    await venueScenario({ kraken: 503 });
    expect(await bridge.getMarketQuote('BTC/USD', 'kraken')).toMatchObject({ symbol: 'BTC/USD', bid: 0, ask: 0, last: 0, change_pct_24h: 0 });
    installFakeShell({ market_quote: () => ({ symbol: 'BTC/USD', last: 7 }) });
    expect(await bridge.getMarketQuote('BTC/USD', 'kraken')).toMatchObject({ symbol: 'BTC/USD', last: 7 });
  });
});

describe('getMarkPrices', () => {
  it('takes the shell prices when one is positive, else quotes symbol by symbol', async () => {
    const shell = installFakeShell({ get_mark_prices: () => [{ symbol: 'ETH/USD', price: 0, timestamp_ms: 1 }] });
    const prices = await bridge.getMarkPrices(['ETH/USD', 'NOPE/USD'], 'binance');
    expect(prices).toEqual([{ symbol: 'ETH/USD', price: 200, timestamp_ms: expect.any(Number) }]);
    shell.handle('get_mark_prices', () => [{ symbol: 'ETH/USD', price: 3, timestamp_ms: 1 }]);
    expect(await bridge.getMarkPrices(['ETH/USD'])).toEqual([{ symbol: 'ETH/USD', price: 3, timestamp_ms: 1 }]);
    expect(await bridge.getMarkPrices([])).toEqual([]);
  });
});

describe('getMarketCandles', () => {
  it('reads Binance klines with the interval of the time frame and the limit', async () => {
    const candles = await bridge.getMarketCandles('BTC/USD', 1, 'binance', '1h', 2, (T0 + 3 * 3600) * 1000);
    expect(candles).toEqual(hourly.slice(2, 4));
    expect(venues.requests()[0]?.query).toEqual({ symbol: 'BTCUSDT', interval: '1h', limit: '2', endTime: String((T0 + 3 * 3600) * 1000) });
  });

  it.each([
    [1, '1h'], [7, '4h'], [30, '1d'],
  ])('without a time frame, %i days ask for %s bars', async (days, interval) => {
    await bridge.getMarketCandles('BTC', days);
    expect(venues.requests()[0]?.query).toMatchObject({ interval, limit: '500' });
  });

  it('falls back to the backend proxy when Binance fails, but not for Binance.US', async () => {
    await venueScenario({ binance: 451, binanceus: 503 });
    await backendScenario([], { binance: { BTCUSDT: { candles: hourly } } });
    expect(await bridge.getMarketCandles('BTC/USD', 1, 'binance', '1h', 3)).toEqual(hourly.slice(2));
    expect(backend.requests()[0]).toMatchObject({ path: '/market/klines', query: { symbol: 'BTCUSDT', interval: '1h', limit: '3' } });
    expect(await bridge.getMarketCandles('BTC/USD', 1, 'binanceus')).toEqual([]);
    expect(venuePaths()).toEqual(['binance /api/v3/klines', 'binanceus /api/v3/klines']);
    expect(backendPaths()).toEqual(['/market/klines']);
  });

  it('reads Coinbase candles through the proxy and merges 4 h bars', async () => {
    await backendScenario([], { coinbase: { 'BTC-USD': { candles: hourly } } });
    // The proxy answers the window asked for: now is just after the last bar.
    vi.useFakeTimers({ toFake: ['Date'] });
    vi.setSystemTime((T0 + 5 * 3600) * 1000);
    try {
      expect(await bridge.getMarketCandles('BTCUSDT', 1, 'coinbase', '4h')).toEqual(bridge.aggregateCandles(hourly, 14_400));
    } finally {
      vi.useRealTimers();
    }
    const { query } = backend.requests()[0]!;
    expect(query).toMatchObject({ product_id: 'BTC-USD', granularity: 'ONE_HOUR' });
    expect(Number(query?.end) - Number(query?.start)).toBe(299 * 3600);
  });

  it.each([
    ['coinbase', '1h', [{ command: 'market_candles', args: { symbol: 'BTC/USD', exchange: 'coinbase' } }]],
    ['kraken', undefined, [{ command: 'market_candles', args: { symbol: 'BTC/USD', exchange: 'kraken' } }]],
    ['kraken', '15m', [{ command: 'api_get', args: { path: '/exchanges/kraken/candles?symbol=btcusd&timeframe=15m&limit=500' } }]],
  ])('on the desktop, %s %s candles fall back as the time frame allows', async (exchange, tf, calls) => {
    const shell = installFakeShell({
      market_candles: () => [{ time: 1, open: 1, high: 2, low: 0, close: 1 }],
      api_get: () => ({ candles: [{ timestamp_ms: 1_999, open: 1, high: 1, low: 1, close: 1 }] }),
    });
    const candles = await bridge.getMarketCandles('btcusd', 1, exchange, tf);
    expect(candles).toHaveLength(1);
    expect(shell.calls).toEqual(calls);
    if (calls[0]?.command === 'api_get') expect(candles[0]).toEqual({ time: 1, open: 1, high: 1, low: 1, close: 1 });
  });

  it('gives [] in a browser when the proxy has nothing for Kraken at 15 m', async () => {
    expect(await bridge.getMarketCandles('BTC/USD', 1, 'kraken', '15m')).toEqual([]);
    expect(backend.requests()[0]).toMatchObject({ path: '/market/kraken-candles', query: { pair: 'XXBTZUSD', interval: '15' } });
  });

  it('reads stock candles from the quote service, skipping incomplete bars', async () => {
    const withGap = [...hourly.slice(0, 2), { time: T0 + 7200, open: null, high: 1, low: 1, close: 1 }, hourly[3]];
    await fetch(`${venues.url}/__fake/scenario`, {
      method: 'POST',
      body: JSON.stringify({ markets: { yahoo: { AAPL: { candles: withGap } } } }),
    });
    const candles = await bridge.getMarketCandles('AAPL', 1, 'alpaca', '1d');
    expect(candles.map((c) => c.time)).toEqual([T0, T0 + 3600, T0 + 3 * 3600]);
    expect(venues.requests().at(-1)?.query).toEqual({ interval: '1d', range: '1y' });
  });
});

describe('getChartCardData', () => {
  it('asks the registered candle loader and turns its candles into chart-card rows', async () => {
    const { registerCandleLoader } = await import('../src/core/bridge/chartCard');
    expect(await bridge.getChartCardData('BTC/USD')).toEqual({ candles: [], source: 'unavailable' });
    const loadCandles = vi.fn(async () => ({ candles: [{ time: 60, open: 1, high: 2, low: 0.5, close: 1.5 }], source: 'binance-rest' }));
    registerCandleLoader(async () => ({
      normalizeTimeframe: (tf: string) => (tf === '1h' || tf === '5m' ? tf : null),
      loadCandles,
      UNAVAILABLE_SOURCE: 'none',
    }));
    expect(await bridge.getChartCardData('BTC/USD', '', true, undefined, 0, '')).toEqual({
      candles: [{ timestamp_ms: 60_000, open: 1, high: 2, low: 0.5, close: 1.5, volume: 0 }],
      source: 'binance-rest',
    });
    expect(loadCandles).toHaveBeenLastCalledWith({ exchange: 'binance', symbol: 'BTC/USD', tf: '1h', limit: 1, testnet: true });
    await bridge.getChartCardCandles('EUR/USD', 'oanda', false, '5m', 50, 'acc');
    expect(loadCandles).toHaveBeenLastCalledWith({ exchange: 'oanda', symbol: 'EUR/USD', tf: '5m', limit: 50, testnet: false, accountId: 'acc' });
    expect(await bridge.getChartCardData('BTC/USD', 'okx', false, '3h')).toEqual({ candles: [], source: 'none' });
  });
});
