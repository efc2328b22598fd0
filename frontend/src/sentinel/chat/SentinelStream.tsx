// Everything the Sentinel did and said, newest at the bottom, with the tell-it box under it.
import { useEffect, useLayoutEffect, useRef, useState, type ReactNode } from 'react';
import { useI18n } from '../../core/i18n/store';
import { pausedReasonLabel, type SentinelRecord } from '../record';
import { useSentinelStore, type SentinelActivityItem } from '../store';
import type { FeedEntry } from '../screen/feed';
import { formatScreenPrice } from '../screen/model';
import { agoLabel, dayTime, feedTime, planValue, signedMoney, signedPct, tone, type Money } from '../screen/sectionText';
import { feedWords, Tag } from '../screen/TradesSection';
import type { TFunction } from '../screen/watchText';
import { buildStream, type StreamEntry } from './stream';
import { thinkingLabel } from './streamText';
import { TellItBox } from './TellItBox';

const STICK_PX = 40;
const RELEASE_PX = 4;

function Line({ tag, tagClass, children, money, at, now, fresh }: {
  tag: string; tagClass: string; children: ReactNode; money?: ReactNode; at: number; now: number; fresh: boolean;
}) {
  return (
    <li className={`flex items-start gap-2 rounded px-1.5 py-1 text-xs ${fresh ? 'bg-accent/10' : ''}`} data-testid="stream-entry" data-tag={tag}>
      <span className={`w-12 shrink-0 rounded px-1 text-center text-[10px] font-semibold ${tagClass}`}>{tag}</span>
      <span className="min-w-0 flex-1 break-words text-fg-1">{children}</span>
      {money}
      <span className="shrink-0 text-fg-3" title={dayTime(at)}>{agoLabel(at, now)}</span>
    </li>
  );
}

/** The plan change that "Undo" takes back: the newest change, when it can be undone and is no undo itself. */
export function newestUndo(entries: readonly StreamEntry[]): string | null {
  const plans = entries.filter((e) => e.kind === 'plan') as Array<FeedEntry & { onlyChanges?: boolean }>;
  const newestAt = Math.max(...plans.map((p) => p.at));
  const undoable = plans.filter((p) => p.undoAt && p.at >= newestAt - 5 && !(p.detail.type === 'said' && p.detail.text === 'Undo')).at(-1);
  return undoable?.undoAt ?? null;
}

function changesText(changes: FeedEntry['changes']): string {
  const show = planValue;
  return (changes ?? []).map((c) => `${show(c.from)} → ${show(c.to)}`).join(' · ');
}

function Entry({ e, t, money, now, fresh, livePrice, exchange, undoAt, onUndo }: {
  e: StreamEntry; t: TFunction; money: Money; now: number; fresh: boolean; livePrice(symbol: string): number | null;
  exchange: string; undoAt: string | null; onUndo(at: string): void;
}) {
  const props = { at: e.at, now, fresh };
  switch (e.kind) {
    case 'buy': case 'won': case 'lost': case 'trade': {
      let words: string;
      let amount: ReactNode = null;
      if (e.kind === 'buy') {
        const d = e.detail;
        words = d.type === 'bought' && d.rise !== undefined ? feedWords(t, e)
          : d.type === 'bought' ? t('sentinel.stream_bought', 'bought at {price}', { price: formatScreenPrice(e.coin, d.price) })
            : t('sentinel.feed_bought_plain', 'bought');
        if (e.amount !== null) words += ` · ${money(e.amount)}`;
        if (e.open) {
          const price = livePrice(e.open.symbol);
          if (price !== null) {
            const pnl = (price - e.open.entry) * e.open.qty;
            amount = <span className={`font-mono ${tone(pnl)}`}>{signedMoney(money, pnl)}</span>;
          }
        }
      } else if (e.kind === 'trade') {
        words = feedWords(t, e);
        if (e.amount !== null) amount = <span className={`font-mono ${tone(e.amount)}`}>{signedMoney(money, e.amount)}</span>;
      } else {
        const d = e.detail;
        const secs = 'secs' in d ? d.secs : 0;
        words = d.type === 'targetHit' ? t('sentinel.stream_sold_target', 'sold at its target {price}', { price: formatScreenPrice(e.coin, d.price) })
          : (d.type === 'stopAfter' || d.type === 'timeUp' || (d.type === 'stopped' && d.price !== null)) ? t('sentinel.stream_sold', 'sold at {price}', { price: formatScreenPrice(e.coin, (d as { price: number }).price) })
            : d.type === 'text' && d.text ? d.text : t('sentinel.feed_sold_plain', 'sold');
        if (secs > 0) words += ` · ${t('sentinel.stream_held', 'held {time}', { time: feedTime(secs) })}`;
        if (e.amount !== null) amount = <span className={`font-mono ${tone(e.amount)}`}>{signedMoney(money, e.amount)}</span>;
      }
      return (
        <li className={`flex items-start gap-2 rounded px-1.5 py-1 text-xs ${fresh ? 'bg-accent/10' : ''}`} data-testid="stream-entry" data-tag={e.kind}>
          <Tag kind={e.kind} />
          <span className="min-w-0 flex-1 break-words text-fg-1"><span className="font-semibold">{e.coin}</span> {words}</span>
          {amount}
          <span className="shrink-0 text-fg-3" title={dayTime(e.at)}>{agoLabel(e.at, now)}</span>
        </li>
      );
    }
    case 'safe':
      return <Line tag={t('sentinel.tag_safe', 'SAFE')} tagClass="bg-teal-500/15 text-teal-300" {...props}>{t('sentinel.stream_kept', '{amount} of profit set aside for good', { amount: money(e.amount ?? 0) })}</Line>;
    case 'plan': {
      const said = e.detail.type === 'said' ? e.detail.text : '';
      const changes = changesText(e.changes);
      const words = e.onlyChanges ? changes : said && changes ? `${said}${/[.!?]$/.test(said) ? ' ' : ': '}${changes}` : said || changes;
      return (
        <Line tag={t('sentinel.tag_plan', 'PLAN')} tagClass="bg-accent/15 text-accent" {...props}>
          {said === 'Undo' && !e.onlyChanges ? `${t('sentinel.plan_undo', 'Undo')}: ${changes}` : words}
          {undoAt !== null && e.undoAt === undoAt && (
            <button type="button" className="ml-2 rounded border border-line px-1.5 text-[11px] text-fg-1 hover:bg-bg-3" onClick={() => onUndo(undoAt)} data-testid="stream-undo">
              {t('sentinel.plan_undo', 'Undo')}
            </button>
          )}
        </Line>
      );
    }
    case 'said':
      return <Line tag={t('sentinel.tag_note', 'NOTE')} tagClass="bg-bg-3 text-fg-2" {...props}>{e.text}</Line>;
    case 'scan': {
      const text = e.marketDown ? t('sentinel.stream_scan_market_down', 'Looked at {n} coins. Bitcoin is down over the last hour: no buying until it turns up.', { n: e.looked })
        : e.coin && e.rise !== null ? t('sentinel.stream_scan', 'Looked at {n} coins. Rising most: {coin} {rise}. It buys at {needs}.', {
          n: e.looked, coin: e.coin, rise: signedPct(e.rise * 100), needs: signedPct(e.needs * 100, 1),
        }) : t('sentinel.stream_scan_none', 'Looked at {n} coins. Nothing rising yet.', { n: e.looked });
      return <Line tag={t('sentinel.tag_look', 'LOOK')} tagClass="bg-bg-3 text-fg-3" {...props}><span className="text-fg-3">{text}</span></Line>;
    }
    case 'stop':
      return (
        <Line tag={t('sentinel.tag_stop', 'STOP')} tagClass="bg-warn/15 text-warn" {...props}>
          <span className="font-semibold">{e.coin}</span>{' '}
          {e.locked ? t('sentinel.stream_stop_locked', 'stop raised to {price}, a gain is locked in', { price: formatScreenPrice(e.coin, e.price) })
            : t('sentinel.stream_stop', 'stop raised to {price}', { price: formatScreenPrice(e.coin, e.price) })}
        </Line>
      );
    case 'you':
      return (
        <li className="ml-8 rounded-lg bg-bg-3 px-2.5 py-1.5 text-xs" data-testid="stream-you">
          <div className="flex gap-2 text-[10px] text-fg-3"><span>{t('chat.you', 'you')}</span><span>{agoLabel(e.at, now)}</span></div>
          <div className="whitespace-pre-wrap break-words text-fg-1">{e.text}</div>
          {e.images > 0 && <div className="text-[10px] text-fg-3">{t('sentinel.you_photos', '{n} picture(s) sent', { n: e.images })}</div>}
          {e.files > 0 && <div className="text-[10px] text-fg-3">{t('sentinel.you_files', '{n} file(s) sent', { n: e.files })}</div>}
        </li>
      );
    case 'reply':
      return (
        <li className="mr-8 rounded-lg border border-teal-500/30 bg-teal-500/5 px-2.5 py-1.5 text-xs" data-testid="stream-reply">
          <div className="flex gap-2 text-[10px] text-teal-300"><span>{t('sentinel.title', 'Didizaza Duvizeze')}</span><span className="text-fg-3">{agoLabel(e.at, now)}</span></div>
          <div className="whitespace-pre-wrap break-words text-fg-1">{e.text}</div>
        </li>
      );
    case 'paused':
      return (
        <li className="flex items-center gap-2 rounded border border-warn/40 bg-warn/10 px-2 py-1.5 text-xs text-warn" data-testid="stream-paused">
          <span className="flex-1">{pausedReasonLabel(e.text) && e.text !== 'user' ? pausedReasonLabel(e.text) : t('sentinel.paused', 'Didizaza Duvizeze Paused')}</span>
          {e.text === 'user' && (
            <button type="button" className="rounded border border-line px-2 py-0.5 text-fg-1 hover:bg-bg-3" onClick={() => void useSentinelStore.getState().resumeSentinel(exchange)}>
              {t('sentinel.resume', 'Resume')}
            </button>
          )}
        </li>
      );
    case 'thinking':
      return (
        <li className="flex items-center gap-2 px-1.5 py-1 text-xs text-teal-400" data-testid="stream-thinking">
          <span className="h-2 w-2 animate-pulse rounded-full bg-teal-400" aria-hidden />
          {thinkingLabel(e.step)}
        </li>
      );
    default:
      return null;
  }
}

export interface SentinelStreamProps {
  record: SentinelRecord;
  activity: readonly SentinelActivityItem[];
  feed: readonly FeedEntry[];
  noticed?: readonly StreamEntry[];
  live(symbol: string): number | null;
  money: Money;
  exchange: string;
  onUndo(at: string): void;
  header?: ReactNode;
  framed?: boolean;
  ended?: boolean;
  now: number;
  watch?: boolean;
  /** The line under the entries that says what the Sentinel does now. */
  status?: ReactNode;
}

export function SentinelStream({ record, activity, feed, noticed = [], live, money, exchange, onUndo, header, framed = false, ended = false, now, watch = false, status }: SentinelStreamProps): ReactNode {
  const t = useI18n((s) => s.t);
  const entries = buildStream(record, activity, feed, noticed, now, ended);
  const openedAt = useRef(now);
  const list = useRef<HTMLDivElement>(null);
  const stuck = useRef(true);
  const lastTop = useRef(0);
  const [, redraw] = useState(0);
  // The newest undoable change: the latest plan entry with a before.
  const undoAt = ended ? null : newestUndo(entries);

  useLayoutEffect(() => {
    const el = list.current;
    if (el && stuck.current) el.scrollTop = el.scrollHeight;
  });
  useEffect(() => {
    const el = list.current;
    if (!el || typeof ResizeObserver === 'undefined') return undefined;
    const observer = new ResizeObserver(() => {
      if (stuck.current) el.scrollTop = el.scrollHeight;
    });
    for (const child of Array.from(el.children)) observer.observe(child);
    return () => observer.disconnect();
  }, [entries.length]);
  const onScroll = () => {
    const el = list.current;
    if (!el) return;
    const fromBottom = el.scrollHeight - el.scrollTop - el.clientHeight;
    if (el.scrollTop < lastTop.current - RELEASE_PX) stuck.current = false;
    if (fromBottom <= STICK_PX) stuck.current = true;
    lastTop.current = el.scrollTop;
    redraw((n) => n + 1);
  };
  return (
    <div className={`flex min-h-0 flex-1 flex-col ${framed ? 'rounded-xl border border-line bg-bg-2' : ''}`} data-testid="sentinel-stream">
      {header ?? <div className="px-3 pt-2 text-xs font-semibold text-fg-2">{t('sentinel.stream_title', 'Live')}</div>}
      <div ref={list} className="min-h-0 flex-1 overflow-y-auto px-2 py-2" onScroll={onScroll}>
        {entries.length === 0 ? (
          <p className="py-6 text-center text-xs text-fg-3">{t('sentinel.stream_empty', 'Everything it does shows here as it happens. Tell it what to do below.')}</p>
        ) : (
          <ul className="space-y-1">
            {entries.map((e, i) => (
              <Entry
                key={`${e.kind}-${e.at}-${i}`} e={e} t={t} money={money} now={now} fresh={e.at > openedAt.current}
                livePrice={live} exchange={exchange} undoAt={undoAt} onUndo={onUndo}
              />
            ))}
          </ul>
        )}
        {status}
      </div>
      {!ended && <TellItBox exchange={exchange} watch={watch} record={record} />}
    </div>
  );
}
