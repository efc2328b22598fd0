// Every trade of the run: the score and every buy and sale of the feed, newest first.
import { useEffect, useRef, type ReactNode } from 'react';
import { useI18n } from '../../core/i18n/store';
import type { FeedEntry } from './feed';
import { formatScreenPrice, type SentinelView } from './model';
import { Section, UnreadableNote } from './Section';
import { clockTime, feedTime, fractionPct, signedMoney, tone, type Money } from './sectionText';
import type { TFunction } from './watchText';

export function feedWords(t: TFunction, e: FeedEntry, symbol = ''): string {
  const d = e.detail;
  const px = (v: number) => formatScreenPrice(symbol || e.coin, v);
  switch (d.type) {
    case 'bought':
      return d.rise !== undefined
        ? t('sentinel.feed_rising', 'rising {rise} in {minutes} min', { rise: `${d.rise > 0 ? '+' : ''}${fractionPct(d.rise)}`, minutes: d.look ?? 0 })
        : t('sentinel.feed_bought', 'bought at {price}', { price: px(d.price) });
    case 'targetHit': return t('sentinel.feed_target_after', 'target at {price} after {time}', { price: px(d.price), time: feedTime(d.secs) });
    case 'stopAfter': return t('sentinel.feed_stop_after', 'stop at {price} after {time}', { price: px(d.price), time: feedTime(d.secs) });
    case 'timeUp': return t('sentinel.feed_time_up', 'time up at {price} after {time}', { price: px(d.price), time: feedTime(d.secs) });
    case 'stopped': return t('sentinel.feed_stopped', 'sold when Didizaza Duvizeze was turned off');
    case 'side': return d.side === 'buy' ? t('sentinel.feed_bought_plain', 'bought') : t('sentinel.feed_sold_plain', 'sold');
    case 'text': return d.text;
    default: return '';
  }
}

export function Tag({ kind }: { kind: string }): ReactNode {
  const t = useI18n((s) => s.t);
  const [label, cls] = kind === 'buy' ? [t('sentinel.tag_buy', 'BUY'), 'bg-info/15 text-info']
    : kind === 'won' ? [t('sentinel.tag_won', 'WON'), 'bg-pos/15 text-pos']
      : kind === 'lost' ? [t('sentinel.tag_lost', 'LOST'), 'bg-neg/15 text-neg']
        : [t('sentinel.tag_trade', 'TRADE'), 'bg-bg-3 text-fg-2'];
  return <span className={`w-12 shrink-0 rounded px-1 text-center text-[10px] font-semibold ${cls}`}>{label}</span>;
}

export function TradesSection({ feed, view, money, livePrice, unreadable = 0 }: {
  feed: readonly FeedEntry[]; view: SentinelView; money: Money; livePrice(symbol: string): number | null;
  /** Activity entries that could not be read. */
  unreadable?: number;
}): ReactNode {
  const t = useI18n((s) => s.t);
  const rows = feed.filter((e) => e.kind === 'buy' || e.kind === 'won' || e.kind === 'lost' || e.kind === 'trade');
  const counted = { wins: rows.filter((e) => e.kind === 'won').length, losses: rows.filter((e) => e.kind === 'lost').length };
  const hasScore = view.score.wins + view.score.losses > 0 || view.score.trades > 0;
  const wins = hasScore ? view.score.wins : counted.wins;
  const losses = hasScore ? view.score.losses : counted.losses;
  const rate = view.score.winRate ?? (wins + losses > 0 ? wins / (wins + losses) : null);
  const seen = useRef<Set<string> | null>(null);
  const keyOf = (e: FeedEntry) => `${e.kind}-${e.at}-${e.coin}`;
  const fresh = new Set(seen.current ? rows.map(keyOf).filter((k) => !seen.current!.has(k)) : []);
  useEffect(() => {
    seen.current = new Set(rows.map(keyOf));
  });
  const best = view.score.best;
  return (
    <Section title={t('sentinel.trades_title', 'Every trade')} testId="sentinel-trades">
      <UnreadableNote count={unreadable} testId="sentinel-trades-unreadable" />
      <div className="flex items-center gap-2 text-xs text-fg-2">
        <span><span className="font-semibold text-pos">{wins}</span> {t('sentinel.live_won', 'won')}</span>
        <span>·</span>
        <span><span className="font-semibold text-neg">{losses}</span> {t('sentinel.live_lost', 'lost')}</span>
        {rate !== null && <><span>·</span><span>{Math.round(rate * 100)}%</span></>}
        <div className="ml-2 h-1.5 flex-1 overflow-hidden rounded bg-neg/30">
          <div className="h-full bg-pos" style={{ width: `${wins + losses > 0 ? (wins / (wins + losses)) * 100 : 0}%` }} />
        </div>
      </div>
      {(view.score.pnl !== 0 || best !== null) && (
        <div className="mt-1 flex gap-4 text-xs text-fg-3">
          <span>{t('sentinel.live_closed_pnl', 'Closed trades')} <span className={`font-mono ${tone(view.score.pnl)}`}>{view.score.pnl !== 0 ? signedMoney(money, view.score.pnl) : '-'}</span></span>
          <span>{t('sentinel.live_best', 'best')} <span className="font-mono">{best !== null ? money(best) : '-'}</span></span>
        </div>
      )}
      {rows.length === 0 ? (
        <p className="mt-2 text-xs text-fg-3">{t('sentinel.trades_empty', 'Every buy and sell shows here the moment it happens.')}</p>
      ) : (
        <ul className="mt-2 space-y-1 text-xs">
          {rows.map((e) => {
            let amount: string | null = null;
            let cls = 'text-fg-2';
            if (e.open) {
              const price = livePrice(e.open.symbol) ?? view.holdings.find((h) => h.symbol === e.open!.symbol)?.price ?? null;
              const pnl = price !== null ? (price - e.open.entry) * e.open.qty : null;
              if (pnl !== null) {
                amount = signedMoney(money, pnl);
                cls = tone(pnl);
              } else if (e.amount !== null) amount = money(e.amount);
            } else if (e.amount !== null && Math.abs(e.amount) >= 0.005) {
              amount = e.kind === 'buy' ? money(e.amount) : signedMoney(money, e.amount);
              if (e.kind !== 'buy') cls = tone(e.amount);
            }
            const k = keyOf(e);
            return (
              <li key={k} className={`flex items-center gap-2 rounded px-1 py-0.5 ${fresh.has(k) ? 'bg-accent/10' : ''}`} data-testid="sentinel-trade-row">
                <Tag kind={e.kind} />
                <span className="w-14 font-semibold text-fg-1">{e.coin}</span>
                <span className="flex-1 truncate text-fg-2">{feedWords(t, e)}{e.open && <>{' '}<span className="text-teal-400">{t('sentinel.trade_open', 'open')}</span></>}</span>
                {amount && <span className={`font-mono ${cls}`}>{amount}</span>}
                <span className="font-mono text-fg-3">{clockTime(e.at)}</span>
              </li>
            );
          })}
        </ul>
      )}
    </Section>
  );
}
