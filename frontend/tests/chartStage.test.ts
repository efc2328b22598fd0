// The chart focus store's request merging, the market stage across agent turns, and the chart-context text.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { mergeRequest, useChartFocus, type ChartRequestParts } from '../src/charts/stage/focus';
import { useMarketStage } from '../src/charts/stage/marketStage';
import { chartContextSlots, chartContextText, registerChartContextReader } from '../src/charts/stage/context';
import { loadPaneSettings } from '../src/charts/pane/settings';
import { primeFirstPane } from '../src/charts/stage/prime';
import { askAgentAboutCharts } from '../src/charts/stage/askAgent';
import { sentinelStageLink } from '../src/charts/stage/MarketStageHost';
import { stageMarket } from '../src/charts/stage/MarketStageView';
import { usePromptPrefill } from '../src/chat/pendingPrompt';
import { usePanels } from '../src/shell/layout/panels';

beforeEach(() => {
  localStorage.clear();
  useChartFocus.setState(useChartFocus.getInitialState(), true);
  useMarketStage.setState(useMarketStage.getInitialState(), true);
  chartContextSlots.replayText = null;
  chartContextSlots.drawings = null;
});

describe('merging chart requests', () => {
  const merged = (...asks: ChartRequestParts[]) => {
    let request = null as ReturnType<typeof mergeRequest> | null;
    for (const ask of asks) request = mergeRequest(request, ask, 1000, request?.at ?? 0);
    const { at: _at, ...rest } = request!;
    return rest;
  };

  it.each([
    ['adding then removing RSI leaves only the removal', [{ indicators: ['rsi:14:close'] }, { removeIndicators: ['rsi'] }], { removeIndicators: ['rsi'] }],
    ['removing then adding RSI leaves only the addition', [{ removeIndicators: ['rsi'] }, { indicators: ['rsi:14:close'] }], { indicators: ['rsi:14:close'] }],
    ['a timeframe after timeframes drops them', [{ timeframes: ['1d', '4h'] }, { timeframe: '1h' }], { timeframe: '1h' }],
    ['single after timeframes drops them', [{ timeframes: ['1d', '4h'] }, { single: true }], { single: true }],
    ['timeframes clear single', [{ single: true }, { timeframes: ['1d', '4h'] }], { timeframes: ['1d', '4h'] }],
    ['other parts keep pending timeframes', [{ timeframes: ['1d', '4h'] }, { chartType: 'line' }], { timeframes: ['1d', '4h'], chartType: 'line' }],
    ['symbol and chart type are the newest', [{ symbol: 'BTC/USDT', chartType: 'line' }, { symbol: 'ETH/USDT' }], { symbol: 'ETH/USDT', chartType: 'line' }],
    ['compare adds in upper case without duplicates, at most five', [{ compare: ['eth/usdt', 'SOL/USDT'] }, { compare: ['ETHUSDT', 'a', 'b', 'c', 'd'] }],
      { compare: ['ETH/USDT', 'SOL/USDT', 'A', 'B', 'C'] }],
    ['a removal after an add takes it out and is kept', [{ compare: ['ETH/USDT'] }, { removeCompare: ['eth/usdt'] }], { removeCompare: ['eth/usdt'] }],
    ['an add cancels a pending removal', [{ removeCompare: ['ETH/USDT'] }, { compare: ['eth/usdt'] }], { compare: ['ETH/USDT'] }],
  ] as const)('%s', (_name, asks, expected) => {
    expect(merged(...(asks as readonly ChartRequestParts[]))).toEqual(expected);
  });

  it('merges only with a request no pane has handled, and its at always rises', () => {
    const focus = useChartFocus.getState();
    focus.ask({ indicators: ['rsi:14:close'] });
    const first = useChartFocus.getState().request!;
    focus.ask({ indicators: ['macd:12,26,9:close'] });
    const second = useChartFocus.getState().request!;
    expect(second.indicators).toEqual(['rsi:14:close', 'macd:12,26,9:close']);
    expect(second.at).toBeGreaterThan(first.at);
    focus.markHandled(second.at);
    focus.markHandled(first.at);
    expect(useChartFocus.getState().handled).toBe(second.at);
    focus.ask({ timeframe: '4h' });
    expect(useChartFocus.getState().request).toMatchObject({ timeframe: '4h' });
    expect(useChartFocus.getState().request!.indicators).toBeUndefined();
  });

  it('reports a focus only when something differs', () => {
    const focus = { symbol: 'BTC/USDT', timeframe: '1h', exchange: 'binance', indicators: ['volume:0'], chartType: 'candles' };
    useChartFocus.getState().report(focus);
    const stored = useChartFocus.getState().focus;
    useChartFocus.getState().report({ ...focus, indicators: ['volume:0'] });
    expect(useChartFocus.getState().focus).toBe(stored);
    useChartFocus.getState().report({ ...focus, timeframe: '4h' });
    expect(useChartFocus.getState().focus?.timeframe).toBe('4h');
  });
});

describe('the market stage across turns', () => {
  const stage = () => useMarketStage.getState();

  it('opens for the agent on the request, stays shut after the user minimised it, and opens again next turn', () => {
    useChartFocus.getState().ask({ symbol: 'ETH/USDT', timeframe: '4h', indicators: ['rsi:14:close'] });
    stage().show();
    expect(stage()).toMatchObject({ open: true, full: false, by: 'agent', prime: true, agentTouched: true, activity: 1, opened: 1 });
    // The view, as it mounts, writes the request into the first pane and opens on its symbol.
    expect(primeFirstPane()).toBe('ETH/USDT');
    expect(loadPaneSettings('ws-0', '1h', false)).toMatchObject({ tf: '4h', indicators: ['volume:0', 'rsi:14:close'] });
    stage().show();
    expect(stage()).toMatchObject({ activity: 2, opened: 1 });
    stage().minimise();
    expect(stage()).toMatchObject({ open: false, dismissed: true });
    stage().show();
    expect(stage().open).toBe(false);
    stage().newTurn();
    expect(stage()).toMatchObject({ dismissed: false, agentTouched: false });
    stage().show();
    expect(stage()).toMatchObject({ open: true, opened: 2 });
  });

  it('settles only an unpinned stage of the agent; a claim makes it the user\'s', () => {
    stage().show();
    stage().togglePin();
    stage().settle();
    expect(stage().open).toBe(true);
    stage().togglePin();
    stage().claim();
    expect(stage().by).toBe('user');
    stage().settle();
    expect(stage().open).toBe(true);
    stage().minimise();
    stage().openByUser('SOL/USDT');
    expect(stage()).toMatchObject({ open: true, by: 'user', dismissed: false, startSymbol: 'SOL/USDT' });
    stage().setFull(true);
    expect(stage().full).toBe(true);
    stage().minimise();
    stage().setFull(true);
    expect(stage().full).toBe(false);
  });

  it('refuses to hide the last visible panel', () => {
    localStorage.clear();
    usePanels.setState({ visible: { agent: true, account: false, market: false } });
    usePanels.getState().toggle('agent');
    expect(usePanels.getState().visible.agent).toBe(true);
  });
});

describe('the auto-close timer', () => {
  afterEach(() => vi.useRealTimers());

  it('settles an agent-opened stage 15 s after the last activity', async () => {
    vi.useFakeTimers();
    const { autoCloseTimer } = await import('../src/charts/stage/autoClose');
    useMarketStage.getState().show();
    const stop = autoCloseTimer(() => true);
    vi.advanceTimersByTime(10_000);
    useMarketStage.getState().show();
    vi.advanceTimersByTime(10_000);
    expect(useMarketStage.getState().open).toBe(true);
    vi.advanceTimersByTime(5_001);
    expect(useMarketStage.getState().open).toBe(false);
    stop();
  });

  it('waits while the condition (a turn running, the pointer over it) holds', async () => {
    vi.useFakeTimers();
    const { autoCloseTimer } = await import('../src/charts/stage/autoClose');
    useMarketStage.getState().show();
    let idle = false;
    const stop = autoCloseTimer(() => idle);
    vi.advanceTimersByTime(60_000);
    expect(useMarketStage.getState().open).toBe(true);
    idle = true;
    useMarketStage.getState().show();
    vi.advanceTimersByTime(15_001);
    expect(useMarketStage.getState().open).toBe(false);
    stop();
  });
});

describe('the chart-context text', () => {
  const focus = { symbol: 'BTC/USDT', timeframe: '1h', exchange: 'binance', indicators: ['rsi:14:close', 'ema:50:close'], chartType: 'heikin_ashi', compare: ['ETH/USDT'] };

  it('is empty with no chart focused', () => {
    registerChartContextReader({}, () => ({ last: 1, view: null, readings: [] }));
    expect(chartContextText()).toBe('');
  });

  it('describes the focused chart, its view, readings and drawings', () => {
    useChartFocus.getState().report(focus);
    const owner = {};
    const unregister = registerChartContextReader(owner, () => ({
      last: 65432.1, view: { from: 1_714_000_000, to: 1_714_003_600, high: 66000, low: 64000.5, bars: 2 }, readings: ['RSI 14 = 55.2', 'EMA 50 = 65000.0000'],
    }));
    expect(chartContextText()).toBe(
      'Chart on screen: BTC/USDT 1h on binance. Last price 65432.10. In view: 2 bars from 2024-04-24T23:06Z to 2024-04-25T00:06Z, high 66000.00, low 64000.50. '
      + 'Indicators on it: RSI 14, EMA 50. Drawn as Heikin Ashi. Compared with ETH/USDT on a percent scale. Readings now: RSI 14 = 55.2; EMA 50 = 65000.0000. No drawings on it.',
    );
    chartContextSlots.drawings = () => [
      { kind: 'horizontal_line', points: [{ price: 65000, time: 0 }], byAgent: true },
      { kind: 'trend_line', points: [{ price: 1.5, time: 1_714_000_000 }, { price: 2, time: 1_714_003_600 }], text: 'breakout', byAgent: false },
    ];
    expect(chartContextText()).toContain('Drawings on it (2): horizontal_line at 65000.00 (yours); trend_line 1.5000@2024-04-24T23:06Z -> 2.0000@2024-04-25T00:06Z "breakout" (user\'s).');
    unregister();
  });

  it('puts the replay text in place of the live view and readings', () => {
    useChartFocus.getState().report({ ...focus, chartType: 'candles', compare: [] });
    registerChartContextReader({}, () => ({ last: 10, view: null, readings: ['RSI 14 = 50.0'] }));
    chartContextSlots.replayText = (indicators) => `Replay at bar 40 with ${indicators.length} indicators.`;
    expect(chartContextText()).toBe(
      'Chart on screen: BTC/USDT 1h on binance. Replay at bar 40 with 2 indicators. Indicators on it: RSI 14, EMA 50. No drawings on it.',
    );
  });

  it('never throws on times no date can hold, and keeps the replay\'s request not to reveal the future', () => {
    useChartFocus.getState().report({ ...focus, chartType: 'candles', compare: [] });
    registerChartContextReader({}, () => ({ last: 10, view: { from: 1e308, to: Infinity, high: 2, low: 1, bars: 3 }, readings: [] }));
    chartContextSlots.replayText = null;
    chartContextSlots.drawings = () => [{ kind: 'trend_line', points: [{ price: 1, time: 1e308 }, { price: 2, time: -1e308 }], byAgent: true }];
    expect(() => chartContextText()).not.toThrow();
    expect(chartContextText()).toContain('Last price 10.0000.');
    expect(chartContextText()).toContain('Drawings on it (1): trend_line 1.0000@unknown time -> 2.0000@unknown time (yours).');
    chartContextSlots.replayText = () => 'BAR REPLAY running. Talk only about candles up to the replay time.';
    chartContextSlots.drawings = () => {
      throw new Error('unreadable drawing');
    };
    expect(chartContextText()).toContain('Talk only about candles up to the replay time.');
    chartContextSlots.drawings = null;
  });

  it('keeps a newer reader when an older pane unregisters', () => {
    useChartFocus.getState().report(focus);
    const stopOld = registerChartContextReader({}, () => ({ last: 1, view: null, readings: [] }));
    registerChartContextReader({}, () => ({ last: 2, view: null, readings: [] }));
    stopOld();
    expect(chartContextText()).toContain('Last price 2.0000.');
  });
});

describe('the stage\'s links to the chat and the Sentinel', () => {
  it('"Ask the agent" puts the question and the chart\'s picture in the composer\'s prefill, unsent', async () => {
    const canvas = { toBlob: (done: (b: Blob | null) => void) => done(new Blob(['jpeg'], { type: 'image/jpeg' })) } as unknown as HTMLCanvasElement;
    expect(await askAgentAboutCharts(() => canvas, ['BTC/USDT', 'BTC/USDT'])).toBe(true);
    const prefill = usePromptPrefill.getState();
    expect(prefill.pending).toBe('Here is my chart of BTC/USDT. What do you see, and what should I watch for?');
    expect(prefill.pendingImage).toMatchObject({ name: expect.stringMatching(/^chart-BTCUSDT-\d{12}\.jpg$/), dataUrl: expect.stringMatching(/^data:image\/jpeg/) });
    usePromptPrefill.setState({ pending: null, pendingImage: null });
  });

  it('opens for the Sentinel\'s "Chart" on its account as the user\'s own, and steps aside for its screen', () => {
    useMarketStage.getState().publishMarket({ symbol: 'SOL/USDT', exchange: 'okx' });
    sentinelStageLink.openByUser('OKX', 'a7');
    expect(useMarketStage.getState()).toMatchObject({ open: true, by: 'user', own: { symbol: 'SOL/USDT', exchange: 'OKX', accountId: 'a7' } });
    sentinelStageLink.minimise();
    expect(useMarketStage.getState().open).toBe(false);
    sentinelStageLink.openByUser('kraken');
    expect(stageMarket(useMarketStage.getState().market, useMarketStage.getState().own, null, { exchange: 'okx', accountId: '', paper: true, focused: null }))
      .toMatchObject({ exchange: 'kraken', symbol: 'BTC/USD' });
  });
});
