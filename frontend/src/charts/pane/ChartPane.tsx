// One price chart: a symbol on a venue and timeframe with its indicators, chart type, compared
// symbols, live last bar, bar countdown, session bands, order lines and signal markers.
import {
  AreaSeries, BarSeries, CandlestickSeries, ColorType, CrosshairMode, LineSeries, PriceScaleMode, createChart, createSeriesMarkers,
  type IChartApi, type IPriceLine, type ISeriesApi, type ISeriesMarkersPluginApi, type MouseEventParams,
  type SeriesMarker, type SeriesType, type Time,
} from 'lightweight-charts';
import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import type { Candle } from '../../core/bridge/types';
import { useOverflowLevel } from '../../core/headerLevel';
import { currentLocale, useI18n } from '../../core/i18n/store';
import { priceKey } from '../../core/prices';
import { subscribeLivePrice } from '../../core/prices/hooks';
import { everyTick } from '../../core/restingBeat';
import { useTheme } from '../../core/theme';
import { loadCandles, supportsSeconds, type CandleRequest, type CandleResult } from '../candles';
import { createSeriesBag, syncIndicatorSeries, type IndicatorSeriesBag } from '../indicators/series';
import { addIndicator, parseIndicatorKey, parseIndicatorList, removeIndicators } from '../indicators/keys';
import { withIndicator } from '../indicators/compute';
import { indicatorReadings } from '../indicators/readings';
import '../drawings';
import { DrawingLayer } from '../drawings/DrawingLayer';
import { drawingsSymbolKey } from '../drawings/model';
import '../replay/context';
import { useBacktestMarkers } from '../replay/marks';
import { useReplay } from '../replay/store';
import { ReplayButton, ReplayChart, ReplayNotice } from '../replay/ReplayView';
import { SignalsPill } from '../signals/SignalsPill';
import { useSignalMarkers, type ChartMarker } from '../signals/useSignalMarkers';
import { addCompare, removeCompare, useChartFocus } from '../stage/focus';
import { registerChartContextReader } from '../stage/context';
import { axisPrice, axisPriceFormat } from '../priceAxis';
import { formatCountdown, isTimeframe, secondsToBarClose, timeframeSeconds } from '../timeframes';
import { correctedNow, startClockOffset } from './clock';
import { COMPARE_COLORS, heikinAshi, paneTimeframe, seriesPrecision } from './data';
import { createPaneFeed, type FeedChange, type FeedState, type PaneFeed } from './feed';
import { followLivePrice } from './livePace';
import { IndicatorMenu } from './IndicatorMenu';
import { LiveLegend } from './Legend';
import { ChartTypeMenu, CompareMenu, SavedImageNotice, SnapshotMenu } from './PaneMenus';
import { priceLinesFor, type ConditionalOrderLike, type OpenOrderLike, type PositionLike } from './priceLines';
import { SessionStatus } from './SessionStatus';
import { createSessionsPrimitive, type SessionsPrimitive } from './sessionsPrimitive';
import { createCountdownPrimitive, type CountdownPrimitive } from './countdownPrimitive';
import { loadPaneSettings, parseChartType, savePaneSettings, type ChartType, type PaneSettings } from './settings';
import { canShareFiles, composeSnapshot, copyImage, preloadLogo, saveImage, shareImage, snapshotFileName, type SavedImage, type SnapshotInfo } from './snapshot';
import { SymbolSearch } from './SymbolSearch';
import { chartColors, withAlpha, type ChartColors } from './theme';
import { TimeframePicker } from './TimeframePicker';

export interface PanePreset {
  at: number;
  tf?: string;
  add?: string[];
  remove?: string[];
}

/** What a pane hands the workstation for the layout picture. */
export interface PaneSnapshotSource {
  picture(footer: boolean): HTMLCanvasElement | null;
  element(): HTMLElement | null;
  symbol: string;
}

export interface PaneOverlayApi {
  chart: IChartApi;
  series: ISeriesApi<SeriesType>;
  candles: readonly Candle[];
}

export interface ChartPaneProps {
  paneId: string;
  venue: string;
  venueLabel?: string;
  symbol: string;
  onSymbolChange?: (symbol: string) => void;
  suggestions?: readonly string[];
  defaultTf?: string;
  compact?: boolean;
  testnet?: boolean;
  accountId?: string;
  openOrders?: readonly OpenOrderLike[];
  conditionalOrders?: readonly ConditionalOrderLike[];
  positions?: readonly PositionLike[];
  active?: boolean;
  readOnly?: boolean;
  preset?: PanePreset | null;
  onRegister?: (paneId: string, source: PaneSnapshotSource | null) => void;
  /** Markers of other overlays (fills, replay, backtest), merged with the signal markers. */
  markers?: readonly ChartMarker[];
  /** A layer over the chart for drawings and their tools. */
  overlay?: (api: PaneOverlayApi) => ReactNode;
  loader?: (request: CandleRequest) => Promise<CandleResult>;
}

interface ChartParts {
  chart: IChartApi;
  main: ISeriesApi<'Candlestick'>;
  display: ISeriesApi<SeriesType> | null;
  displayType: ChartType;
  tracker: ISeriesApi<'Line'> | null;
  markers: ISeriesMarkersPluginApi<Time>;
  sessions: SessionsPrimitive;
  countdown: CountdownPrimitive;
  bag: IndicatorSeriesBag;
  compare: Map<string, ISeriesApi<'Line'>>;
  lines: IPriceLine[];
}

const VISIBLE_BARS = 140;
const VISIBLE_BARS_COMPACT = 90;
const SPACE_BARS = 6;
// The legend's bars while the pane has none to show.
const NO_BARS = { current: [] as readonly Candle[] };
const COMPARE_RELOAD_MS = 60_000;

const asBars = (candles: readonly Candle[]) => candles.map((c) => ({ time: c.time as Time, open: c.open, high: c.high, low: c.low, close: c.close }));
const closes = (candles: readonly Candle[]) => candles.map((c) => ({ time: c.time as Time, value: c.close }));

/** Markers in time order, as the chart needs them. */
export function mergeMarkers(...lists: ReadonlyArray<readonly ChartMarker[] | undefined>): ChartMarker[] {
  return lists.flatMap((l) => l ?? []).sort((a, b) => a.time - b.time);
}

/** Sets the last bar's value of every indicator series; false when a full sync is needed. */
export function updateIndicatorTail(bag: IndicatorSeriesBag, candles: readonly Candle[], keys: readonly string[], barSeconds: number, dark: boolean): boolean {
  const last = candles[candles.length - 1];
  if (!last) return false;
  for (const key of keys) {
    const spec = parseIndicatorKey(key);
    if (!spec) continue;
    if (spec.kind === 'vprofile') {
      if (!bag.profile) return false;
      bag.profile.primitive.update(candles, spec.values[0]!, spec.values[1]!, dark);
      continue;
    }
    // The last values are handed to the chart at once, so the plots may be lent arrays.
    const whole = withIndicator(key, candles, barSeconds, ({ plots }) => {
      for (const plot of plots) {
        const series = bag.series.get(`${key}|${plot.id}`);
        // Plots that run past the last bar (shifted lines) are set whole.
        if (!series || plot.values.length !== candles.length) return false;
        const value = plot.values[candles.length - 1];
        const time = last.time as Time;
        if (value === undefined || !Number.isFinite(value)) continue;
        const color = plot.colors?.[candles.length - 1];
        series.update((color ? { time, value, color } : { time, value }) as never);
      }
      return true;
    });
    if (!whole) return false;
  }
  return true;
}

function displayData(type: ChartType, candles: readonly Candle[]) {
  if (type === 'heikin_ashi') return asBars(heikinAshi(candles));
  if (type === 'bars') return asBars(candles);
  return closes(candles);
}

function priceFormat(precision: number) {
  return axisPriceFormat(precision);
}

function createDisplay(chart: IChartApi, type: ChartType, colors: ChartColors, precision: number): ISeriesApi<SeriesType> | null {
  const common = { priceLineVisible: false, lastValueVisible: false, priceFormat: priceFormat(precision) };
  switch (type) {
    case 'heikin_ashi':
      return chart.addSeries(CandlestickSeries, {
        ...common, upColor: colors.positive, downColor: colors.negative, borderUpColor: colors.positive, borderDownColor: colors.negative,
        wickUpColor: colors.positive, wickDownColor: colors.negative,
      });
    case 'bars':
      return chart.addSeries(BarSeries, { ...common, upColor: colors.positive, downColor: colors.negative, thinBars: false });
    case 'line':
      return chart.addSeries(LineSeries, { ...common, color: colors.accent, lineWidth: 2 });
    case 'area':
      return chart.addSeries(AreaSeries, { ...common, lineColor: colors.accent, lineWidth: 2, topColor: withAlpha(colors.accent, 0.28), bottomColor: withAlpha(colors.accent, 0.02) });
    default:
      return null;
  }
}

function mainStyle(type: ChartType, colors: ChartColors) {
  if (type === 'candles') {
    return {
      upColor: colors.positive, downColor: colors.negative, borderVisible: true, wickVisible: true, borderUpColor: colors.positive,
      borderDownColor: colors.negative, wickUpColor: colors.positive, wickDownColor: colors.negative, lastValueVisible: true, priceLineVisible: true,
    };
  }
  return { upColor: 'transparent', downColor: 'transparent', borderVisible: false, wickVisible: false, lastValueVisible: false, priceLineVisible: false };
}

/** The steps a pane header takes while its line is too narrow: fewer quick timeframes, then none, then two lines. */
const HEADER_SQUEEZE = { fewer: 1, none: 2, wrap: 3 } as const;

export function ChartPane(props: ChartPaneProps) {
  const {
    paneId, venue, symbol, compact = false, readOnly = false, active = true, testnet, accountId, onSymbolChange, onRegister,
  } = props;
  const defaultTf = props.defaultTf ?? '1h';
  const loader = props.loader ?? loadCandles;
  const t = useI18n((s) => s.t);
  const language = useI18n((s) => s.language);
  const theme = useTheme((s) => s.theme);
  const colors = useMemo(() => chartColors(theme), [theme]);

  const [settings, setSettings] = useState<PaneSettings>(() => loadPaneSettings(paneId, defaultTf, compact));
  const update = useCallback((patch: Partial<PaneSettings>) => {
    setSettings((s) => {
      const next = { ...s, ...patch };
      savePaneSettings(paneId, next);
      return next;
    });
  }, [paneId]);
  const seconds = supportsSeconds(venue);
  const tf = paneTimeframe(settings.tf, seconds);
  useEffect(() => {
    if (tf !== settings.tf) update({ tf });
  }, [tf, settings.tf, update]);

  const box = useRef<HTMLDivElement>(null);
  const parts = useRef<ChartParts | null>(null);
  const feed = useRef<PaneFeed | null>(null);
  const [feedState, setFeedState] = useState<FeedState | null>(null);
  const candlesRef = useRef<Candle[]>([]);
  const precisionRef = useRef(2);
  const [hover, setHover] = useState<number | null>(null);
  const [ready, setReady] = useState(false);
  const [toolbarSlot, setToolbarSlot] = useState<HTMLDivElement | null>(null);
  const settingsRef = useRef(settings);
  settingsRef.current = settings;
  const syncFrame = useRef<number | null>(null);

  // Indicator series follow the candles, the keys and the theme; live ticks coalesce to a frame.
  const syncIndicators = useCallback(() => {
    const p = parts.current;
    if (!p) return;
    syncIndicatorSeries(p.chart, candlesRef.current, settingsRef.current.indicators, p.bag, { barSeconds: timeframeSeconds(tf), mainSeries: p.main, dark: theme === 'dark' });
  }, [tf, theme]);
  // A live tick only moves the last bar: its indicator values go in with `update`, which costs far
  // less than setting every series again; anything else (or a series not made yet) syncs in full.
  const tailOnly = useRef(true);
  const scheduleSync = useCallback((tail = false) => {
    if (!tail) tailOnly.current = false;
    if (syncFrame.current !== null) return;
    syncFrame.current = requestAnimationFrame(() => {
      syncFrame.current = null;
      const p = parts.current;
      const onlyTail = tailOnly.current;
      tailOnly.current = true;
      if (!(onlyTail && p && updateIndicatorTail(p.bag, candlesRef.current, settingsRef.current.indicators, timeframeSeconds(tf), theme === 'dark'))) syncIndicators();
    });
  }, [syncIndicators, tf, theme]);

  const applyPrecision = useCallback((candles: readonly Candle[]) => {
    const p = parts.current;
    const precision = seriesPrecision(candles);
    if (!p || precision === precisionRef.current) return;
    precisionRef.current = precision;
    p.main.applyOptions({ priceFormat: priceFormat(precision) });
    p.display?.applyOptions({ priceFormat: priceFormat(precision) });
    p.tracker?.applyOptions({ priceFormat: priceFormat(precision) });
  }, []);

  const updateTracker = useCallback((candles: readonly Candle[]) => {
    const p = parts.current;
    const last = candles[candles.length - 1];
    if (!p?.tracker || !last) return;
    p.tracker.applyOptions({ priceLineColor: last.close >= last.open ? colors.positive : colors.negative });
  }, [colors]);

  const setAll = useCallback((candles: readonly Candle[]) => {
    const p = parts.current;
    if (!p) return;
    p.main.setData(asBars(candles));
    p.display?.setData(displayData(p.displayType, candles) as never);
    p.tracker?.setData(closes(candles));
    updateTracker(candles);
  }, [updateTracker]);

  const onFeed = useCallback((state: FeedState, change: FeedChange) => {
    const p = parts.current;
    candlesRef.current = state.candles;
    if (!p) return;
    const scale = p.chart.timeScale();
    switch (change.kind) {
      case 'reset':
        precisionRef.current = -1;
        setAll([]);
        p.chart.timeScale().fitContent();
        setFeedState(state);
        return;
      case 'load': {
        applyPrecision(state.candles);
        setAll(state.candles);
        const n = state.candles.length;
        const shown = compact ? VISIBLE_BARS_COMPACT : VISIBLE_BARS;
        if (n > 0) scale.setVisibleLogicalRange({ from: Math.max(0, n - shown), to: n - 1 + SPACE_BARS });
        break;
      }
      case 'prepend':
      case 'refresh': {
        const shift = change.kind === 'prepend' ? change.added : -change.dropped;
        const range = scale.getVisibleLogicalRange();
        setAll(state.candles);
        if (range && shift !== 0) scale.setVisibleLogicalRange({ from: range.from + shift, to: range.to + shift });
        break;
      }
      case 'live': {
        const last = state.candles[state.candles.length - 1]!;
        const bar = { time: last.time as Time, open: last.open, high: last.high, low: last.low, close: last.close };
        p.main.update(bar);
        if (p.display) {
          if (p.displayType === 'heikin_ashi') {
            const ha = heikinAshi(state.candles).at(-1)!;
            p.display.update({ time: bar.time, open: ha.open, high: ha.high, low: ha.low, close: ha.close } as never);
          } else if (p.displayType === 'bars') p.display.update(bar as never);
          else p.display.update({ time: bar.time, value: last.close } as never);
        }
        p.tracker?.update({ time: bar.time, value: last.close });
        updateTracker(state.candles);
        scheduleSync(true);
        // The legend and the readings catch up on their own 500 ms tick.
        return;
      }
    }
    setFeedState(state);
    scheduleSync();
  }, [applyPrecision, compact, scheduleSync, setAll, updateTracker]);

  // The chart itself, made once per pane.
  useEffect(() => {
    const el = box.current;
    if (!el) return undefined;
    startClockOffset();
    preloadLogo('/icon.png');
    const chart = createChart(el, {
      autoSize: true,
      layout: { background: { type: ColorType.Solid, color: 'transparent' }, textColor: colors.text, fontFamily: 'ui-monospace, SFMono-Regular, Menlo, monospace', fontSize: 11, attributionLogo: false, panes: { separatorColor: colors.line } },
      grid: { vertLines: { color: withAlpha(colors.line, 0.6) }, horzLines: { color: withAlpha(colors.line, 0.6) } },
      rightPriceScale: { borderColor: colors.line },
      timeScale: { borderColor: colors.line, rightOffset: 8 },
      crosshair: { mode: CrosshairMode.Normal },
      handleScroll: true,
      handleScale: true,
    });
    const main = chart.addSeries(CandlestickSeries, { ...mainStyle('candles', colors), priceFormat: priceFormat(2) });
    const sessions = createSessionsPrimitive();
    main.attachPrimitive(sessions);
    const countdown = createCountdownPrimitive();
    main.attachPrimitive(countdown);
    parts.current = {
      chart, main, display: null, displayType: 'candles', tracker: null, markers: createSeriesMarkers(main, []), sessions, countdown,
      bag: createSeriesBag(), compare: new Map(), lines: [],
    };
    const onCrosshair = (param: MouseEventParams<Time>) => setHover(param.time === undefined ? null : Number(param.time));
    chart.subscribeCrosshairMove(onCrosshair);
    const onRange = () => {
      const range = chart.timeScale().getVisibleLogicalRange();
      if (range) feed.current?.viewMoved(range.from);
    };
    chart.timeScale().subscribeVisibleLogicalRangeChange(onRange);
    const f = createPaneFeed({
      loader: (r) => loader(r),
      onChange: (s, c) => onFeedRef.current(s, c),
      firstVisible: () => {
        const range = chart.timeScale().getVisibleLogicalRange();
        return range ? Math.max(0, Math.floor(range.from)) : null;
      },
      hidden: () => typeof document !== 'undefined' && document.visibilityState === 'hidden',
    });
    feed.current = f;
    setReady(true);
    return () => {
      f.dispose();
      feed.current = null;
      if (syncFrame.current !== null) cancelAnimationFrame(syncFrame.current);
      chart.unsubscribeCrosshairMove(onCrosshair);
      chart.timeScale().unsubscribeVisibleLogicalRangeChange(onRange);
      parts.current = null;
      // After the drawing layer (unmounted after this) has let go of it.
      queueMicrotask(() => chart.remove());
    };
    // The chart is made once; options follow in the effects below.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);
  const onFeedRef = useRef(onFeed);
  onFeedRef.current = onFeed;

  // What to load.
  useEffect(() => {
    if (!ready) return;
    feed.current?.setTarget({ venue, symbol, tf, ...(testnet !== undefined ? { testnet } : {}), ...(accountId ? { accountId } : {}) });
  }, [ready, venue, symbol, tf, testnet, accountId]);

  // Theme, language and the time axis.
  useEffect(() => {
    const p = parts.current;
    if (!p) return;
    const intraday = timeframeSeconds(tf) < 86_400;
    p.chart.applyOptions({
      layout: { textColor: colors.text, panes: { separatorColor: colors.line } },
      grid: { vertLines: { color: withAlpha(colors.line, 0.6) }, horzLines: { color: withAlpha(colors.line, 0.6) } },
      rightPriceScale: { borderColor: colors.line },
      timeScale: { borderColor: colors.line, timeVisible: intraday, secondsVisible: tf.endsWith('s') },
      localization: { locale: currentLocale() },
    });
    p.main.applyOptions(mainStyle(p.displayType, colors));
    scheduleSync();
  }, [colors, language, tf, ready, scheduleSync]);

  // The chart type's display series and tracker.
  useEffect(() => {
    const p = parts.current;
    if (!p) return;
    if (p.display) p.chart.removeSeries(p.display);
    if (p.tracker) p.chart.removeSeries(p.tracker);
    p.display = null;
    p.tracker = null;
    p.displayType = settings.chartType;
    p.main.applyOptions(mainStyle(settings.chartType, colors));
    if (settings.chartType !== 'candles') {
      p.display = createDisplay(p.chart, settings.chartType, colors, Math.max(0, precisionRef.current));
      p.tracker = p.chart.addSeries(LineSeries, {
        color: 'transparent', lineVisible: false, crosshairMarkerVisible: false, lastValueVisible: true, priceLineVisible: true,
        priceFormat: priceFormat(Math.max(0, precisionRef.current)),
      });
      setAll(candlesRef.current);
    }
  }, [settings.chartType, colors, ready, setAll]);

  // Indicators on key changes.
  useEffect(() => {
    scheduleSync();
  }, [settings.indicators, scheduleSync]);

  // Compared symbols: a percent scale while any is shown.
  useEffect(() => {
    const p = parts.current;
    if (!p) return undefined;
    const wanted = settings.compare;
    for (const [s, series] of p.compare) {
      if (!wanted.includes(s)) {
        p.chart.removeSeries(series);
        p.compare.delete(s);
      }
    }
    wanted.forEach((s, i) => {
      const existing = p.compare.get(s);
      if (existing) existing.applyOptions({ color: COMPARE_COLORS[i] });
      else p.compare.set(s, p.chart.addSeries(LineSeries, { color: COMPARE_COLORS[i], lineWidth: 2, title: s, priceLineVisible: false, crosshairMarkerVisible: false }));
    });
    p.chart.priceScale('right', 0).applyOptions({ mode: wanted.length ? PriceScaleMode.Percentage : PriceScaleMode.Normal });
    if (!wanted.length) return undefined;
    let alive = true;
    const load = () => {
      if (typeof document !== 'undefined' && document.visibilityState === 'hidden') return;
      for (const s of wanted) {
        void loader({ exchange: venue, symbol: s, tf, ...(testnet !== undefined ? { testnet } : {}), ...(accountId ? { accountId } : {}) }).then((r) => {
          if (alive) parts.current?.compare.get(s)?.setData(closes(r.candles));
        });
      }
    };
    load();
    const timer = setInterval(load, COMPARE_RELOAD_MS);
    return () => {
      alive = false;
      clearInterval(timer);
    };
  }, [settings.compare, venue, tf, testnet, accountId, ready, loader]);

  // Session bands.
  useEffect(() => {
    parts.current?.sessions.configure({
      enabled: settings.sessions && timeframeSeconds(tf) > 0 && timeframeSeconds(tf) < 86_400,
      dark: theme === 'dark',
      names: {
        sydney: t('chart.session_sydney', 'Sydney'), tokyo: t('chart.session_tokyo', 'Tokyo'),
        london: t('chart.session_london', 'London'), new_york: t('chart.session_new_york', 'New York'),
      },
    });
  }, [settings.sessions, tf, theme, t, ready]);

  // Live last bar, paced (livePace.ts).
  useEffect(() => {
    if (!ready) return undefined;
    const release = subscribeLivePrice(venue, symbol);
    const stop = followLivePrice(priceKey(venue, symbol), timeframeSeconds(tf), (price, ts) => feed.current?.live(price, ts));
    return () => {
      stop();
      release();
    };
  }, [ready, venue, symbol, tf]);

  // Order and position lines.
  const candles = feedState?.candles ?? candlesRef.current;
  const { openOrders, conditionalOrders, positions } = props;
  useEffect(() => {
    const p = parts.current;
    if (!p) return;
    for (const line of p.lines) p.main.removePriceLine(line);
    const precision = Math.max(2, precisionRef.current);
    p.lines = priceLinesFor(symbol, openOrders ?? [], conditionalOrders ?? [], positions ?? [], (v) => axisPrice(v, precision))
      .map((spec) => p.main.createPriceLine({ ...spec, lineWidth: 1, axisLabelVisible: true }));
  }, [symbol, openOrders, conditionalOrders, positions, candles]);

  // Markers: the signals and whatever other overlays add.
  const signalMarkers = useSignalMarkers(symbol, tf, candles, { positive: colors.positive, negative: colors.negative });
  const { markers: extraMarkers } = props;
  const backtestMarkers = useBacktestMarkers(symbol, tf, colors);
  useEffect(() => {
    parts.current?.markers.setMarkers(mergeMarkers(signalMarkers, backtestMarkers, extraMarkers) as SeriesMarker<Time>[]);
  }, [signalMarkers, backtestMarkers, extraMarkers, ready]);

  // Bar replay: a request of the agent is taken by an enabled pane of its market.
  const startReplay = useCallback((fromMs: number, wanted?: { tf?: string; speed?: number }) => {
    void useReplay.getState().start({
      paneId, exchange: venue, symbol, tf: wanted?.tf ?? tf, fromMs, ...(wanted?.speed !== undefined ? { speed: wanted.speed } : {}),
      ...(testnet !== undefined ? { testnet } : {}), ...(accountId ? { accountId } : {}),
    });
  }, [paneId, venue, symbol, tf, testnet, accountId]);
  const pendingReplay = useReplay((s) => s.pending);
  useEffect(() => {
    if (!pendingReplay || readOnly || !active) return;
    if (pendingReplay.symbol && drawingsSymbolKey(pendingReplay.symbol) !== drawingsSymbolKey(symbol)) return;
    const taken = useReplay.getState().takePending();
    if (taken) startReplay(taken.fromMs, { ...(taken.tf ? { tf: taken.tf } : {}), ...(taken.speed !== undefined ? { speed: taken.speed } : {}) });
  }, [pendingReplay, readOnly, active, symbol, startReplay]);
  const replaySession = useReplay((s) => (s.session?.paneId === paneId ? s.session : null));
  useEffect(() => {
    const s = useReplay.getState().session;
    if (s?.paneId === paneId && drawingsSymbolKey(s.symbol) !== drawingsSymbolKey(symbol)) useReplay.getState().exit();
  }, [paneId, symbol]);
  useEffect(() => () => {
    const r = useReplay.getState();
    if (r.session?.paneId === paneId || r.loading?.paneId === paneId) r.exit();
  }, [paneId]);

  // The countdown under the last price, a label of the price axis; the chart is redrawn only when
  // its text, price or colour changed, so an idle window repaints it once a second and nothing else;
  // a resting page moves it at the shared beat, in the frame of the prices.
  useEffect(() => everyTick(() => {
    const p = parts.current;
    const last = candlesRef.current[candlesRef.current.length - 1];
    if (!p) return;
    const y = last ? p.main.priceToCoordinate(last.close) : null;
    const height = p.chart.panes()[0]?.getHeight() ?? 0;
    if (!last || y === null || y < 0 || y > height || !isTimeframe(tf)) {
      p.countdown.show(null);
      return;
    }
    const text = formatCountdown(secondsToBarClose(last.time, tf, correctedNow()), (d) => t('chart.clock_days_short', '{d}d', { d }));
    p.countdown.show({ price: last.close, text, color: last.close >= last.open ? colors.positive : colors.negative });
  }, 250), [tf, colors, t]);

  // Focus and chart requests.
  const focusActive = active;
  useEffect(() => {
    if (!focusActive) return;
    useChartFocus.getState().report({
      symbol, timeframe: tf, exchange: venue, indicators: settings.indicators, chartType: settings.chartType,
      ...(settings.compare.length ? { compare: settings.compare } : {}),
    });
  }, [focusActive, symbol, tf, venue, settings.indicators, settings.chartType, settings.compare]);
  useEffect(() => {
    if (!focusActive) return undefined;
    return registerChartContextReader(box, () => {
      const p = parts.current;
      const list = candlesRef.current;
      if (!p || !list.length) return null;
      const range = p.chart.timeScale().getVisibleLogicalRange();
      const from = range ? Math.max(0, Math.ceil(range.from)) : 0;
      const to = range ? Math.min(list.length - 1, Math.floor(range.to)) : list.length - 1;
      const inView = list.slice(from, to + 1);
      return {
        last: list[list.length - 1]!.close,
        view: inView.length ? {
          from: inView[0]!.time, to: inView[inView.length - 1]!.time, bars: inView.length,
          high: Math.max(...inView.map((c) => c.high)), low: Math.min(...inView.map((c) => c.low)),
        } : null,
        readings: indicatorReadings(list, settingsRef.current.indicators, timeframeSeconds(tf)),
      };
    });
  }, [focusActive, tf]);

  const taken = useRef(0);
  const request = useChartFocus((s) => s.request);
  useEffect(() => {
    if (!focusActive || !request || request.at <= taken.current || request.at <= useChartFocus.getState().handled) return;
    taken.current = request.at;
    const patch: Partial<PaneSettings> = {};
    const wantedTf = request.timeframe && isTimeframe(request.timeframe) ? paneTimeframe(request.timeframe, seconds) : null;
    if (wantedTf) patch.tf = wantedTf;
    if (!readOnly) {
      let keys = settingsRef.current.indicators;
      for (const k of parseIndicatorList(request.indicators ?? [])) keys = addIndicator(keys, k);
      if (request.removeIndicators?.length) keys = removeIndicators(keys, request.removeIndicators);
      patch.indicators = keys;
      const type = parseChartType(request.chartType);
      if (type) patch.chartType = type;
      const own = request.symbol ?? symbol;
      let cmp = settingsRef.current.compare;
      if (request.compare?.length) cmp = addCompare(cmp, request.compare, own);
      if (request.removeCompare?.length) cmp = removeCompare(cmp, request.removeCompare);
      patch.compare = cmp;
    }
    update(patch);
    if (request.symbol && request.symbol !== symbol) onSymbolChange?.(request.symbol);
    const at = request.at;
    setTimeout(() => useChartFocus.getState().markHandled(at), 0);
  }, [focusActive, request, readOnly, seconds, symbol, onSymbolChange, update]);

  // A workstation preset: once per `at`.
  const presetTaken = useRef(0);
  const { preset } = props;
  useEffect(() => {
    if (!preset || preset.at <= presetTaken.current) return;
    presetTaken.current = preset.at;
    let keys = settingsRef.current.indicators;
    for (const k of parseIndicatorList(preset.add ?? [])) keys = addIndicator(keys, k);
    if (preset.remove?.length) keys = removeIndicators(keys, preset.remove);
    update({ ...(preset.tf && isTimeframe(preset.tf) ? { tf: paneTimeframe(preset.tf, seconds) } : {}), indicators: keys });
  }, [preset, seconds, update]);

  // Pictures.
  const venueText = feedState?.source === 'yahoo' ? 'Yahoo Finance' : props.venueLabel ?? venue;
  const info = useCallback((): SnapshotInfo => ({
    symbol, tf, venue: venueText, candles: candlesRef.current, colors,
    formatPrice: (v) => axisPrice(v, precisionRef.current),
  }), [symbol, tf, venueText, colors]);
  const picture = useCallback((footer: boolean) => {
    const p = parts.current;
    if (!p) return null;
    return composeSnapshot(p.chart.takeScreenshot(), info(), footer);
  }, [info]);
  useEffect(() => {
    if (!onRegister) return undefined;
    onRegister(paneId, { picture, element: () => box.current, symbol });
    return () => onRegister(paneId, null);
  }, [onRegister, paneId, picture, symbol]);

  const snap = (run: (canvas: HTMLCanvasElement) => unknown) => {
    // Two frames so a drawing's selection is cleared from the picture.
    requestAnimationFrame(() => requestAnimationFrame(() => {
      const canvas = picture(true);
      if (canvas) void run(canvas);
    }));
  };
  const fileName = snapshotFileName(symbol, tf);
  const [saved, setSaved] = useState<SavedImage | null>(null);
  const closeSaved = useCallback(() => setSaved(null), []);

  const [header, setHeader] = useState<HTMLDivElement | null>(null);
  const [squeeze, setSqueeze] = useState(0);
  useOverflowLevel(header, squeeze, setSqueeze, HEADER_SQUEEZE.wrap);
  // Another language's labels take another width: start again from the full header.
  useLayoutEffect(() => setSqueeze(0), [language]);

  const loading = feedState?.loading ?? true;
  const noData = !loading && candles.length === 0;
  const p = parts.current;
  return (
    <div className="relative flex h-full min-h-0 w-full min-w-0 flex-col overflow-hidden" data-pane={paneId} data-tf={tf} data-bars={candles.length} data-loading={loading ? 'true' : 'false'}>
      {!readOnly && (
        // One line: the quick timeframes give way first (HEADER_SQUEEZE); only then does it wrap
        // onto a second line, so every control stays in reach.
        <div ref={setHeader} className={`flex min-h-8 shrink-0 ${squeeze >= HEADER_SQUEEZE.wrap ? 'flex-wrap' : '*:shrink-0'} items-center gap-0.5 border-b border-line px-1 py-0.5`} data-testid="pane-header" data-squeeze={squeeze}>
          <SymbolSearch
            symbol={symbol}
            scope={{ venue, ...(testnet !== undefined ? { testnet } : {}), ...(accountId ? { accountId } : {}) }}
            suggestions={props.suggestions ?? []}
            {...(onSymbolChange ? { onPick: onSymbolChange } : {})}
          />
          <TimeframePicker value={tf} seconds={seconds} compact={compact || squeeze >= HEADER_SQUEEZE.fewer} none={squeeze >= HEADER_SQUEEZE.none} onChange={(next) => update({ tf: next })} />
          <ChartTypeMenu value={settings.chartType} onChange={(chartType) => update({ chartType })} />
          <IndicatorMenu keys={settings.indicators} sessions={settings.sessions} onKeys={(indicators) => update({ indicators })} onSessions={(sessions) => update({ sessions })} />
          <CompareMenu
            compare={settings.compare}
            suggestions={(props.suggestions ?? []).filter((s) => s !== symbol && !settings.compare.includes(s.toUpperCase()))}
            onAdd={(s) => update({ compare: addCompare(settings.compare, [s], symbol) })}
            onRemove={(s) => update({ compare: removeCompare(settings.compare, [s]) })}
          />
          {loading && <span className="vorn-busy-spin ml-1 h-3 w-3 rounded-full border-2 border-line border-t-accent" data-testid="pane-loading" />}
          <div className="flex-1" />
          <ReplayButton paneId={paneId} onStart={(fromMs) => startReplay(fromMs)} />
          <SnapshotMenu
            canShare={canShareFiles()}
            onCopy={() => snap(async (c) => setSaved(await copyImage(c, fileName)))}
            onSave={() => snap(async (c) => setSaved(await saveImage(c, fileName)))}
            onShare={() => snap((c) => shareImage(c, fileName, `${symbol} ${tf}`))}
          />
        </div>
      )}
      <div className="relative min-h-0 flex-1">
        <div ref={box} className="absolute inset-0" data-testid="pane-chart" />
        {/* The tool column, then the legend, the signals and the sessions beside it: none covers another. */}
        <div className="pointer-events-none absolute inset-1 z-[3] flex items-start gap-1.5" data-testid="pane-chrome">
          <div ref={setToolbarSlot} className="h-full shrink-0 empty:hidden" />
          {/* The replay draws over the live chart: the live legend must not show through. */}
          {/* A container: a narrow pane's legend leaves out what does not fit on its line. */}
          <div className={`@container flex h-full min-w-0 flex-1 flex-col items-start gap-1 pr-[72px] ${replaySession ? 'invisible' : ''}`}>
            <LiveLegend
              title={[symbol, tf, venueText].join(' · ')}
              bars={candles.length ? candlesRef : NO_BARS}
              hover={hover}
              indicators={settings.indicators}
              barSeconds={timeframeSeconds(tf)}
              precision={Math.max(0, precisionRef.current)}
              readOnly={readOnly}
              onIndicators={(indicators) => update({ indicators })}
            />
            <SignalsPill symbol={symbol} />
            {settings.sessions && timeframeSeconds(tf) < 86_400 && !compact && <div className="mt-auto mb-7 max-w-full"><SessionStatus /></div>}
          </div>
        </div>
        {noData && (
          <div className="absolute inset-0 flex items-center justify-center text-[12px] text-fg-3">{t('chart.no_data_available', 'No chart data available')}</div>
        )}
        {p && (
          <div className="pointer-events-none absolute inset-0" data-testid="pane-drawings">
            <DrawingLayer chart={p.chart} series={p.main} candles={candles} symbol={symbol} barSeconds={timeframeSeconds(tf)} precision={Math.max(0, precisionRef.current)} readOnly={readOnly} compact={compact} active={active} toolbarSlot={toolbarSlot} />
          </div>
        )}
        {replaySession && <ReplayChart key={`${replaySession.fromMs}:${replaySession.tf}`} session={replaySession} indicators={settings.indicators} colors={colors} precision={Math.max(0, precisionRef.current)} />}
        {!readOnly && <ReplayNotice paneId={paneId} symbol={symbol} />}
        {saved && <SavedImageNotice saved={saved} onClose={closeSaved} />}
        {p && props.overlay && <div className="absolute inset-0" data-testid="pane-overlay">{props.overlay({ chart: p.chart, series: p.main, candles })}</div>}
      </div>
    </div>
  );
}
