// npx vitest bench --run tests/candles.bench.ts (from frontend/); figures in bench/README.md.
// The loader against the loopback venue fake: 10,000 one-minute bars (ten pages at once), then
// ten older pages one after another, as a chart scrolled back would ask.
import { afterAll, beforeAll, bench, describe } from 'vitest';
import { marketHosts, startFakeMarkets, type FakeMarketsServer } from './support/fakeMarkets';
import { startFakeBackend, type FakeBackend } from './support/fakeBackend';

let venues: FakeMarketsServer;
let backend: FakeBackend;
let loader: typeof import('../src/charts/candles');

const MINUTE = 60;
const last = Math.floor(Date.now() / 60_000) * 60;
const candles = Array.from({ length: 30_000 }, (_, i) => {
  const open = 100 + Math.sin(i / 50);
  return { time: last - (29_999 - i) * MINUTE, open, high: open + 1, low: open - 1, close: open + 0.5, volume: 3 };
});

beforeAll(async () => {
  venues = await startFakeMarkets({ markets: { binance: { BTCUSDT: { candles } } } });
  backend = await startFakeBackend();
  window.__ORBELINE_CONFIG__ = { apiBase: backend.url, hosts: marketHosts(venues.url) };
  loader = await import('../src/charts/candles');
});

afterAll(async () => {
  console.log(`requests made: ${venues.requests().length}`);
  await Promise.all([venues.close(), backend.close()]);
});

describe('candle loader on loopback', () => {
  bench('10,000 1m bars (10 pages)', async () => {
    const result = await loader.loadCandles({ symbol: 'BTCUSDT', tf: '1m', limit: 10_000 });
    if (result.candles.length !== 10_000) throw new Error(`got ${result.candles.length}`);
  }, { iterations: 5 });

  bench('ten older pages of 500 bars, one after another', async () => {
    let end = last * 1000;
    for (let i = 0; i < 10; i++) {
      const page = await loader.loadCandles({ symbol: 'BTCUSDT', tf: '1m', limit: 500, endTimeMs: end });
      end = page.candles[0]!.time * 1000;
    }
  }, { iterations: 5 });
});
