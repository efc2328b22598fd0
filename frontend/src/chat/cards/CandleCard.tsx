// A small candle chart of a tool result, with the account's orders and positions of the same
// instrument as price lines. Far from the view it is an empty block: it draws and polls only near.
import { CandlestickSeries, ColorType, CrosshairMode, createChart, type IChartApi, type IPriceLine, type ISeriesApi, type UTCTimestamp } from 'lightweight-charts';
import { Maximize2 } from 'lucide-react';
import { useEffect, useMemo, useRef, useState } from 'react';
import { getChartCardData } from '../../core/bridge/chartCard';
import { normalizeSymbol } from '../../core/bridge/symbols';
import { currencySymbol, quoteCurrencyOf } from '../../core/format/money';
import { currentLocale, useI18n } from '../../core/i18n/store';
import { useTheme } from '../../core/theme';
import { useTradingState } from '../../core/tradingState';
import { priceLinesFor } from '../../charts/pane/priceLines';
import { chartColors } from '../../charts/pane/theme';
import { useMarketStage } from '../../charts/stage/marketStage';
import { EMPTY_ACCOUNT_DATA, loadCardAccount, type CardAccountData } from './candleAccount';
import { barsChangePct, intraday, seriesBars, type CardCandle } from './candleSeries';
import { formatCardPrice, seriesPrecision, signedPct } from './marketFormat';
import { useNearView } from './nearView';
import { axisPriceFormat } from '../../charts/priceAxis';

export const ACCOUNT_REFRESH_MS = 10_000;
const FIRST_HEIGHT = 214;

export interface CandleCardProps {
  symbol: string;
  tf?: string;
  data: readonly CardCandle[];
  exchange?: string | null;
}

function useCardAccount(exchange: string, accountId: string | null, testnet: boolean): CardAccountData {
  const [data, setData] = useState<CardAccountData>(EMPTY_ACCOUNT_DATA);
  useEffect(() => {
    let live = true;
    let last = EMPTY_ACCOUNT_DATA;
    const refresh = () => {
      loadCardAccount({ exchange, accountId, testnet }, last).then(
        (next) => {
          if (!live) return;
          last = next;
          setData(next);
        },
        () => undefined,
      );
    };
    refresh();
    const timer = setInterval(refresh, ACCOUNT_REFRESH_MS);
    return () => {
      live = false;
      clearInterval(timer);
    };
  }, [exchange, accountId, testnet]);
  return data;
}

function DrawnCandleCard({ symbol, tf, data, exchange: ownExchange }: CandleCardProps) {
  const t = useI18n((s) => s.t);
  const theme = useTheme((s) => s.theme);
  const activeExchange = useTradingState((s) => s.activeExchange);
  const activeAccount = useTradingState((s) => s.activeExchangeAccountId);
  const paper = useTradingState((s) => s.paperMode);
  const exchange = ownExchange || activeExchange;
  const accountId = exchange === activeExchange ? activeAccount || null : null;
  const account = useCardAccount(exchange, accountId, paper);
  const pair = normalizeSymbol(symbol);
  const [fetched, setFetched] = useState<readonly CardCandle[] | null>(null);

  // A card without candles of its own asks the chart's candle loader once.
  useEffect(() => {
    if (data.length > 0) return;
    let live = true;
    getChartCardData(pair, exchange, paper, tf ?? '1h').then((r) => live && setFetched(r.candles), () => live && setFetched([]));
    return () => {
      live = false;
    };
  }, [data.length, pair, exchange, paper, tf]);

  const bars = useMemo(() => seriesBars(data.length > 0 ? data : fetched ?? []), [data, fetched]);
  const precision = useMemo(() => seriesPrecision(bars.map((b) => b.close)), [bars]);
  const box = useRef<HTMLDivElement>(null);
  const chart = useRef<IChartApi | null>(null);
  const series = useRef<ISeriesApi<'Candlestick'> | null>(null);
  const lines = useRef<IPriceLine[]>([]);

  useEffect(() => {
    const el = box.current;
    if (!el || bars.length === 0) return;
    const colors = chartColors(theme);
    const c = createChart(el, {
      autoSize: true,
      layout: { background: { type: ColorType.Solid, color: 'transparent' }, textColor: colors.text, fontFamily: 'ui-monospace, SFMono-Regular, Menlo, monospace', fontSize: 10, attributionLogo: false },
      grid: { vertLines: { color: colors.line }, horzLines: { color: colors.line } },
      rightPriceScale: { borderColor: colors.line },
      timeScale: { borderColor: colors.line, timeVisible: intraday(bars), secondsVisible: false },
      crosshair: { mode: CrosshairMode.Normal },
      handleScroll: false,
      handleScale: false,
      // Not the library's default (the browser's language, "C" in a web view without a locale,
      // which no date can be formatted for: the card would stay blank).
      localization: { locale: currentLocale() },
    });
    const s = c.addSeries(CandlestickSeries, {
      upColor: colors.positive, downColor: colors.negative, wickUpColor: colors.positive, wickDownColor: colors.negative, borderVisible: false,
      priceFormat: axisPriceFormat(precision),
    });
    s.setData(bars.map((b) => ({ ...b, time: b.time as UTCTimestamp })));
    c.timeScale().fitContent();
    chart.current = c;
    series.current = s;
    return () => {
      lines.current = [];
      series.current = null;
      chart.current = null;
      c.remove();
    };
  }, [bars, precision, theme]);

  // Its axes follow a change of language, as the chart panes do.
  const language = useI18n((s) => s.language);
  useEffect(() => {
    chart.current?.applyOptions({ localization: { locale: currentLocale() } });
  }, [language]);

  useEffect(() => {
    const s = series.current;
    if (!s) return;
    for (const l of lines.current) s.removePriceLine(l);
    const specs = priceLinesFor(
      pair,
      account.orders,
      account.conditionals.map((o) => ({ symbol: o.symbol, kind: o.order_type, trigger_price: o.trigger_price, qty: o.qty })),
      account.positions.map((p) => ({ symbol: p.symbol, entry_price: p.avg_price, qty: p.qty, stop_loss: p.sl ?? null, take_profit: p.tp ?? null })),
      (v) => formatCardPrice(v),
    );
    lines.current = specs.map((l) => s.createPriceLine({ price: l.price, color: l.color, lineStyle: l.lineStyle, lineWidth: 1, axisLabelVisible: true, title: l.title }));
  }, [account, bars, precision, theme, pair]);

  const expand = () => useMarketStage.getState().openByUser(pair, { symbol: pair, exchange });
  const last = bars.at(-1)?.close;
  const change = barsChangePct(bars);
  const quote = quoteCurrencyOf(pair);
  return (
    <div className="overflow-hidden rounded-lg border border-line bg-bg-2" data-card="candles" data-symbol={pair}>
      <div className="flex items-center gap-2 border-b border-line px-2 py-1 text-xs">
        <span className="font-semibold text-fg-1">{pair}</span>
        {tf ? <span className="rounded bg-bg-3 px-1 text-[10px] text-fg-2">{tf}</span> : null}
        {last !== undefined ? <span className="font-mono text-fg-1">{quote ? currencySymbol(quote) : ''}{formatCardPrice(last)}</span> : null}
        {change !== null ? <span className={`font-mono ${change >= 0 ? 'text-pos' : 'text-neg'}`}>{signedPct(change)}</span> : null}
        <span className="ml-auto text-[10px] text-fg-3">{t('charts.candles', 'candles')}</span>
        <button type="button" className="text-fg-3 hover:text-fg-1" title={t('charts.expand_chart', 'Expand Chart')} aria-label={t('charts.expand_chart', 'Expand Chart')} onClick={expand}>
          <Maximize2 size={12} />
        </button>
      </div>
      {bars.length === 0 ? (
        <div className="flex h-40 items-center justify-center text-xs text-fg-3" data-no-candles="">
          {data.length > 0 || fetched !== null ? t('charts.no_data', 'No chart data available for this timeframe.') : null}
        </div>
      ) : (
        <div className="relative h-44" title={t('chart.dblclick_expand_title', 'Double-click to expand chart')} onDoubleClick={expand}>
          <img src="/icon.png" alt="" aria-hidden="true" className="pointer-events-none absolute top-1/2 left-1/2 h-16 w-16 -translate-x-1/2 -translate-y-1/2 opacity-[0.06]" />
          <div ref={box} className="absolute inset-0" />
        </div>
      )}
      <div className="flex justify-center gap-1.5 border-t border-line py-0.5 text-[10px] text-fg-3">
        <span>{t('chart.scroll_zoom', 'Scroll to zoom')}</span>•<span>{t('chart.drag_pan', 'Drag to pan')}</span>•<span>{t('chart.dblclick_expand', 'Double-click to expand')}</span>
      </div>
    </div>
  );
}

/** Drawn only near the view; elsewhere an empty block of its last height. */
export function CandleCard(props: CandleCardProps) {
  const holder = useRef<HTMLDivElement>(null);
  const near = useNearView(holder);
  const height = useRef(FIRST_HEIGHT);
  useEffect(() => {
    const el = holder.current;
    if (near && el && el.offsetHeight > 0) height.current = el.offsetHeight;
  });
  return (
    <div ref={holder} data-candle-card={near ? 'drawn' : 'parked'} style={near ? undefined : { height: height.current }}>
      {near ? <DrawnCandleCard {...props} /> : null}
    </div>
  );
}
