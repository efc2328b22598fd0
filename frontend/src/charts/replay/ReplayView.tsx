// Bar replay on a pane: the button and date picker in the pane's header, and while a replay runs its
// own chart in place of the live one, with the practice trades, the badge and the controls.
import {
  CandlestickSeries, ColorType, CrosshairMode, LineStyle, createChart, createSeriesMarkers,
  type IChartApi, type IPriceLine, type ISeriesApi, type ISeriesMarkersPluginApi, type SeriesMarker, type Time,
} from 'lightweight-charts';
import { useEffect, useRef, useState } from 'react';
import type { Candle } from '../../core/bridge/types';
import { currentLocale, useFmt, useI18n } from '../../core/i18n/store';
import { chartSigned } from '../../core/format/chart';
import { DrawingLayer } from '../drawings/DrawingLayer';
import { createSeriesBag, syncIndicatorSeries, type IndicatorSeriesBag } from '../indicators/series';
import { PaneMenu } from '../pane/Menu';
import { withAlpha, type ChartColors } from '../pane/theme';
import { axisPriceFormat } from '../priceAxis';
import { utcMinutes } from '../time';
import { timeframeSeconds } from '../timeframes';
import { REPLAY_SPEEDS, openTrade, playInterval, replayPnl, tradeReturn, useReplay, type ReplaySession } from './store';

const DAY_MS = 86_400_000;
const utcDate = (ms: number) => (utcMinutes(ms / 1000) ?? '').slice(0, 10);

/** The header button: exits this pane's replay, or opens the date picker. */
export function ReplayButton({ onStart, paneId }: { paneId: string; onStart(fromMs: number): void }) {
  const t = useI18n((s) => s.t);
  const mine = useReplay((s) => s.session?.paneId === paneId || s.loading?.paneId === paneId);
  const yesterday = utcDate(Date.now() - DAY_MS);
  const [date, setDate] = useState(() => utcDate(Date.now() - 30 * DAY_MS));
  if (mine) {
    return (
      <button type="button" className="flex h-6 items-center rounded bg-accent/20 px-1.5 text-[11px] text-accent hover:bg-accent/30" data-testid="replay-exit-header" onClick={() => useReplay.getState().exit()}>
        {t('replay.exit', 'Exit replay')}
      </button>
    );
  }
  return (
    <PaneMenu label={<span>⏮</span>} title={t('replay.button_title', 'Replay the chart from a past date, one candle at a time')} width={240} testId="replay-button">
      {(close) => (
        <div className="flex flex-col gap-2 p-2 text-[12px]" data-testid="replay-picker">
          <div className="font-medium text-fg-1">{t('replay.button', 'Bar replay')}</div>
          <label className="flex flex-col gap-1 text-fg-2">
            {t('replay.pick_date', 'Start from')}
            <input type="date" className="rounded border border-line bg-bg-1 px-2 py-1 text-fg-1" value={date} max={yesterday} data-testid="replay-date" onChange={(e) => setDate(e.target.value)} />
          </label>
          <div className="text-[11px] text-fg-3">{t('replay.never_sent', 'Practice only: nothing is sent to your exchange.')}</div>
          <button type="button" className="rounded bg-accent px-2 py-1 text-white hover:opacity-90 disabled:opacity-50" data-testid="replay-start" disabled={!/^\d{4}-\d{2}-\d{2}$/.test(date)} onClick={() => {
            const ms = Date.parse(`${date}T00:00:00Z`);
            if (Number.isFinite(ms) && ms < Date.now()) {
              close();
              onStart(ms);
            }
          }}>{t('replay.start', 'Start replay')}</button>
        </div>
      )}
    </PaneMenu>
  );
}

/** Loading and error notes of this pane's replay. */
export function ReplayNotice({ paneId, symbol }: { paneId: string; symbol: string }) {
  const t = useI18n((s) => s.t);
  const loading = useReplay((s) => s.loading?.paneId === paneId);
  const error = useReplay((s) => (s.error?.paneId === paneId ? s.error.code : null));
  if (!loading && !error) return null;
  return (
    <div className="absolute top-10 left-1/2 z-[3] flex -translate-x-1/2 items-center gap-2 rounded border border-line bg-bg-2 px-3 py-1.5 text-[12px] text-fg-1 shadow" data-testid="replay-notice">
      {loading ? t('replay.loading', 'Loading price history...') : error === 'rate_limited'
        ? t('replay.rate_limited', 'Too many replays in a minute. Try again shortly.')
        : t('replay.no_history', 'Your account has no price history for {symbol} that far back.', { symbol })}
      {error && <button type="button" className="text-fg-3 hover:text-fg-1" aria-label="×" onClick={() => useReplay.getState().clearError()}>×</button>}
    </div>
  );
}

interface ReplayParts {
  chart: IChartApi;
  series: ISeriesApi<'Candlestick'>;
  markers: ISeriesMarkersPluginApi<Time>;
  bag: IndicatorSeriesBag;
  entry: IPriceLine | null;
  candles: Candle[] | null;
  cursor: number;
}

const bar = (c: Candle) => ({ time: c.time as Time, open: c.open, high: c.high, low: c.low, close: c.close });

/** The replay chart in place of the pane's live chart. */
export function ReplayChart({ session, indicators, colors, precision }: { session: ReplaySession; indicators: readonly string[]; colors: ChartColors; precision: number }) {
  const t = useI18n((s) => s.t);
  const language = useI18n((s) => s.language);
  const box = useRef<HTMLDivElement>(null);
  const parts = useRef<ReplayParts | null>(null);
  const [ready, setReady] = useState(false);
  const st = session.state;
  const shown = st.candles.slice(0, st.cursor + 1);

  useEffect(() => {
    const el = box.current;
    if (!el) return undefined;
    const chart = createChart(el, {
      autoSize: true,
      layout: { background: { type: ColorType.Solid, color: colors.background }, textColor: colors.text, fontFamily: 'ui-monospace, SFMono-Regular, Menlo, monospace', fontSize: 11, attributionLogo: false, panes: { separatorColor: colors.line } },
      grid: { vertLines: { color: withAlpha(colors.line, 0.6) }, horzLines: { color: withAlpha(colors.line, 0.6) } },
      rightPriceScale: { borderColor: colors.line },
      timeScale: { borderColor: colors.line, rightOffset: 12, timeVisible: timeframeSeconds(session.tf) < 86_400 },
      crosshair: { mode: CrosshairMode.Normal },
      // The library's own default is the browser's language, which is "C" in a web view started
      // without a locale: no date can be formatted for it, and the chart then draws nothing.
      localization: { locale: currentLocale() },
    });
    const series = chart.addSeries(CandlestickSeries, {
      upColor: colors.positive, downColor: colors.negative, borderUpColor: colors.positive, borderDownColor: colors.negative,
      wickUpColor: colors.positive, wickDownColor: colors.negative, priceFormat: axisPriceFormat(precision),
    });
    parts.current = { chart, series, markers: createSeriesMarkers(series, []), bag: createSeriesBag(), entry: null, candles: null, cursor: -1 };
    setReady(true);
    return () => {
      parts.current = null;
      // After the layers drawn on it (unmounted after this) have let go of it.
      queueMicrotask(() => chart.remove());
    };
    // One chart per replay; colours follow below.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  useEffect(() => {
    parts.current?.chart.applyOptions({ layout: { background: { type: ColorType.Solid, color: colors.background }, textColor: colors.text }, localization: { locale: currentLocale() } });
  }, [colors, language]);

  // Candles up to the cursor: a step of one appends, anything else sets them again.
  useEffect(() => {
    const p = parts.current;
    if (!p) return;
    const fresh = p.candles !== st.candles;
    if (!fresh && st.cursor === p.cursor + 1) p.series.update(bar(st.candles[st.cursor]!));
    else p.series.setData(st.candles.slice(0, st.cursor + 1).map(bar));
    if (fresh) {
      const n = st.cursor + 1;
      p.chart.timeScale().setVisibleLogicalRange({ from: Math.max(0, n - 120), to: n - 1 + 12 });
    }
    p.candles = st.candles;
    p.cursor = st.cursor;
    syncIndicatorSeries(p.chart, st.candles.slice(0, st.cursor + 1), indicators, p.bag, { barSeconds: timeframeSeconds(session.tf), mainSeries: p.series, dark: colors.dark });
  }, [st.candles, st.cursor, indicators, session.tf, colors.dark, ready]);

  // Practice trades: markers and the open trade's entry line.
  useEffect(() => {
    const p = parts.current;
    if (!p) return;
    const close = st.candles[st.cursor]?.close ?? NaN;
    const markers: SeriesMarker<Time>[] = [];
    for (const trade of st.trades) {
      const long = trade.side === 'long';
      markers.push({
        time: trade.entryTime as Time, position: long ? 'belowBar' : 'aboveBar', shape: long ? 'arrowUp' : 'arrowDown',
        color: long ? colors.positive : colors.negative, text: long ? t('replay.buy', 'Buy') : t('replay.sell', 'Sell'),
      });
      if (trade.exitTime !== undefined) {
        const r = tradeReturn(trade, close);
        markers.push({ time: trade.exitTime as Time, position: long ? 'aboveBar' : 'belowBar', shape: 'circle', color: r >= 0 ? colors.positive : colors.negative, text: `${chartSigned(r, 2)}%` });
      }
    }
    p.markers.setMarkers(markers.sort((a, b) => Number(a.time) - Number(b.time)));
    if (p.entry) p.series.removePriceLine(p.entry);
    p.entry = null;
    const open = openTrade(st);
    if (open) {
      p.entry = p.series.createPriceLine({
        price: open.entry, color: open.side === 'long' ? colors.positive : colors.negative, lineStyle: LineStyle.Dashed, lineWidth: 1, axisLabelVisible: true,
        title: t('replay.entry_line', 'Practice entry'),
      });
    }
  }, [st, colors, t, ready]);

  // Playing: one candle every round(1000 / speed) ms.
  useEffect(() => {
    if (!session.playing) return undefined;
    const timer = setInterval(() => useReplay.getState().step(1), playInterval(session.speed));
    return () => clearInterval(timer);
  }, [session.playing, session.speed]);

  const p = parts.current;
  return (
    <div className="absolute inset-0 z-[2] flex flex-col bg-bg-1" data-testid="replay-chart" data-cursor={st.cursor} data-trades={st.trades.length}>
      <div className="relative min-h-0 flex-1">
        <div ref={box} className="absolute inset-0" />
        {p && (
          <div className="pointer-events-none absolute inset-0">
            <DrawingLayer chart={p.chart} series={p.series} candles={shown} symbol={session.symbol} barSeconds={timeframeSeconds(session.tf)} precision={precision} compact />
          </div>
        )}
      </div>
      <ReplayControls session={session} />
    </div>
  );
}

function ReplayControls({ session }: { session: ReplaySession }) {
  const t = useI18n((s) => s.t);
  const fmt = useFmt();
  const st = session.state;
  const now = st.candles[st.cursor];
  const atEnd = st.cursor >= st.candles.length - 1;
  const open = openTrade(st);
  const pnl = replayPnl(st);
  const first = st.candles[0];
  const r = useReplay.getState();
  const btn = 'rounded border border-line px-2 py-0.5 text-[11px] text-fg-1 hover:bg-bg-3 disabled:opacity-40';
  const stamp = now ? (utcMinutes(now.time) ?? '').replace('T', ' ') : '';
  return (
    <div className="flex shrink-0 flex-wrap items-center gap-1.5 border-t border-line bg-bg-2 px-2 py-1 text-[11px]" data-testid="replay-controls">
      <span className="rounded bg-accent px-1.5 py-0.5 font-semibold text-white" data-testid="replay-badge">
        {t('replay.badge', 'Replay')} · {session.symbol} · {session.tf} · {stamp}
      </span>
      {!session.reached && first && <span className="text-fg-3">{t('replay.not_reached', 'History starts {date}, so the replay starts there.', { date: utcDate(first.time * 1000) })}</span>}
      {atEnd && <span className="text-fg-3" data-testid="replay-at-end">{t('replay.at_end', 'You have reached the newest candle.')}</span>}
      <button type="button" className={btn} disabled={atEnd} data-testid="replay-play" onClick={() => r.setPlaying(!session.playing)}>
        {session.playing ? t('replay.pause', 'Pause') : t('replay.play', 'Play')}
      </button>
      <button type="button" className={btn} disabled={atEnd} data-testid="replay-step" onClick={() => r.step(1)}>{t('replay.step', 'Next candle')}</button>
      <span className="text-fg-3">{t('replay.speed', 'Speed')}</span>
      {REPLAY_SPEEDS.map((s) => (
        <button key={s} type="button" className={`${btn} ${session.speed === s ? 'bg-bg-3 text-accent' : ''}`} data-testid={`replay-speed-${s}`} onClick={() => r.setSpeed(s)}>{s}x</button>
      ))}
      <button type="button" className={`${btn} text-pos`} disabled={open?.side === 'long'} data-testid="replay-buy" onClick={() => r.buy()}>
        {open?.side === 'short' ? t('replay.close', 'Close') : t('replay.buy', 'Buy')}
      </button>
      <button type="button" className={`${btn} text-neg`} disabled={open?.side === 'short'} data-testid="replay-sell" onClick={() => r.sell()}>
        {open?.side === 'long' ? t('replay.close', 'Close') : t('replay.sell', 'Sell')}
      </button>
      <span className="text-fg-2" data-testid="replay-pnl">
        {t('replay.pnl', 'Practice P&L')} · {t('replay.practice', 'paper (demo) practice')}{' '}
        <b className={pnl.totalPct >= 0 ? 'text-pos' : 'text-neg'}>{fmt.percent(pnl.totalPct, 2, true)}</b>
        {pnl.openPct !== null && <> · {t('replay.open', 'open {pct}', { pct: fmt.percent(pnl.openPct, 2, true) })}</>}
        {pnl.closed > 0 && <> · {t('replay.trades', '{n} trades, {w} won', { n: pnl.closed, w: pnl.wins })}</>}
      </span>
      <div className="flex-1" />
      <button type="button" className={btn} data-testid="replay-exit" onClick={() => r.exit()}>{t('replay.exit', 'Exit replay')}</button>
    </div>
  );
}
