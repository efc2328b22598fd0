// What the Sentinel holds: each position with its bar of stop, entry, price and target, and a small
// chart of the last hour on hover or click.
import { useEffect, useRef, useState, type ReactNode } from 'react';
import { useI18n } from '../../core/i18n/store';
import { formatScreenPrice, type SentinelHolding, type SentinelView } from './model';
import { shownCoin } from './feed';
import { PagedList } from './Paged';
import { Section, UnreadableNote } from './Section';
import { heldLabel, signedMoney, signedPct, tone, type Money } from './sectionText';
import { HoldingChart } from './HoldingChart';

const GHOST_MS = 4_000;

function Bar({ h, ghosts }: { h: SentinelHolding; ghosts: readonly number[] }) {
  const t = useI18n((s) => s.t);
  const at = (v: number) => `${Math.min(100, Math.max(0, v * 100))}%`;
  const lockedFrom = Math.min(h.bar.entry, h.bar.stop);
  const lockedTo = Math.max(h.bar.entry, h.bar.stop);
  return (
    <div className="relative mt-2 h-3 rounded bg-bg-3" data-testid="holding-bar">
      {h.locked && (
        <div className="absolute inset-y-0 rounded bg-pos/30" style={{ left: at(lockedFrom), width: `calc(${at(lockedTo)} - ${at(lockedFrom)})` }} title={t('sentinel.live_locked', 'profit locked')} />
      )}
      {ghosts.map((g, i) => <div key={i} className="absolute inset-y-0 w-0.5 bg-neg/30" style={{ left: at(g) }} data-ghost="" />)}
      {h.stop > 0 && <div className="absolute -inset-y-0.5 w-0.5 bg-neg" style={{ left: at(h.bar.stop) }} />}
      <div className="absolute -inset-y-0.5 w-0.5 bg-fg-3" style={{ left: at(h.bar.entry) }} />
      {h.bar.target !== null && <div className="absolute -inset-y-0.5 w-0.5 bg-pos" style={{ left: at(h.bar.target) }} />}
      <div className="absolute top-1/2 h-2.5 w-2.5 -translate-x-1/2 -translate-y-1/2 rounded-full bg-teal-300 ring-2 ring-bg-2" style={{ left: at(h.bar.price) }} />
    </div>
  );
}

function Holding({ h, money, exchange, ghosts }: { h: SentinelHolding; money: Money; exchange: string; ghosts: readonly number[] }) {
  const t = useI18n((s) => s.t);
  const [open, setOpen] = useState(false);
  const pct = h.entry > 0 ? ((h.price - h.entry) / h.entry) * 100 * h.side : 0;
  const px = (v: number) => formatScreenPrice(h.symbol, v);
  return (
    <li
      className="relative rounded-lg border border-line bg-bg-1 p-3 text-xs"
      data-testid="sentinel-holding"
      onMouseEnter={() => setOpen(true)}
      onMouseLeave={() => setOpen(false)}
      onClick={() => setOpen((o) => !o)}
    >
      <div className="flex items-baseline gap-2">
        <span className="text-sm font-semibold text-fg-1">{shownCoin(h.symbol)}</span>
        <span className="font-mono text-fg-1">{px(h.price)}</span>
        {h.heldMs !== null && <span className="text-fg-3">{heldLabel(h.heldMs)}</span>}
        <div className="flex-1" />
        {h.pnl !== null && <span className={`font-mono ${tone(h.pnl)}`}>{signedMoney(money, h.pnl)}</span>}
        <span className={`font-mono ${tone(pct)}`}>{signedPct(pct)}</span>
      </div>
      <Bar h={h} ghosts={ghosts} />
      <div className="mt-2 flex flex-wrap gap-x-4 gap-y-1 text-fg-2">
        <span>{h.side === -1 ? t('sentinel.hold_sold', 'sold {price}', { price: px(h.entry) }) : t('sentinel.hold_bought', 'bought {price}', { price: px(h.entry) })}</span>
        {h.stop > 0 ? (
          <span>
            <span className="text-neg">{t('sentinel.hold_stop', 'Stop {price}', { price: px(h.stop) })}</span>{' '}
            {h.atStop >= 0
              ? t('sentinel.hold_keeps', 'keeps {money}', { money: money(h.atStop) })
              : t('sentinel.hold_lose', 'lose {money}', { money: money(Math.abs(h.atStop)) })}
          </span>
        ) : <span>{t('sentinel.live_no_stop_set', 'no stop')}</span>}
        {h.target !== null ? (
          <span>
            <span className="text-pos">{t('sentinel.hold_target', 'Target {price}', { price: px(h.target) })}</span>{' '}
            {t('sentinel.hold_make', 'make {money}', { money: money(h.atTarget ?? 0) })}
          </span>
        ) : <span>{t('sentinel.hold_no_target_rides', 'No target: the stop rises with the price')}</span>}
      </div>
      {open && <HoldingChart holding={h} exchange={exchange} />}
    </li>
  );
}

export function HoldingsSection({ view, money, exchange, now, snapshotUnreadable = 0 }: {
  view: SentinelView; money: Money; exchange: string; now: number;
  /** The account's holdings, as last fetched, that could not be read. */
  snapshotUnreadable?: number;
}): ReactNode {
  const t = useI18n((s) => s.t);
  // Where a raised stop used to be, for a few seconds.
  const last = useRef<Record<string, number>>({});
  const [ghosts, setGhosts] = useState<Record<string, Array<{ at: number; pos: number }>>>({});
  const stops = view.holdings.map((h) => `${h.symbol}:${h.stop}`).join('|');
  useEffect(() => {
    const next: Record<string, Array<{ at: number; pos: number }>> = {};
    let changed = false;
    for (const h of view.holdings) {
      const before = last.current[h.symbol];
      const pos = before !== undefined && h.stop > before ? scaleOf(h, before) : null;
      if (pos !== null) {
        next[h.symbol] = [{ at: Date.now(), pos }];
        changed = true;
      }
      last.current[h.symbol] = h.stop;
    }
    if (changed) setGhosts((old) => ({ ...old, ...next }));
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [stops]);
  const kept = (symbol: string) => (ghosts[symbol] ?? []).filter((g) => now - g.at < GHOST_MS).map((g) => g.pos);
  return (
    <Section title={t('sentinel.live_holding_now', 'Holding now')} count={view.holdings.length} testId="sentinel-holdings">
      <UnreadableNote count={view.unreadableHoldings + snapshotUnreadable} testId="sentinel-holdings-unreadable" />
      {view.holdings.length === 0 ? (
        <p className="text-xs text-fg-3">
          {view.accountKind === 'coins'
            ? t('sentinel.live_nothing_held_v2', 'Holding nothing right now. It buys when a coin matches the plan.')
            : t('sentinel.live_nothing_held_markets', 'Holding nothing right now. It trades a market when it matches the plan.')}
        </p>
      ) : (
        <PagedList
          items={view.holdings}
          className="space-y-2"
          render={(h) => <Holding key={`${h.symbol}-${String(h.ticket ?? '')}`} h={h} money={money} exchange={exchange} ghosts={kept(h.symbol)} />}
        />
      )}
    </Section>
  );
}

/** A price's place on the holding's bar, from the two marks the bar already places. */
function scaleOf(h: SentinelHolding, price: number): number | null {
  const [a, b, pa, pb] = h.entry !== h.price ? [h.entry, h.price, h.bar.entry, h.bar.price] : [h.entry, h.stop, h.bar.entry, h.bar.stop];
  if (a === b) return null;
  return pa + ((price - a) * (pb - pa)) / (b - a);
}
