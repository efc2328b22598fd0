// 24-hour figures of several markets, the biggest movers first.
import { useI18n } from '../../core/i18n/store';
import { formatCardPrice, formatVolume, signedPct } from './marketFormat';

export interface StatRow {
  symbol: string;
  last: number;
  change_pct: number;
  volume_24h: number;
}

export function MarketStatsCard({ rows }: { rows: readonly StatRow[] }) {
  const t = useI18n((s) => s.t);
  const sorted = [...rows].sort((x, y) => Math.abs(y.change_pct || 0) - Math.abs(x.change_pct || 0));
  return (
    <div className="overflow-hidden rounded-lg border border-line bg-bg-2" data-card="stats">
      <div className="flex items-center gap-2 border-b border-line px-2 py-1 text-xs">
        <span className="font-semibold text-fg-1">{t('chart.market_stats_24h', '24h Market Stats')}</span>
        <span className="text-fg-3">{t('chart.n_pairs', '{count} pairs', { count: rows.length })}</span>
        <span className="ml-auto text-fg-3">{t('chart.stats', 'stats')}</span>
      </div>
      <table className="w-full font-mono text-[11px]">
        <thead>
          <tr className="text-[10px] uppercase text-fg-3">
            <th className="px-2 py-0.5 text-left font-normal">{t('app.symbol', 'symbol')}</th>
            <th className="px-2 py-0.5 text-right font-normal">{t('chart.last', 'last')}</th>
            <th className="px-2 py-0.5 text-right font-normal">{t('chart.change', 'change')}</th>
            <th className="px-2 py-0.5 text-right font-normal">{t('chart.vol_24h', 'vol 24h')}</th>
          </tr>
        </thead>
        <tbody>
          {sorted.map((r, i) => {
            const change = Number.isFinite(r.change_pct) ? r.change_pct : 0;
            const up = change >= 0;
            return (
              <tr key={`${r.symbol}${i}`} className="border-t border-line/50">
                <td className="px-2 py-0.5 text-fg-1">{r.symbol}</td>
                <td className="px-2 py-0.5 text-right text-fg-2">${formatCardPrice(r.last)}</td>
                <td className="px-2 py-0.5">
                  <div className="flex items-center justify-end gap-1.5">
                    <span className="h-1.5 w-12 overflow-hidden rounded bg-bg-3">
                      <span className={`block h-full ${up ? 'bg-pos' : 'bg-neg'}`} style={{ width: `${Math.min(Math.abs(change) * 8, 100)}%` }} />
                    </span>
                    <span className={up ? 'text-pos' : 'text-neg'}>{signedPct(change)}</span>
                  </div>
                </td>
                <td className="px-2 py-0.5 text-right text-fg-3">{formatVolume(r.volume_24h)}</td>
              </tr>
            );
          })}
        </tbody>
      </table>
    </div>
  );
}
