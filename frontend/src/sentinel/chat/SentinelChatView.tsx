// The armed Sentinel's conversation: a summary bar, the stream of everything it did and said, and
// the box for telling it what to do.
import { Radar } from 'lucide-react';
import { useEffect, useRef, type ReactNode } from 'react';
import { useAgentStream } from '../../agent/agentStream';
import { useSessions } from '../../agent/sessions';
import { useI18n } from '../../core/i18n/store';
import { isLiveSocketHealthy, useSentinelHoldingsRefresh } from '../../core/live';
import { useLivePrices } from '../../core/prices';
import { useLivePriceSubscriptions } from '../../core/prices/hooks';
import { runKey, sentinelLook, isActive, pausedReasonLabel, type SentinelRecord } from '../record';
import { useSentinelStore } from '../store';
import { useNow } from '../figures';
import { useSentinelEquity } from '../liveEquity';
import { sentinelFeed } from '../screen/feed';
import { buildSentinelView, livePrice, venuePrices } from '../screen/model';
import { useSentinelScreen } from '../screen/screenStore';
import { moneyIn, pct, signedMoney, signedPct } from '../screen/sectionText';
import { scheduleViews } from '../screen/watch';
import { SentinelStatusLine } from './SentinelNextCheck';
import { SentinelStream } from './SentinelStream';
import { keepNoticeMemory, noticeMemory } from './noticed';
import { noticeChanges } from './stream';

const LIVE_SYMBOLS = 16;

function clock(ms: number): string {
  const s = Math.max(0, Math.floor(ms / 1000));
  const h = Math.floor(s / 3600);
  const mm = String(Math.floor((s % 3600) / 60)).padStart(h > 0 ? 2 : 1, '0');
  const ss = String(s % 60).padStart(2, '0');
  return h > 0 ? `${h}:${mm}:${ss}` : `${mm}:${ss}`;
}

function modeOf(record: SentinelRecord): 'watch' | 'trade' | 'both' {
  const changes = Array.isArray(record.modeChanges) ? record.modeChanges : [];
  if (changes.length > 0) return 'both';
  return record.permissions?.watchOnly ? 'watch' : 'trade';
}

function ChatView({ record }: { record: SentinelRecord }) {
  const t = useI18n((s) => s.t);
  const now = useNow(500);
  const activity = useSentinelStore((s) => s.activity);
  const snapshot = useSentinelStore((s) => s.holdingsSnapshot);
  // Prices are read on the 500 ms clock, not on every tick.
  const prices = useLivePrices.getState().prices;
  const screenOpen = useSentinelScreen((s) => s.open);
  const turnRunning = useAgentStream((s) => s.turnRunning);
  const exchange = record.exchange ?? '';
  useSentinelHoldingsRefresh(exchange);

  // The conversation keeps the mode it reports in.
  const session = useSessions((s) => s.sessions.find((x) => x.id === s.currentId) ?? null);
  const mode = modeOf(record);
  useEffect(() => {
    if (session?.hasSentinel && session.sentinelMode !== mode) useSessions.getState().markSessionHasSentinel(session.id, mode);
  }, [session?.id, session?.hasSentinel, session?.sentinelMode, mode]);

  useEffect(() => {
    const timer = setInterval(() => {
      if (!isLiveSocketHealthy()) void useSentinelStore.getState().fetchStatus();
    }, 3_000);
    return () => clearInterval(timer);
  }, []);

  const hunter = Array.isArray((record.hunter as { positions?: unknown } | undefined)?.positions) ? (record.hunter as { positions: Array<{ symbol?: unknown }> }).positions : [];
  const ours = snapshot && snapshot.exchange.toLowerCase() === exchange.toLowerCase() ? snapshot.holdings : [];
  const symbols = [...new Set([...hunter, ...ours].map((p) => (p && typeof p === 'object' ? String((p as { symbol?: unknown }).symbol ?? '') : '')).filter(Boolean))].slice(0, LIVE_SYMBOLS);
  useLivePriceSubscriptions(exchange, symbols);
  const live = venuePrices(prices, exchange);
  const { live: liveEquity } = useSentinelEquity(record, 1_000);
  const view = buildSentinelView(record, activity, now, liveEquity, live);
  const feed = sentinelFeed(record, activity);
  const money = moneyIn(record.currency);

  // Scans and raised stops are noticed from record changes, per run.
  const key = runKey(record);
  const memory = useRef(noticeMemory(key));
  if (memory.current.runKey !== key) memory.current = noticeMemory(key);
  const next = noticeChanges(memory.current, record, view.holdings, now);
  if (next !== memory.current) {
    memory.current = next;
    keepNoticeMemory(next);
  }

  const look = sentinelLook(record);
  const due = scheduleViews(record, now).filter((s) => s.nextInMs !== null).sort((a, b) => a.nextInMs! - b.nextInMs!)[0];
  const score = view.score;
  let second: string;
  if (look.paused) second = pausedReasonLabel(record.pausedReason) || t('sentinel.paused_state', 'Paused');
  else if (view.watch) second = t('sentinel.mode_watch_title', 'Watch and tell me') + (due ? ` · ${t('sentinel.live_next_update', 'next update in {time}', { time: clock(due.nextInMs!) })}` : '');
  else {
    second = t('sentinel.chat_bar_score', '{won} won · {lost} lost', { won: score.wins, lost: score.losses });
    if (score.winRate !== null) second += ` · ${t('sentinel.chat_bar_rate', '{rate} win rate', { rate: `${Math.round(score.winRate * 100)}%` })}`;
    if (view.kept > 0) second += ` · ${t('sentinel.kept_safe', 'Kept safe')} ${money(view.kept)}`;
  }
  const dd = view.drawdown;
  // This view stands in for the chat's list, so the chat's Sentinel status line shows here, while no turn runs.
  return (
    <div className="flex min-h-0 flex-1 flex-col" data-testid="sentinel-chat-view">
      {screenOpen ? <div className="h-2 shrink-0 border-b border-line" /> : (
        <div className="shrink-0 border-b border-line px-3 py-2" data-testid="sentinel-chat-bar">
          <div className="flex items-center gap-2">
            <Radar size={16} aria-hidden className={`text-teal-400 ${look.spin ? 'animate-[spin_2.4s_linear_infinite]' : ''}`} />
            <span className="font-mono text-sm text-fg-1">{money(Math.round(view.equity * 100) / 100)}</span>
            <span className={`font-mono text-xs ${view.change > 0.005 ? 'text-pos' : view.change < -0.005 ? 'text-neg' : 'text-fg-3'}`}>
              {Math.abs(view.change) < 0.005 ? money(0) : signedMoney(money, view.change)} {signedPct(view.changePct)}
            </span>
            <span className={`rounded px-1.5 text-[10px] font-semibold ${record.cashMode === 'live' ? 'bg-pos/15 text-pos' : 'bg-info/15 text-info'}`}>{record.cashMode === 'live' ? t('app.live', 'LIVE') : t('app.paper', 'PAPER')}</span>
            <div className="flex-1" />
            <button type="button" className="rounded border border-line px-2 py-0.5 text-xs text-fg-1 hover:bg-bg-3" onClick={() => useSentinelScreen.getState().openView(record)}>
              {t('sentinel.expand', 'Expand')}
            </button>
          </div>
          <div className={`mt-0.5 text-[11px] ${look.systemPaused ? 'text-warn' : 'text-fg-2'}`}>{second}</div>
          {dd && (
            <div className="mt-1 h-1 overflow-hidden rounded bg-bg-3" title={`${pct(dd.pct)} / ${pct(dd.limitPct, 0)}`}>
              <div className={`h-full ${dd.used >= 0.8 ? 'bg-neg' : dd.used >= 0.5 ? 'bg-warn' : 'bg-teal-500'}`} style={{ width: `${Math.min(100, dd.used * 100)}%` }} />
            </div>
          )}
        </div>
      )}
      <SentinelStream
        record={record} activity={activity} feed={feed} noticed={memory.current.lines} live={(s) => livePrice(live, s)} money={money}
        exchange={exchange} now={now} watch={view.watch}
        status={turnRunning ? null : <SentinelStatusLine record={record} />}
        onUndo={(at) => void useSentinelStore.getState().undoPlan(exchange, at)}
      />
    </div>
  );
}

/** The live conversation of the armed Sentinel, or nothing. */
export function SentinelChatView(): ReactNode {
  const record = useSentinelStore((s) => s.sentinel);
  if (!isActive(record)) return null;
  return <ChatView record={record} />;
}

export default SentinelChatView;
