// Charts drawn outside the chart panes (the replay chart, the chat's candle card) format their axes
// in the app's language: a web view started without a locale reports the language "C", for which no
// date can be formatted, and a chart left to that default draws nothing at all.
import { act, cleanup, render } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { Candle } from '../src/core/bridge/types';

const made = vi.hoisted(() => ({ options: [] as Array<Record<string, unknown>>, applied: [] as Array<Record<string, unknown>> }));

// A chart that only records its options; every other call answers with another such stand-in.
vi.mock('lightweight-charts', async (original) => {
  const real = await original<typeof import('lightweight-charts')>();
  const stub: unknown = new Proxy(function stand() {}, {
    get: (_t, key) => (key === 'then' ? undefined : key === 'length' ? 0 : key === Symbol.toPrimitive ? () => 0 : key === Symbol.iterator ? [][Symbol.iterator] : stub),
    apply: () => stub,
  });
  const chart = new Proxy({}, {
    get: (_t, key) => (key === 'applyOptions' ? (o: Record<string, unknown>) => void made.applied.push(o) : key === 'then' ? undefined : stub),
  });
  return {
    ...real,
    createChart: (_el: HTMLElement, options: Record<string, unknown>) => {
      made.options.push(options);
      return chart;
    },
    createSeriesMarkers: () => stub,
  };
});
vi.mock('../src/charts/drawings/DrawingLayer', () => ({ DrawingLayer: () => null }));
vi.mock('../src/chat/cards/nearView', () => ({ useNearView: () => true }));
vi.mock('../src/chat/cards/candleAccount', async (original) => ({
  ...(await original<typeof import('../src/chat/cards/candleAccount')>()),
  loadCardAccount: () => new Promise(() => undefined),
}));

const { ReplayChart } = await import('../src/charts/replay/ReplayView');
const { CandleCard } = await import('../src/chat/cards/CandleCard');
const { replayState } = await import('../src/charts/replay/store');
const { chartColors } = await import('../src/charts/pane/theme');
const { useI18n } = await import('../src/core/i18n/store');

const H = 3600;
const T0 = Date.UTC(2026, 10, 1) / 1000;
const candles: Candle[] = Array.from({ length: 30 }, (_, i) => ({ time: T0 + i * H, open: 100 + i, high: 102 + i, low: 99 + i, close: 101 + i, volume: 5 }));

/** The locale the library formats with: its option, else the browser's language. */
function locale(options: Record<string, unknown>): string {
  const own = (options.localization as { locale?: string } | undefined)?.locale;
  return own ?? navigator.language;
}

const DRAWN: Array<[string, () => void]> = [
  ['the replay chart', () => {
    const session = { paneId: 'p', exchange: 'binance', symbol: 'BTC/USDT', tf: '4h', fromMs: (T0 + 20 * H) * 1000, reached: true, state: replayState(candles, T0 + 20 * H), playing: false, speed: 10 };
    render(<ReplayChart session={session} indicators={['volume:0']} colors={chartColors('dark')} precision={2} />);
  }],
  ['the chat candle card', () => {
    render(<CandleCard symbol="BTC/USDT" tf="1h" data={candles.map((c) => ({ timestamp_ms: c.time * 1000, open: c.open, high: c.high, low: c.low, close: c.close }))} />);
  }],
];

describe('charts in a web view whose language is "C"', () => {
  beforeEach(() => {
    made.options.length = 0;
    made.applied.length = 0;
    vi.spyOn(navigator, 'language', 'get').mockReturnValue('C');
  });
  afterEach(() => {
    cleanup();
    vi.restoreAllMocks();
  });

  it.each(DRAWN)('%s formats in the app language from its first frame', (_name, draw) => {
    draw();
    expect(made.options).toHaveLength(1);
    expect(() => new Date(T0 * 1000).toLocaleString(locale(made.options[0]!))).not.toThrow();
    expect(locale(made.options[0]!)).toBe('en-US');
  });

  it.each(DRAWN)('%s follows a change of language', async (_name, draw) => {
    draw();
    const last = () => made.applied.map((o) => (o.localization as { locale?: string } | undefined)?.locale).at(-1);
    act(() => useI18n.getState().setLanguage('de'));
    await vi.waitFor(() => expect(last()).toBe('de-DE'));
    act(() => useI18n.getState().setLanguage('en'));
    await vi.waitFor(() => expect(last()).toBe('en-US'));
  });
});
