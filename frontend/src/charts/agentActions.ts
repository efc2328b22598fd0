// The agent's chart actions: open a market on one or several timeframes, draw and clear its marks,
// replay history, show a rule's signals, and show a backtest's trades. Each request goes to the
// chart stores; a reported one waits until the chart shows the outcome and says what is on screen.
import { parseBacktestResult } from '../agent/toolResults';
import { registerUserReset } from '../core/userChange';
import { usePanels } from '../shell/layout/panels';
import { drawingsSymbolKey, placeAgentDrawings, useChartDrawings } from './drawings';
import { indicatorLabel, parseIndicator, parseIndicatorList } from './indicators/keys';
import { parseChartType } from './pane/settings';
import { backtestMarksOf, REPLAY_TIMEFRAMES, useBacktestMarks, useReplay } from './replay/store';
import { parseSignalSpec, ruleLabel } from './signals/signals';
import { useChartSignals, type SignalResult } from './signals/store';
import { useChartFocus, type ChartRequestParts } from './stage/focus';
import { useMarketStage } from './stage/marketStage';
import { readChartTime, utcMinutes } from './time';
import { isTimeframe, timeframeSeconds } from './timeframes';

export const CHART_APP_ACTIONS = ['set_chart', 'draw_on_chart', 'clear_chart_drawings', 'start_replay', 'show_signals'] as const;
export const MAX_APPLIED = 500;
export const chartActionTiming = { handledMs: 4000, symbolMs: 1500, panesMs: 1500, signalsMs: 6000 };

export interface ChartActionResult {
  applied: boolean;
  detail?: string;
  waitFor?: number;
  symbol?: string;
  timeframe?: string;
  panes?: number;
  signalsId?: number;
}

export interface ChartScreen {
  symbol: string;
  timeframe: string;
  exchange: string;
  charts: number;
  indicators: string[];
  chart_type: string;
  compare?: string[];
  signals?: unknown;
}

export interface ChartActionReport {
  applied: boolean;
  detail?: string;
  screen?: ChartScreen;
}

type Args = Record<string, unknown>;

const applied = new Set<string>();
// The call ids of the user's agent.
registerUserReset('applied', () => applied.clear());
/** True the first time a key is seen; the oldest key is dropped beyond 500. */
function firstTime(key: string): boolean {
  if (applied.has(key)) return false;
  applied.add(key);
  if (applied.size > MAX_APPLIED) applied.delete(applied.values().next().value as string);
  return true;
}

const NO_SYMBOL = 'no market was named and no chart is open';
const same = (a: string | undefined, b: string | undefined) => !!a && !!b && drawingsSymbolKey(a) === drawingsSymbolKey(b);

function symbolOf(args: Args): string | undefined {
  const given = typeof args.symbol === 'string' ? args.symbol.trim().toUpperCase() : '';
  return given || useChartFocus.getState().focus?.symbol || undefined;
}

function readTimeframe(value: unknown): string | null {
  if (typeof value !== 'string') return null;
  const t = value.trim();
  const lower = t.toLowerCase();
  if (t === '1M' || isTimeframe(t)) return t;
  return isTimeframe(lower) ? lower : null;
}

function textList(value: unknown, max: number): string[] {
  const items = Array.isArray(value) ? value : typeof value === 'string' ? value.split(',') : [];
  const out: string[] = [];
  for (const item of items) {
    if (typeof item !== 'string') continue;
    const s = item.trim().toUpperCase();
    if (s && !out.includes(s)) out.push(s);
    if (out.length >= max) break;
  }
  return out;
}

/** Opens the market panel and the market stage. */
export function showChart(): void {
  usePanels.getState().show('market');
  useMarketStage.getState().show();
}

/** Asks the workstation for a change; returns the request's sequence number. */
function ask(parts: ChartRequestParts): number {
  const focus = useChartFocus.getState();
  focus.ask(parts);
  return useChartFocus.getState().request!.at;
}

function pendingTimeframe(): string | undefined {
  const { request, handled, focus } = useChartFocus.getState();
  if (request && request.at > handled && request.timeframe) return request.timeframe;
  return focus?.timeframe;
}

/** A start given as seconds, milliseconds, digit text or a date; null unless past and after 2000. */
export function replayStartMs(value: unknown, nowMs = Date.now()): number | null {
  if (value === undefined || value === null || value === '') return null;
  const seconds = readChartTime(value);
  if (seconds === null) return null;
  const ms = seconds * 1000;
  return ms < nowMs && ms >= Date.UTC(2000, 0, 1) ? ms : null;
}

function drawOnChart(args: Args): ChartActionResult {
  const symbol = symbolOf(args);
  if (!symbol) return { applied: false, detail: NO_SYMBOL };
  const list = Array.isArray(args.drawings) ? args.drawings : [];
  const tf = pendingTimeframe();
  const placed = placeAgentDrawings(symbol, list, tf ? timeframeSeconds(tf) : undefined);
  if (placed === 0) return { applied: false, detail: 'none of the marks could be placed (check their type, prices and times)' };
  const focused = useChartFocus.getState().focus?.symbol;
  const waitFor = same(focused, symbol) ? undefined : ask({ symbol });
  showChart();
  return {
    applied: true,
    detail: placed < list.length ? `${placed} of ${list.length} marks placed; the others had missing or invalid prices or times` : `${placed} marks placed on ${symbol}`,
    ...(waitFor !== undefined ? { waitFor } : {}), symbol,
  };
}

function clearDrawings(args: Args): ChartActionResult {
  const symbol = symbolOf(args);
  if (!symbol) return { applied: false, detail: NO_SYMBOL };
  const removed = useChartDrawings.getState().clear(symbol, 'agent');
  const signals = useChartSignals.getState();
  const hid = !!signals.active && same(signals.active.symbol, symbol);
  if (hid) signals.hide();
  if (removed > 0) showChart();
  const detail = removed > 0 ? `${removed} of your marks removed from ${symbol}` : `there were none of your marks on ${symbol}`;
  return { applied: true, detail: hid ? `${detail}; the buy and sell signals were taken off` : detail, symbol };
}

function showSignals(args: Args): ChartActionResult {
  const symbol = symbolOf(args);
  if (!symbol) return { applied: false, detail: NO_SYMBOL };
  const spec = parseSignalSpec(args);
  if (!spec) return { applied: false, detail: 'rule must be one of ema_cross, sma_cross, macd_cross, rsi, supertrend, bollinger, or custom with signals [{time, side: buy|sell, price}]' };
  const signalsId = useChartSignals.getState().show({ symbol, spec, name: ruleLabel(spec) });
  const focus = useChartFocus.getState().focus;
  const tf = readTimeframe(args.timeframe);
  const marketDiffers = !focus || !same(focus.symbol, symbol);
  let waitFor: number | undefined;
  if (marketDiffers || (tf && tf !== focus?.timeframe)) {
    waitFor = ask({ ...(marketDiffers ? { symbol } : {}), ...(tf ? { timeframe: tf } : {}) });
  }
  showChart();
  const timeframe = tf ?? focus?.timeframe;
  return { applied: true, ...(waitFor !== undefined ? { waitFor } : {}), symbol, ...(timeframe ? { timeframe } : {}), signalsId };
}

function startReplay(args: Args): ChartActionResult {
  const fromMs = replayStartMs(args.from ?? args.start ?? args.date);
  if (fromMs === null) return { applied: false, detail: 'start_replay needs a past date in from' };
  const given = typeof args.symbol === 'string' ? args.symbol.trim().toUpperCase() : '';
  const focus = useChartFocus.getState().focus;
  const rawTf = typeof args.timeframe === 'string' && args.timeframe.trim() ? args.timeframe.trim() : null;
  const tf = rawTf === null ? null : (REPLAY_TIMEFRAMES as readonly string[]).includes(rawTf) ? rawTf : (REPLAY_TIMEFRAMES as readonly string[]).includes(rawTf.toLowerCase()) ? rawTf.toLowerCase() : '1h';
  const symbolDiffers = !!given && !same(given, focus?.symbol);
  let waitFor: number | undefined;
  if (symbolDiffers || tf) waitFor = ask({ ...(symbolDiffers ? { symbol: given } : {}), ...(tf ? { timeframe: tf } : {}) });
  const symbol = given || focus?.symbol;
  const replayTf = tf ?? focus?.timeframe;
  useReplay.getState().request({
    ...(symbol ? { symbol } : {}), ...(replayTf ? { tf: replayTf } : {}), fromMs,
    ...(typeof args.speed === 'number' ? { speed: args.speed } : {}),
  });
  showChart();
  return { applied: true, ...(waitFor !== undefined ? { waitFor } : {}), ...(symbol ? { symbol } : {}) };
}

function setChart(args: Args): ChartActionResult {
  const notes: string[] = [];
  const focus = useChartFocus.getState().focus;
  let single: string | null = null;
  if (args.timeframe !== undefined) {
    single = readTimeframe(args.timeframe);
    if (!single) notes.push(`timeframe "${String(args.timeframe)}" is not one the chart has`);
  }
  const given = typeof args.symbol === 'string' ? args.symbol.trim().toUpperCase() : '';
  const symbol = given && !same(given, focus?.symbol) ? given : undefined;
  const frames: string[] = [];
  for (const raw of Array.isArray(args.timeframes) ? args.timeframes : []) {
    const tf = readTimeframe(raw);
    if (tf && !frames.includes(tf) && frames.length < 4) frames.push(tf);
  }
  const layout = typeof args.layout === 'string' ? args.layout.trim().toLowerCase() : '';
  const wantsSingle = ['one', 'single', '1'].includes(layout) && frames.length < 2;
  const rawIndicators = Array.isArray(args.indicators) ? args.indicators : typeof args.indicators === 'string' ? args.indicators.split(',') : [];
  const indicators = parseIndicatorList(args.indicators ?? []);
  const unknown = rawIndicators.filter((i) => parseIndicator(i) === null).length;
  if (unknown > 0) notes.push(`${unknown} indicator(s) the chart cannot draw were left out`);
  const removeIndicators = parseIndicatorList(args.remove_indicators ?? [], true);
  let chartType: string | undefined;
  if (args.chart_type !== undefined) {
    const parsed = parseChartType(args.chart_type);
    if (parsed) chartType = parsed;
    else notes.push(`chart type "${String(args.chart_type)}" is not available`);
  }
  const compare = textList(args.compare, 8);
  const removeCompare = textList(args.remove_compare, 8);

  const timeframe = frames.length >= 2 ? undefined : single ?? frames[0];
  const parts: ChartRequestParts = {
    ...(symbol ? { symbol } : {}),
    ...(timeframe ? { timeframe } : {}),
    ...(frames.length >= 2 ? { timeframes: frames } : {}),
    ...(wantsSingle ? { single: true } : {}),
    ...(indicators.length ? { indicators } : {}),
    ...(removeIndicators.length ? { removeIndicators } : {}),
    ...(chartType ? { chartType } : {}),
    ...(compare.length ? { compare } : {}),
    ...(removeCompare.length ? { removeCompare } : {}),
  };
  const changes = Object.keys(parts).length > 0;
  if (!changes && notes.length) return { applied: false, detail: notes.join('; ') };
  const waitFor = changes ? ask(parts) : undefined;
  showChart();
  const shownTf = frames.length >= 2 ? frames[0] : timeframe;
  const shownSymbol = symbol ?? focus?.symbol;
  return {
    applied: true,
    ...(notes.length ? { detail: notes.join('; ') } : {}),
    ...(waitFor !== undefined ? { waitFor } : {}),
    ...(shownSymbol ? { symbol: shownSymbol } : {}),
    ...(shownTf ? { timeframe: shownTf } : {}),
    ...(frames.length >= 2 ? { panes: frames.length } : wantsSingle ? { panes: 1 } : {}),
  };
}

function apply(action: string, args: Args): ChartActionResult {
  switch (action) {
    case 'draw_on_chart': return drawOnChart(args);
    case 'clear_chart_drawings': return clearDrawings(args);
    case 'show_signals': return showSignals(args);
    case 'start_replay': return startReplay(args);
    case 'set_chart': return setChart(args);
    default: return { applied: false, detail: `${action} is not a chart action this app has` };
  }
}

/**
 * Applies a chart action once per call id; nothing when the call was applied before. A call without
 * an id cannot be told from another, so each one is applied.
 */
export function applyChartTool(action: string, args: Args, callId: string | null): ChartActionResult | undefined {
  if (callId !== null && callId !== '' && !firstTime(`${action}:${callId}`)) return undefined;
  return apply(action, args);
}

/** What the chart shows, or nothing when no chart is focused. */
export function chartScreen(): ChartScreen | undefined {
  const { focus, panes } = useChartFocus.getState();
  if (!focus) return undefined;
  return {
    symbol: focus.symbol, timeframe: focus.timeframe, exchange: focus.exchange, charts: panes,
    indicators: focus.indicators.map((k) => indicatorLabel(k)), chart_type: focus.chartType || 'candles',
    ...(focus.compare?.length ? { compare: [...focus.compare] } : {}),
  };
}

/** Resolves with the condition's value once it holds, or at the limit with its value then. */
function waitUntil<T>(store: { getState(): T; subscribe(l: (s: T) => void): () => void }, holds: (s: T) => boolean, ms: number): Promise<boolean> {
  if (holds(store.getState())) return Promise.resolve(true);
  return new Promise((resolve) => {
    const stop = store.subscribe((s) => {
      if (!holds(s)) return;
      done(true);
    });
    const timer = setTimeout(() => done(holds(store.getState())), ms);
    function done(value: boolean) {
      stop();
      clearTimeout(timer);
      resolve(value);
    }
  });
}

const utc = (seconds: number) => (utcMinutes(seconds) ?? 'unknown time').replace('T', ' ');

function signalsReport(result: SignalResult, rule: string, symbol: string): ChartActionReport {
  const s = result.stats;
  const detail = s.signals > 0
    ? `${s.signals} signals (${s.buys} buy, ${s.sells} sell) of ${rule} on ${symbol} ${result.tf}, over ${result.bars} bars, drawn on the chart`
    : `${rule} gave no signals on the ${result.bars} bars of ${symbol} ${result.tf}; nothing was drawn`;
  const signal = (x: { side: string; time: number; price: number }) => ({ side: x.side, time: utc(x.time), price: x.price });
  const screen = chartScreen();
  return {
    applied: true,
    detail,
    ...(screen ? {
      screen: {
        ...screen,
        signals: {
          rule, timeframe: result.tf, bars_read: result.bars, from: s.first_time === null ? null : utc(s.first_time),
          total: s.signals, buys: s.buys, sells: s.sells, latest: s.last ? signal(s.last) : null, recent: result.recent.map(signal),
          if_bought_at_each_buy_and_sold_at_the_next_sell: s.round_trips === 0 ? null : {
            round_trips: s.round_trips, won: s.wins, win_rate_pct: s.win_rate_pct, average_return_pct: s.average_return_pct,
            best_return_pct: s.best_return_pct, worst_return_pct: s.worst_return_pct, note: 'before fees and slippage',
          },
        },
      },
    } : {}),
  };
}

const withScreen = (report: ChartActionReport): ChartActionReport => {
  const screen = chartScreen();
  return screen ? { ...report, screen } : report;
};

/** Applies a chart action and reports, once the chart shows it, what happened and what is on screen. */
export async function applyChartToolReported(action: string, args: Args, callId: string | null): Promise<ChartActionReport> {
  const result = applyChartTool(action, args, callId);
  if (!result) return withScreen({ applied: true, detail: 'this call was already applied' });
  if (!result.applied) return withScreen({ applied: false, ...(result.detail ? { detail: result.detail } : {}) });
  if (result.waitFor !== undefined) {
    const at = result.waitFor;
    if (!(await waitUntil(useChartFocus, (s) => s.handled >= at, chartActionTiming.handledMs))) {
      return withScreen({ applied: false, detail: 'the chart did not come up on screen' });
    }
  }
  if (result.symbol) {
    const symbol = result.symbol;
    if (!(await waitUntil(useChartFocus, (s) => same(s.focus?.symbol, symbol), chartActionTiming.symbolMs))) {
      return withScreen({ applied: false, detail: `the chart could not switch to ${symbol}` });
    }
  }
  if (result.panes !== undefined || result.timeframe) {
    await waitUntil(useChartFocus, (s) => (result.panes === undefined || s.panes === result.panes) && (!result.timeframe || s.focus?.timeframe === result.timeframe), chartActionTiming.panesMs);
  }
  if (action === 'show_signals' && result.signalsId !== undefined) {
    const id = result.signalsId;
    const ok = (s: { result: SignalResult | null }) => s.result?.id === id && (!result.timeframe || s.result.tf === result.timeframe);
    await waitUntil(useChartSignals, ok, chartActionTiming.signalsMs);
    const found = useChartSignals.getState().result;
    if (!found || !ok({ result: found })) return withScreen({ applied: false, detail: 'the chart had no candles to read the signals from' });
    return signalsReport(found, useChartSignals.getState().active?.name ?? 'the rule', result.symbol ?? found.symbol);
  }
  return withScreen({ applied: true, ...(result.detail ? { detail: result.detail } : {}) });
}

import { wantsChartForAnalysis } from './chartActions';

/** Opens the chart on the market the agent is analysing, unless the user has the stage in hand. */
export function autoShowChartForAnalysis(tool: string, server: string, args: Args, callId: string): void {
  if (!wantsChartForAnalysis(tool, server, args)) return;
  const stage = useMarketStage.getState();
  if (stage.dismissed || stage.agentTouched || (stage.open && stage.by === 'user')) return;
  const timeframe = args.timeframe ?? args.interval;
  applyChartTool('set_chart', { symbol: args.symbol, ...(timeframe !== undefined ? { timeframe } : {}) }, `auto:${callId}`);
}


/** Shows a backtest's trades on the chart once per call. */
export function showBacktestTrades(backtest: unknown, callId: string): void {
  const result = parseBacktestResult(backtest);
  if (!result || !result.tradeRows.length || !firstTime(`backtest:${callId}`)) return;
  const marks = backtestMarksOf(result);
  if (!marks) return;
  const timeframe = marks.timeframe;
  useBacktestMarks.getState().show(marks);
  const first = result.symbols[0];
  const focus = useChartFocus.getState().focus;
  const parts: ChartRequestParts = {
    ...(first && !same(first, focus?.symbol) ? { symbol: first.toUpperCase() } : {}),
    ...(isTimeframe(timeframe) ? { timeframe } : {}),
  };
  if (Object.keys(parts).length) ask(parts);
  showChart();
}
