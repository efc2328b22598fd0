// The small chart of one holding: one-minute closes of the last hour, then the screen's own
// samples every 250 ms, with its stop, entry and target lines.
import { useEffect, useRef, useState, type ReactNode } from 'react';
import { useI18n } from '../../core/i18n/store';
import { useLivePrices } from '../../core/prices';
import { formatScreenPrice, livePrice, venuePrices, type SentinelHolding } from './model';

const SAMPLE_MS = 250;
const SAMPLES = 240;

export function HoldingChart({ holding, exchange }: { holding: SentinelHolding; exchange: string }): ReactNode {
  const t = useI18n((s) => s.t);
  const [closes, setCloses] = useState<number[]>([]);
  const [samples, setSamples] = useState<number[]>([]);
  const price = holding.price;
  useEffect(() => {
    let live = true;
    void import('../../charts/candles').then(({ loadCandles }) => loadCandles({ exchange, symbol: holding.symbol, tf: '1m', limit: 60 })).then((r) => {
      if (!live) return;
      // Closes far from the price are another market's or bad data.
      setCloses(r.candles.map((c) => c.close).filter((c) => c >= price / 2 && c <= price * 2));
    }, () => undefined);
    return () => {
      live = false;
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [exchange, holding.symbol]);
  const latest = useRef(price);
  latest.current = price;
  useEffect(() => {
    // Its own samples of the live price, four a second, for the last minute.
    const timer = setInterval(() => {
      const live = livePrice(venuePrices(useLivePrices.getState().prices, exchange), holding.symbol) ?? latest.current;
      setSamples((old) => [...old, live].slice(-SAMPLES));
    }, SAMPLE_MS);
    return () => clearInterval(timer);
  }, [exchange, holding.symbol]);
  const values = [...closes, ...samples];
  const marks = [holding.stop, holding.entry, holding.target ?? 0].filter((v) => v > 0);
  const lo = Math.min(...values, ...marks);
  const hi = Math.max(...values, ...marks);
  const span = hi - lo || 1;
  const y = (v: number) => 56 - ((v - lo) / span) * 52;
  const x = (i: number) => (values.length > 1 ? (i / (values.length - 1)) * 200 : 0);
  const px = (v: number) => formatScreenPrice(holding.symbol, v);
  return (
    <div className="absolute top-full right-0 left-0 layer-panel mt-1 rounded-lg border border-line bg-bg-2 p-2 shadow-xl" data-testid="holding-chart">
      <div className="flex justify-between text-[10px] text-fg-3">
        <span>{closes.length > 0 ? t('sentinel.hold_last_hour', 'last hour') : t('sentinel.hold_last_minute', 'last minute')}</span>
        <span className="font-mono">{px(price)}</span>
      </div>
      <svg viewBox="0 0 200 60" className="h-20 w-full" preserveAspectRatio="none">
        {holding.stop > 0 && <line x1="0" x2="200" y1={y(holding.stop)} y2={y(holding.stop)} className="stroke-neg" strokeDasharray="3 2" strokeWidth="0.6" />}
        <line x1="0" x2="200" y1={y(holding.entry)} y2={y(holding.entry)} className="stroke-fg-3" strokeDasharray="1 2" strokeWidth="0.6" />
        {holding.target !== null && <line x1="0" x2="200" y1={y(holding.target)} y2={y(holding.target)} className="stroke-pos" strokeDasharray="3 2" strokeWidth="0.6" />}
        {values.length > 1 && <polyline points={values.map((v, i) => `${x(i)},${y(v)}`).join(' ')} fill="none" className="stroke-teal-400" strokeWidth="1" />}
      </svg>
      <div className="flex gap-3 text-[10px]">
        {holding.stop > 0 && <span className="text-neg">{t('sentinel.hold_sl', 'SL')} {px(holding.stop)}</span>}
        {holding.target !== null && <span className="text-pos">{t('sentinel.hold_tp', 'TP')} {px(holding.target)}</span>}
      </div>
    </div>
  );
}
