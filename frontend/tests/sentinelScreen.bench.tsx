// @vitest-environment jsdom
// npx vitest bench --run tests/sentinelScreen.bench.tsx (from frontend/); figures in bench/README.md.
// A draw of the Sentinel's live screen (mounted and taken down again, in jsdom, and redrawn) for records that
// carry a huge grid or long lists; the screen redraws every second, so one draw must stay well
// under 200 ms.
import { cleanup, render } from '@testing-library/react';
import { afterAll, bench, describe } from 'vitest';
import { startFakeBackend } from './support/fakeBackend';
import { SentinelLiveScreen } from '../src/sentinel/screen/SentinelLiveScreen';
import { readSentinelRecord, type SentinelRecord } from '../src/sentinel/record';

const backend = await startFakeBackend();
localStorage.setItem('orbeline.backend', backend.url);
localStorage.setItem('orbeline.auth-token', 'tok');
afterAll(() => backend.close());

const NOW = new Date().toISOString();
const TRADE = { level: 'scout', guardDrawdowns: true, autoTrade: true, invokeAutoMode: false, maxOrderUsd: 1000, watchOnly: false };
const BASE = { exchange: 'binance', state: 'watching', armedAt: NOW, cashMode: 'test', threadId: 'th-1', permissions: TRADE, drawdownShieldPct: 5, startEquityUsd: 1000, currentEquityUsd: 1000 };
const record = (extra: Record<string, unknown>) => readSentinelRecord({ ...BASE, ...extra }) as SentinelRecord;

const grid = (lines: number) => {
  // As JSON brings it: a flag for every line (of the first 200,000), one in 997 held.
  const cells = Array.from({ length: Math.min(lines, 200_000) }, (_, i) => i % 997 === 0);
  return { id: 'g1', kind: 'grid', symbol: 'BTC/USDT', status: 'running', createdAt: NOW, price: 150, cost: 100, grid: { lower: 100, upper: 200, lines, perLine: 5 }, cells };
};
const many = <T,>(make: (i: number) => T) => Array.from({ length: 2_000 }, (_, i) => make(i));

const CASES: Array<[string, SentinelRecord]> = [
  ['no bots or lists (the screen itself)', record({})],
  ['a grid of 200,000 lines', record({ bots: [grid(200_000)] })],
  ['a grid claiming 100,000,000 lines', record({ bots: [grid(1e8)] })],
  ['2,000 bots', record({ bots: many((i) => ({ id: `b${i}`, kind: 'dca', symbol: 'ETH/USDT', status: 'running', createdAt: NOW, cost: 10, dca: { amount: 10, every: { n: 1, unit: 'day' } } })) })],
  ['2,000 tick rules', record({ tickRules: many((i) => ({ id: `r${i}`, symbol: 'BTCUSDT', side: 'buy', movePct: 1 + (i % 5), windowSec: 60 })) })],
  ['2,000 holdings', record({ quickTrades: { positions: many((i) => ({ symbol: `C${i}/USDT`, entry: 10, qty: 1, stop: 9, openedAt: NOW })) } })],
  ['2,000 watched markets', record({ watching: many((i) => ({ symbol: `C${i}/USDT`, state: 'waiting', near: 0.5 })) })],
  ['2,000 schedules', record({ schedules: many((i) => ({ id: `s${i}`, what: `update ${i}`, everyMinutes: 15 })) })],
];

describe('the first draw of the Sentinel screen', () => {
  for (const [name, rec] of CASES) {
    bench(name, () => {
      render(<SentinelLiveScreen record={rec} />);
      cleanup();
    }, { time: 0, iterations: 10, warmupIterations: 2 });
  }
});

// What the screen costs every second while the record stays the same.
describe('a redraw of the Sentinel screen', () => {
  for (const [name, rec] of CASES) {
    let view: ReturnType<typeof render> | null = null;
    bench(name, () => {
      view!.rerender(<SentinelLiveScreen record={rec} />);
    }, {
      time: 0, iterations: 10, warmupIterations: 2,
      setup: () => { view = render(<SentinelLiveScreen record={rec} />); },
      teardown: () => { cleanup(); view = null; },
    });
  }
});
