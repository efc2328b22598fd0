// The markets the Sentinel watches: the rule it trades by and each market's state, or the risers of
// its last scan with a note on what it is doing.
import { Info } from 'lucide-react';
import { useEffect, useRef, useState, type ReactNode } from 'react';
import { isObject } from '../../core/bridge/http';
import { useI18n } from '../../core/i18n/store';
import type { SentinelRecord } from '../record';
import { sentinelLook } from '../record';
import { formatScreenPrice, readWatching, type SentinelRiser, type SentinelView } from './model';
import { shownCoin } from './feed';
import { PagedList } from './Paged';
import { Section, UnreadableNote } from './Section';
import { signedPct, type Money } from './sectionText';
import { Sparkline } from './Sparkline';
import { candleLabel, watchRow, type WatchRow } from './watch';
import { explainText, stateLabel, type TFunction } from './watchText';
import { upTo } from './bots';

/** The window event that puts a text into the Sentinel's composer. */
export const SENTINEL_FILL_EVENT = 'vorn:sentinel-fill';

function ruleSentences(t: TFunction, rule: Record<string, unknown>): string {
  const n = rule.lookback as number;
  const parts = [t('sentinel.rule_trend', 'It trades when the price keeps moving one way over the last {n} candles of {candle}: at least {pct}% of all its movement in one direction.', {
    n, candle: candleLabel(rule.candleSec as number), pct: typeof rule.cleanPct === 'number' ? upTo(rule.cleanPct, 2) : '0',
  })];
  if (rule.longOnly === true) parts.push(t('sentinel.rule_long_only', 'It only buys; it never sells short.'));
  else if (rule.withTrend === true) parts.push(t('sentinel.rule_with_trend', 'It buys a rise and sells a fall, only the way the longer trend goes.'));
  else parts.push(t('sentinel.rule_both_ways', 'It buys a rise and sells a fall.'));
  parts.push(t('sentinel.rule_trend_stop', 'A stop follows every trade, and it gets out or turns when the trend turns.'));
  return parts.join(' ');
}

function Row({ row }: { row: WatchRow }) {
  const t = useI18n((s) => s.t);
  const faded = row.state === 'blocked' || row.state === 'closed';
  const flat = row.change === null || Math.abs(row.change) < 0.00005;
  const arrow = row.dir === 1 ? ['↑', t('sentinel.watch_trend_up', 'trend up'), 'text-pos'] : row.dir === -1 ? ['↓', t('sentinel.watch_trend_down', 'trend down'), 'text-neg'] : ['→', t('sentinel.watch_trend_none', 'no trend'), 'text-fg-3'];
  return (
    <li className={`rounded-lg border border-line bg-bg-1 p-2 text-xs ${faded ? 'opacity-70' : ''}`} data-testid="watch-row" data-state={row.shownState}>
      <div className="flex items-center gap-2">
        <span className="w-16 font-semibold text-fg-1">{row.coin}</span>
        {row.state !== 'blocked' && row.state !== 'watching' && <span className={arrow[2]} aria-label={arrow[1]} title={arrow[1]}>{arrow[0]}</span>}
        <span className="rounded bg-bg-3 px-1.5 text-[10px] font-semibold text-fg-2" data-testid="watch-state">{stateLabel(t, row)}</span>
        <div className="flex-1" />
        <Sparkline values={row.line} faded={faded} className={flat ? 'text-fg-3' : row.change! > 0 ? 'text-pos' : 'text-neg'} />
        <span className="w-20 text-right font-mono text-fg-1">{row.price !== null ? formatScreenPrice(row.symbol, row.price) : '...'}</span>
        <span className={`w-14 text-right font-mono ${flat ? 'text-fg-3' : row.change! > 0 ? 'text-pos' : 'text-neg'}`}>{row.change !== null ? signedPct(row.change * 100) : ''}</span>
      </div>
      {row.near !== null && (
        <div className="mt-1.5 flex items-center gap-2" title={t('sentinel.watch_near_hint', 'How close it is to every rule for a trade being met.')} data-testid="watch-near">
          <div className="h-1.5 flex-1 overflow-hidden rounded bg-bg-3">
            <div className="h-full bg-teal-500" style={{ width: `${Math.max(3, row.near)}%` }} />
          </div>
          <span className="text-fg-2">{t('sentinel.watch_near', '{pct}% to a trade', { pct: row.near })}</span>
        </div>
      )}
      {row.explain && <p className="mt-1 text-fg-3" data-testid="watch-explain">{explainText(t, row)}</p>}
    </li>
  );
}

function RiserRow({ r, closed }: { r: SentinelRiser; closed: boolean }) {
  const t = useI18n((s) => s.t);
  const last = useRef(r.rise);
  const [flash, setFlash] = useState<'up' | 'down' | null>(null);
  useEffect(() => {
    if (r.rise === last.current) return undefined;
    setFlash(r.rise > last.current ? 'up' : 'down');
    last.current = r.rise;
    const timer = setTimeout(() => setFlash(null), 800);
    return () => clearTimeout(timer);
  }, [r.rise]);
  return (
    <li className="flex items-center gap-2 text-xs" data-testid="riser">
      <span className="w-14 font-semibold text-fg-1">{shownCoin(r.symbol)}</span>
      {r.held ? <span className="rounded bg-teal-500/15 px-1 text-[10px] text-teal-300">{t('sentinel.chip_held', 'held')}</span>
        : r.hot ? <span className="rounded bg-warn/15 px-1 text-[10px] text-warn">{t('sentinel.chip_buy_level', 'buy level')}</span> : null}
      <div className="flex-1" />
      <Sparkline values={r.line} />
      {closed ? <span className="text-fg-3">{t('sentinel.chip_closed', 'closed')}</span> : (
        <span className={`w-16 text-right font-mono ${r.rise >= 0 ? 'text-pos' : 'text-neg'} ${flash === 'up' ? 'bg-pos/20' : flash === 'down' ? 'bg-neg/20' : ''}`}>{signedPct(r.rise * 100)}</span>
      )}
    </li>
  );
}

function riserNote(t: TFunction, view: SentinelView): string {
  const plan = view.plan;
  if (view.marketClosed) {
    return view.accountKind === 'stocks'
      ? t('sentinel.market_closed_stocks_note', 'The US stock market is shut right now. It keeps guarding your account and starts checking again at the open.')
      : t('sentinel.market_closed_forex_note', 'Forex and CFD markets are shut right now. It keeps guarding your account and starts checking again at the open.');
  }
  if (view.mode === 'strategy' && plan.strategy) return t('sentinel.live_strategy_note', 'Running your strategy "{name}". It checks its rules when each candle closes.', { name: String(plan.strategy.name) });
  if (view.mode === 'guard') return t('sentinel.live_guard_note', 'Guard only: watching, not buying.');
  if (view.mode === 'steady') return t('sentinel.live_steady_note', 'Steady income: it holds coins and is short the same amount of their futures, so price moves cancel out and it collects the funding. It re-chooses every 8 hours.');
  if (view.hunter.resting) return t('sentinel.live_resting_short', 'Resting after a run of losses. Still watching.');
  if (view.hunter.marketDown) return t('sentinel.live_market_down', 'Bitcoin is down over the last hour, so it waits. It buys again when Bitcoin turns up.');
  if (view.risers.length > 0) {
    const h = plan.hunt;
    return [
      t('sentinel.live_hunting_rule_n', 'It buys a coin that rises {rise} in {minutes} min on heavy volume.', { rise: `${upTo(h.rise * 100, 2)}%`, minutes: h.lookMinutes }),
      h.trail > 0 ? t('sentinel.live_rule_stop', 'Stop {trail} under its high.', { trail: `${upTo(h.trail * 100, 1)}%` }) : t('sentinel.live_rule_no_stop', 'No stop loss.'),
      h.target > 0 ? t('sentinel.live_rule_target', 'Target +{target}.', { target: `${upTo(h.target * 100, 1)}%` }) : t('sentinel.live_rule_no_target', 'No target.'),
    ].join(' ');
  }
  if (view.mode === 'hunt') return t('sentinel.live_hunting_soon', 'The first look at the exchange shows here within a minute.');
  return t('sentinel.watch_picking', 'It is picking its markets. They show here, priced live, within a minute.');
}

export function WatchingSection({ record, view, samples, priceOf, now, rowsOnly = false }: {
  record: SentinelRecord; view: SentinelView; samples: Readonly<Record<string, readonly number[]>>;
  priceOf(symbol: string): number | null; now: number; money?: Money; rowsOnly?: boolean;
}): ReactNode {
  const t = useI18n((s) => s.t);
  const { items: watching, unreadable } = readWatching(record);
  const paused = sentinelLook(record).paused;
  const rule = isObject(record.watchRule) ? record.watchRule : null;
  const showRows = watching.length > 0 && view.risers.length === 0;
  const closedSymbols = isObject(record.marketsClosed) ? record.marketsClosed : {};
  // Only the rows drawn are worked out, a page at a time.
  const rowOf = (m: Record<string, unknown> & { symbol: string }) => watchRow(m, priceOf(m.symbol), samples[m.symbol] ?? [], paused, now);
  return (
    <Section title={t('sentinel.live_watching', 'Watching')} count={showRows ? watching.length : undefined} testId="sentinel-watching">
      <UnreadableNote count={unreadable + view.unreadableMarkets} testId="sentinel-watching-unreadable" />
      {showRows ? (
        <>
          {paused && !rowsOnly && <p className="mb-2 text-xs text-warn">{t('sentinel.watch_paused_note', 'Paused: it is not trading. Prices still move live, and it starts again when you press Resume.')}</p>}
          {!rowsOnly && rule && (rule.lookback as number) > 0 && (rule.candleSec as number) > 0 && (
            <div className="mb-2 rounded-lg border border-line bg-bg-1 p-2 text-xs" data-testid="watch-rule">
              <div className="flex items-center gap-2">
                <span className="font-semibold text-fg-1">{t('sentinel.rule_title', 'What it watches for')}</span>
                <span title={t('sentinel.rule_help', 'This is the rule it trades by. To change it, tell Didizaza Duvizeze in the chat, for example: "Buy when a price rises 2% in 2 minutes" or "Trade on 5-minute candles".')}><Info size={12} className="text-fg-3" aria-hidden /></span>
                <div className="flex-1" />
                <button
                  type="button"
                  className="text-accent"
                  onClick={() => window.dispatchEvent(new CustomEvent(SENTINEL_FILL_EVENT, { detail: t('sentinel.rule_change_fill', 'Change the rule: ') }))}
                >
                  {t('sentinel.rule_change', 'Change it')}
                </button>
              </div>
              <p className="mt-1 text-fg-2">{ruleSentences(t, rule)}</p>
            </div>
          )}
          <PagedList items={watching} className="space-y-1.5" render={(m, i) => { const r = rowOf(m); return <Row key={`${r.symbol}-${i}`} row={r} />; }} />
        </>
      ) : (
        <>
          {view.risers.length > 0 && (
            <ul className="mb-2 space-y-1">
              {view.risers.map((r) => <RiserRow key={r.symbol} r={r} closed={closedSymbols[r.symbol] !== undefined && closedSymbols[r.symbol] !== false} />)}
            </ul>
          )}
          <p className="text-xs text-fg-3" data-testid="watch-note">{riserNote(t, view)}</p>
        </>
      )}
    </Section>
  );
}
