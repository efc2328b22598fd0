// The conversation's title bar: rename, account badges, the mismatch warning and navigation.
import { ArrowLeft, History, TriangleAlert } from 'lucide-react';
import { useState } from 'react';
import { useAgentStream } from '../agent/agentStream';
import { useSessions } from '../agent/sessions';
import { useI18n } from '../core/i18n/store';
import { useTradingState } from '../core/tradingState';
import { venueDisplayName } from '../core/venues';
import { useExchanges } from '../exchanges/connections';
import { isComposingKey } from './keys';

export function ChatHeader({ onOpenHistory, runRunning }: { onOpenHistory(): void; runRunning: boolean }) {
  const t = useI18n((s) => s.t);
  const session = useSessions((s) => s.sessions.find((x) => x.id === s.currentId) ?? null);
  const firstUser = useAgentStream((s) => s.items.find((i) => i.kind === 'user')?.text ?? '');
  const paperMode = useTradingState((s) => s.paperMode);
  const activeExchange = useTradingState((s) => s.activeExchange);
  const connected = useExchanges((s) => s.connected);
  const [editing, setEditing] = useState<string | null>(null);

  const title = session?.title || (runRunning ? t('chat.autonomous_console', 'Autonomous Trading Console') : firstUser.slice(0, 40) || 'Orbeline');
  const mode = session?.mode ?? (paperMode ? 'paper' : 'live');
  const sameMode = (testnet: boolean | null | undefined) => (testnet === true) === (mode === 'paper');
  const venue = session?.exchange && connected.some((c) => c.exchange.toLowerCase() === session.exchange.toLowerCase() && sameMode(c.testnet))
    ? session.exchange
    : activeExchange;
  const mismatch = session !== null && (
    (session.exchange !== '' && activeExchange !== '' && session.exchange.toLowerCase() !== activeExchange.toLowerCase()) ||
    session.mode !== (paperMode ? 'paper' : 'live'));

  const leave = () => {
    useAgentStream.getState().resetForSwitch();
    useSessions.getState().goHome();
  };
  const commit = () => {
    const text = editing?.trim() ?? '';
    if (session && text) useSessions.getState().renameSession(session.id, text);
    setEditing(null);
  };

  return (
    <div className="flex min-h-9 shrink-0 items-center gap-2 border-b border-line px-3 py-1.5" data-chat-header="">
      <button type="button" className="text-fg-3 hover:text-fg-1" aria-label={t('chat.all_conversations', 'All conversations')} title={t('chat.all_conversations', 'All conversations')} onClick={leave}>
        <ArrowLeft size={14} />
      </button>
      {editing !== null ? (
        <input
          autoFocus
          value={editing}
          onChange={(e) => setEditing(e.target.value)}
          onBlur={commit}
          onKeyDown={(e) => {
            if (e.key === 'Enter' && !isComposingKey(e)) commit();
            else if (e.key === 'Escape' && !isComposingKey(e)) setEditing(null);
          }}
          className="min-w-0 flex-1 rounded border border-line bg-bg-1 px-1.5 py-0.5 text-sm text-fg-1"
        />
      ) : (
        <button
          type="button"
          disabled={!session}
          title={session ? t('chat.click_to_rename', 'Click to rename') : undefined}
          className="min-w-0 flex-1 truncate text-left text-sm font-medium text-fg-1"
          onClick={() => session && setEditing(session.title)}
        >
          {title}
        </button>
      )}
      {connected.length > 0 ? (
        <>
          <span className={`rounded px-1.5 py-0.5 text-[10px] font-semibold ${mode === 'live' ? 'bg-neg/15 text-neg' : 'bg-accent/15 text-accent'}`}>
            {mode === 'live' ? t('app.live', 'LIVE') : t('app.paper', 'PAPER')}
          </span>
          {venue ? <span className="text-[11px] text-fg-2">{venueDisplayName(venue)}</span> : null}
        </>
      ) : null}
      {mismatch && session ? (
        <span
          className="text-warn"
          role="img"
          title={t('chat.session_mismatch_title', 'This session was started on {exchange} in {mode} mode: context may not match current settings', {
            exchange: venueDisplayName(session.exchange), mode: session.mode,
          })}
        >
          <TriangleAlert size={14} />
        </span>
      ) : null}
      <button type="button" className="text-xs text-fg-3 hover:text-fg-1" title={t('chat.chat_history', 'Chat history')} aria-label={t('chat.chat_history', 'Chat history')} onClick={onOpenHistory}>
        <History size={14} />
      </button>
      <button type="button" className="rounded border border-line px-2 py-0.5 text-xs text-fg-2 hover:text-fg-1" title={t('chat.new_conversation', 'New conversation')} onClick={leave}>
        {t('chat.new_chat', 'New Chat')}
      </button>
    </div>
  );
}
