// The live chart drawn for a chart tag in the agent's text: candles of the active account's venue,
// shown by the chat's candle card when one is registered.
import { Suspense, useEffect, useState } from 'react';
import { getChartCardData, type ChartCardCandle } from '../../core/bridge/chartCard';
import { useI18n } from '../../core/i18n/store';
import { useTradingState } from '../../core/tradingState';
import type { CardProps } from '../../chat/chatAdapters';
import { marketCardOf } from '../../chat/cards/marketCards';

function Sparkline({ candles }: { candles: readonly ChartCardCandle[] }) {
  const closes = candles.map((c) => c.close);
  const lo = Math.min(...closes);
  const hi = Math.max(...closes);
  const d = closes.map((c, i) => `${i ? 'L' : 'M'}${((i / Math.max(1, closes.length - 1)) * 560).toFixed(1)},${(170 - ((c - lo) / (hi - lo || 1)) * 160).toFixed(1)}`).join(' ');
  return <svg viewBox="0 0 560 180" className="h-[180px] w-full" aria-hidden><path d={d} fill="none" stroke="var(--color-accent, #a6a6a6)" strokeWidth="1.5" /></svg>;
}

export function LiveChartCard({ symbol, tf = '1h' }: { symbol: string; tf?: string; send?: CardProps['send'] }) {
  const t = useI18n((s) => s.t);
  const exchange = useTradingState((s) => s.activeExchange ?? '');
  const paper = useTradingState((s) => s.paperMode);
  const accountId = useTradingState((s) => s.activeExchangeAccountId ?? '');
  const [data, setData] = useState<{ candles: ChartCardCandle[]; source: string } | null>(null);

  useEffect(() => {
    let alive = true;
    setData(null);
    void getChartCardData(symbol, exchange || undefined, paper, tf, 100, accountId || null).then((d) => alive && setData(d), () => alive && setData({ candles: [], source: 'unavailable' }));
    return () => {
      alive = false;
    };
  }, [symbol, tf, exchange, paper, accountId]);

  const Candle = marketCardOf('candles');

  if (!data) {
    return (
      <div className="max-w-[560px] rounded-lg border border-line bg-bg-2 p-3 text-xs" data-testid="card-live-chart">
        <span className="font-semibold text-fg-1">{symbol}</span> <span className="text-fg-3">{tf} {t('chart.loading', 'loading...')}</span>
        <div className="mt-2 h-[180px] animate-pulse rounded bg-bg-3" />
      </div>
    );
  }
  if (data.candles.length === 0) {
    return <div className="max-w-[560px] rounded-lg border border-line bg-bg-2 p-3 text-xs" data-testid="card-live-chart"><span className="font-semibold text-fg-1">{symbol}</span> <span className="text-fg-3">{t('chart.data_unavailable', 'Chart data currently unavailable')}</span></div>;
  }
  return (
    <div data-testid="card-live-chart">
      {Candle ? <Suspense fallback={null}><Candle data={{ kind: 'candles', symbol, tf, ...(exchange ? { exchange } : {}), data: data.candles }} /></Suspense> : (
        <div className="max-w-[560px] rounded-lg border border-line bg-bg-2 p-3 text-xs"><span className="font-semibold text-fg-1">{symbol}</span> <span className="text-fg-3">{tf}</span><Sparkline candles={data.candles} /></div>
      )}
      {data.source === 'yahoo' ? <div className="mt-1 text-[10px] text-fg-3">{t('charts.via', 'via')} Yahoo Finance</div> : null}
    </div>
  );
}
