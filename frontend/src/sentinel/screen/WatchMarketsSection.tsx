// The markets a watch-only Sentinel watches, each priced live with its alerts and levels.
import type { ReactNode } from 'react';
import { isObject } from '../../core/bridge/http';
import { useI18n } from '../../core/i18n/store';
import type { SentinelRecord } from '../record';
import { LevelLine } from './LevelLine';
import { formatScreenPrice } from './model';
import { Section, UnreadableNote } from './Section';
import { signedPct } from './sectionText';
import { Sparkline } from './Sparkline';
import { marketLevels, normCoin, watchedMarkets } from './watch';

export function WatchMarketsSection({ record, holdings, samples, priceOf, unreadable = 0 }: {
  record: SentinelRecord; holdings: readonly unknown[]; samples: Readonly<Record<string, readonly number[]>>; priceOf(symbol: string): number | null;
  /** The account's holdings that could not be read. */
  unreadable?: number;
}): ReactNode {
  const t = useI18n((s) => s.t);
  const markets = watchedMarkets(record, holdings);
  const heldCoins = new Set(holdings.filter(isObject).map((h) => normCoin(h.symbol)));
  return (
    <Section title={t('sentinel.watch_markets', 'Markets it watches')} count={markets.length || undefined} testId="sentinel-watch-markets">
      <UnreadableNote count={unreadable} testId="sentinel-watch-markets-unreadable" />
      {markets.length === 0 ? (
        <p className="text-xs text-fg-3">{t('sentinel.watch_markets_empty', 'It watches the coins you hold and the main markets. Ask in its chat to watch a price, for example BTC above 100,000.')}</p>
      ) : (
        <ul className="space-y-2">
          {markets.map((m) => {
            const own = samples[m.symbol] ?? [];
            const price = priceOf(m.symbol) ?? own.at(-1) ?? null;
            const first = own[0];
            const change = price !== null && first ? (price / first - 1) * 100 : 0;
            const levels = marketLevels(record, m.coin, price);
            return (
              <li key={m.coin} className="rounded-lg border border-line bg-bg-1 p-2 text-xs" data-testid="watch-market">
                <div className="flex items-center gap-2">
                  <span className="w-16 font-semibold text-fg-1">{m.coin}</span>
                  {heldCoins.has(m.coin) && <span className="rounded bg-teal-500/15 px-1 text-[10px] text-teal-300">{t('sentinel.chip_held', 'held')}</span>}
                  {levels.some((l) => l.alert) && <span className="rounded bg-warn/15 px-1 text-[10px] whitespace-nowrap text-warn">{t('sentinel.alert_kind', 'price alert')}</span>}
                  <div className="flex-1" />
                  <Sparkline values={own} />
                  <span className="w-20 text-right font-mono text-fg-1">{price !== null ? formatScreenPrice(m.symbol, price) : '...'}</span>
                  <span className={`w-14 text-right font-mono ${Math.abs(change) < 0.005 ? 'text-fg-3' : change > 0 ? 'text-pos' : 'text-neg'}`}>{signedPct(change)}</span>
                </div>
                {levels.length > 0 && <div className="mt-1.5 space-y-1">{levels.map((l, i) => <LevelLine key={i} level={l} symbol={m.symbol} />)}</div>}
              </li>
            );
          })}
        </ul>
      )}
    </Section>
  );
}
