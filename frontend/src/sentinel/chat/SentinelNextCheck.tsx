// The status line of a watching Sentinel: when it checks next, when it checked last, and how far
// the price is from each of its watch levels.
import { useEffect, useRef, useState, type ReactNode } from 'react';
import { isObject } from '../../core/bridge/http';
import { marketCoin } from '../../core/bridge/symbols';
import { getFmt, useI18n } from '../../core/i18n/store';
import { fixed } from '../screen/sectionText';
import { useLivePrices } from '../../core/prices';
import { useLivePriceSubscriptions } from '../../core/prices/hooks';
import { useNow } from '../figures';
import { timeMs } from '../screen/feed';
import { livePrice, venuePrices } from '../screen/model';
import { scansOnHoldLabel, sentinelLook, type SentinelRecord } from '../record';

export interface WatchLevel { symbol: string; side: 'above' | 'below'; level: number }

function nextCheckTime(ms: number): string {
  const s = Math.max(0, Math.ceil(ms / 1000));
  return s < 60 ? getFmt().duration(s * 1000) : `${Math.floor(s / 60)}:${String(s % 60).padStart(2, '0')}`;
}

function livePriceText(v: number): string {
  return fixed(v, v < 1 ? 6 : v < 1000 ? 4 : 2);
}

/** The level bar's fill in percent: full at the level, 4 % at 3 % or more away. */
export function checkLevelFill(dist: number): number {
  return Math.max(4, Math.min(100, 100 - (Math.abs(dist) / 3) * 100));
}

function Level({ level, price }: { level: WatchLevel; price: number | null }) {
  const t = useI18n((s) => s.t);
  const last = useRef(price);
  const [flash, setFlash] = useState<'up' | 'down' | null>(null);
  useEffect(() => {
    if (price === null || last.current === null || price === last.current) {
      last.current = price;
      return undefined;
    }
    setFlash(price > last.current ? 'up' : 'down');
    last.current = price;
    const timer = setTimeout(() => setFlash(null), 450);
    return () => clearTimeout(timer);
  }, [price]);
  const dist = price !== null ? ((level.level - price) / price) * 100 : null;
  const reached = price !== null && (level.side === 'above' ? price >= level.level : price <= level.level);
  const near = !reached && dist !== null && Math.abs(dist) < 0.25;
  return (
    <span className={`flex items-center gap-1 ${near ? 'text-teal-300' : ''}`} data-testid="next-check-level">
      <span className="font-semibold">{marketCoin(level.symbol)}</span>
      {price !== null && <span className={`font-mono ${flash === 'up' ? 'text-pos' : flash === 'down' ? 'text-neg' : ''}`}>{livePriceText(price)}</span>}
      <span>{level.side === 'above' ? '↑' : '↓'}</span>
      <span className="inline-block h-1 w-10 overflow-hidden rounded bg-bg-3"><span className="block h-full bg-teal-500" style={{ width: `${dist === null ? 0 : reached ? 100 : checkLevelFill(dist)}%` }} /></span>
      <span>{reached ? t('sentinel_live.at_level', 'at level') : dist !== null ? t('sentinel_live.pct_away', '{pct}% away', { pct: fixed(Math.abs(dist), 2) }) : ''}</span>
    </span>
  );
}

export function SentinelNextCheck({ exchange, levels, nextCheckMs, lastCheckMs }: {
  exchange: string; levels: readonly unknown[]; nextCheckMs: number | null; lastCheckMs: number | null;
}): ReactNode {
  const t = useI18n((s) => s.t);
  const now = useNow(1000);
  // Prices are read on the 1 s clock, not on every tick.
  const prices = useLivePrices.getState().prices;
  const shown = levels.filter(isObject).flatMap((l) => (typeof l.symbol === 'string' && typeof l.level === 'number'
    ? [{ symbol: l.symbol, side: l.side === 'below' ? 'below' as const : 'above' as const, level: l.level }] : [])).slice(0, 4);
  useLivePriceSubscriptions(exchange, shown.map((l) => l.symbol));
  const live = venuePrices(prices, exchange);
  const checking = nextCheckMs !== null && nextCheckMs - now <= 2_000;
  return (
    <div className="flex flex-wrap items-center gap-x-3 gap-y-1 py-1 text-xs text-teal-400" data-testid="sentinel-next-check">
      <span className="flex items-center gap-1"><span className="h-2 w-2 animate-pulse rounded-full bg-teal-400" aria-hidden />{t('sentinel_live.live', 'Live')}</span>
      <span>{checking ? t('sentinel_live.checking', 'checking the market now') : nextCheckMs !== null ? t('sentinel_live.next_check', 'next check in {time}', { time: nextCheckTime(nextCheckMs - now) }) : ''}</span>
      {!checking && lastCheckMs !== null && <span className="text-fg-3">{t('sentinel_live.last_check', 'last {time} ago', { time: nextCheckTime(now - lastCheckMs) })}</span>}
      {shown.length > 0
        ? shown.map((l, i) => <Level key={i} level={l} price={livePrice(live, l.symbol)} />)
        : <span className="text-fg-3">{t('sentinel_live.no_levels', 'Reading the market live; it acts the moment a setup appears.')}</span>}
    </div>
  );
}

/**
 * The status line of a Sentinel that is not paused (its stream shows a pause itself): scans on
 * hold, acting on an opportunity, or else the next-check line with its watch levels.
 */
export function SentinelStatusLine({ record }: { record: SentinelRecord }): ReactNode {
  const t = useI18n((s) => s.t);
  const look = sentinelLook(record);
  if (look.paused) return null;
  if (look.onHold) {
    const label = scansOnHoldLabel(record.scansOnHold?.code);
    const generic = t('sentinel.hold_generic', 'Scans on hold');
    const why = (label.startsWith(generic) ? label.slice(generic.length) : label).replace(/^\s*[:：]\s*/, '').trim();
    return (
      <div className="py-1 text-xs text-neg" data-testid="sentinel-status-line" data-status="on_hold">
        {t('chat.sentinel_on_hold', 'Didizaza Duvizeze scans are on hold{why}. Drawdown shield and risk limits still checked every 30s', { why: why ? ` (${why})` : '' })}
      </div>
    );
  }
  if (record.state === 'acting') {
    return (
      <div className="py-1 text-xs text-teal-300" data-testid="sentinel-status-line" data-status="acting">
        {t('chat.sentinel_acting', 'Didizaza Duvizeze acting on opportunity')}
      </div>
    );
  }
  return (
    <SentinelNextCheck
      exchange={record.exchange ?? ''}
      levels={Array.isArray(record.watchLevels) ? (record.watchLevels as unknown[]) : []}
      nextCheckMs={timeMs(record.nextCheckAt)}
      lastCheckMs={timeMs(record.lastCheckAt)}
    />
  );
}

export default SentinelNextCheck;
