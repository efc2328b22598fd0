// Every conversation worth keeping: search, account filter, sorting, day groups, rename and delete.
import { ChevronDown, MessageSquare, Pencil, Search, Trash2 } from 'lucide-react';
import { useEffect, useMemo, useRef, useState } from 'react';
import { useCloudSync } from '../../agent/cloudSync';
import { relativeTime, switchSessionWithAccountCheck, useSessions, type Session } from '../../agent/sessions';
import { sessionBelongsToAccount } from '../../core/attribution';
import { useNow } from '../../core/format/clock';
import { useI18n } from '../../core/i18n/store';
import { useTradingState } from '../../core/tradingState';
import { venueDisplayName } from '../../core/venues';
import { confirmDialog } from '../../core/window/confirm';
import { Modal } from '../../core/window/Modal';
import { isConnectionActive, useExchanges } from '../../exchanges/connections';
import { VenueLogo } from '../../exchanges/VenueLogo';
import { isComposingKey } from '../keys';
import { ConversationBadges } from './ConversationBadges';
import { useChatRuns } from './useChatRuns';
import { accountOptions, conversationAccountKey, groupByDay, historyRows, type DayGroup, type HistorySort } from './conversationLists';

function groupLabel(t: (k: string, e: string) => string, g: DayGroup): string {
  switch (g) {
    case 'today': return t('app.today', 'Today');
    case 'yesterday': return t('welcome.group_yesterday', 'Yesterday');
    case 'week': return t('welcome.group_this_week', 'This week');
    case 'month': return t('welcome.group_this_month', 'This month');
    default: return t('welcome.group_older', 'Older');
  }
}

function sortLabel(t: (k: string, e: string) => string, s: HistorySort, short = false): string {
  if (s === 'recent') return t('welcome.sort_recent', 'Most recent');
  if (s === 'oldest') return t('welcome.sort_oldest', 'Oldest first');
  return short ? t('welcome.sort_name', 'Name') : t('welcome.sort_name_az', 'Name A–Z');
}

function Row({ session, accountName, onOpen }: { session: Session; accountName: string; onOpen(): void }) {
  const t = useI18n((s) => s.t);
  const now = useNow(60_000);
  const [editing, setEditing] = useState<string | null>(null);
  const done = useRef(false);
  const commit = () => {
    if (done.current) return;
    done.current = true;
    const title = (editing ?? '').trim();
    if (title) useSessions.getState().renameSession(session.id, title);
    setEditing(null);
  };
  const remove = async () => {
    const title = session.title || t('welcome.untitled', 'Untitled');
    const ok = await confirmDialog(t('welcome.delete_confirm', 'Delete "{title}"?', { title }), {
      title: t('welcome.delete_conversation', 'Delete conversation'), confirmLabel: t('app.delete', 'Delete'), danger: true,
    });
    if (ok) useSessions.getState().deleteSession(session.id);
  };
  return (
    <div className="group flex items-center gap-2.5 rounded-lg px-2 py-1.5 hover:bg-bg-3" data-history-row={session.id}>
      {session.exchange ? <VenueLogo name={session.exchange} size={20} /> : <MessageSquare size={16} className="text-fg-3" />}
      <div className="min-w-0 flex-1 cursor-pointer" onClick={() => editing === null && onOpen()}>
        {editing !== null ? (
          <input
            autoFocus
            value={editing}
            aria-label={t('app.rename', 'Rename')}
            className="w-full rounded border border-accent/60 bg-bg-1 px-1.5 py-0.5 text-sm text-fg-1 outline-none"
            onClick={(e) => e.stopPropagation()}
            onChange={(e) => setEditing(e.target.value)}
            onBlur={commit}
            onKeyDown={(e) => {
              if (e.key === 'Enter' && !isComposingKey(e)) commit();
              else if (e.key === 'Escape' && !isComposingKey(e)) {
                e.stopPropagation();
                done.current = true;
                setEditing(null);
              }
            }}
          />
        ) : (
          <div className="truncate text-sm text-fg-1">{session.title || t('welcome.untitled', 'Untitled')}</div>
        )}
        <div className="flex items-center gap-1.5 text-[11px] text-fg-3">
          {session.exchange ? <span>{session.mode === 'live' ? t('app.live', 'LIVE') : t('app.paper', 'PAPER')}</span> : null}
          <span className="truncate">{session.exchange ? accountName : t('welcome.general', 'General')}</span>
          <ConversationBadges conversation={session} />
          {session.turns > 0 ? <span>· {session.turns}</span> : null}
          <span>{relativeTime(session.last_active_ms, Math.max(now, Date.now() - 60_000))}</span>
        </div>
      </div>
      <button type="button" className="rounded p-1 text-fg-3 opacity-0 group-hover:opacity-100 hover:text-fg-1 focus:opacity-100" title={t('app.rename', 'Rename')} aria-label={t('app.rename', 'Rename')}
        onClick={() => {
          done.current = false;
          setEditing(session.title ?? '');
        }}>
        <Pencil size={13} />
      </button>
      <button type="button" className="rounded p-1 text-fg-3 opacity-0 group-hover:opacity-100 hover:text-neg focus:opacity-100" title={t('app.delete', 'Delete')} aria-label={t('app.delete', 'Delete')} onClick={() => void remove()}>
        <Trash2 size={13} />
      </button>
    </div>
  );
}

export function ChatHistoryModal({ open, onClose }: { open: boolean; onClose(): void }) {
  const t = useI18n((s) => s.t);
  const sessions = useSessions((s) => s.sessions);
  const connected = useExchanges((s) => s.connected);
  const allRuns = useChatRuns();
  const [search, setSearch] = useState('');
  const [account, setAccount] = useState('all');
  const [sort, setSort] = useState<HistorySort>('recent');
  const [menu, setMenu] = useState<'account' | 'sort' | null>(null);
  const now = Date.now();

  useEffect(() => {
    if (!open) return;
    void useExchanges.getState().refresh().catch(() => undefined);
    void useCloudSync.getState().pullFromCloud().catch(() => undefined);
    const { activeExchange, activeExchangeAccountId, paperMode } = useTradingState.getState();
    const list = useExchanges.getState().connected;
    const active = list.find((c) => isConnectionActive(c, activeExchange, activeExchangeAccountId, paperMode));
    const mine = active && useSessions.getState().sessions.some((s) => sessionBelongsToAccount(s, active, list));
    setAccount(active && mine ? conversationAccountKey(active.exchange, Boolean(active.testnet), active.accountId || active.exchangeKey) : 'all');
    setSearch('');
    setMenu(null);
  }, [open]);

  const options = useMemo(() => accountOptions(connected), [connected]);
  const hasRun = (s: Session) => allRuns.some((r) => r.origin_session_id === s.id);
  const rows = useMemo(() => historyRows(sessions, { search, account, sort }, connected, hasRun), [sessions, search, account, sort, connected, allRuns]);
  const anyAtAll = useMemo(() => sessions.some((s) => s.turns > 0 || s.hasSentinel || s.hasInsomniaRun || hasRun(s)), [sessions, allRuns]);
  const accountNameOf = (s: Session) => {
    const own = connected.find((c) => c.exchange.toLowerCase() === s.exchange.toLowerCase() && (!s.accountId || c.accountId === s.accountId || c.exchangeKey === s.accountId));
    return own?.accountName || venueDisplayName(s.exchange);
  };
  const openRow = async (id: string) => {
    if (await switchSessionWithAccountCheck(id)) onClose();
  };
  const chosen = options.find((o) => o.key === account);
  const modeLabel = (paper: boolean) => (paper ? t('common.paper', 'Paper') : t('common.live', 'Live'));

  const list = (items: Session[]) => items.map((s) => <Row key={s.id} session={s} accountName={accountNameOf(s)} onOpen={() => void openRow(s.id)} />);
  return (
    <Modal open={open} onClose={onClose} title={t('chat.chat_history', 'Chat history')} widthClass="max-w-xl">
      <div className="flex flex-col gap-2" data-history-modal="">
        <div className="flex items-center gap-2">
          <label className="flex min-w-0 flex-1 items-center gap-1.5 rounded-md border border-line bg-bg-1 px-2 py-1">
            <Search size={13} className="text-fg-3" />
            <input value={search} onChange={(e) => setSearch(e.target.value)} placeholder={t('welcome.search_conversations', 'Search conversations...')} className="min-w-0 flex-1 bg-transparent text-sm text-fg-1 outline-none placeholder:text-fg-3" />
          </label>
          {options.length === 0 ? (
            <span className="text-xs text-fg-3">{t('chat.all_conversations', 'All conversations')}</span>
          ) : (
            <div className="relative">
              <button type="button" className="flex items-center gap-1 rounded-md border border-line px-2 py-1 text-xs text-fg-2" onClick={() => setMenu(menu === 'account' ? null : 'account')} data-account-filter="">
                {chosen ? `${chosen.label} · ${modeLabel(chosen.paper)}` : t('welcome.all_accounts', 'All Accounts')} <ChevronDown size={12} />
              </button>
              {menu === 'account' ? (
                <div role="menu" className="absolute right-0 z-10 mt-1 w-56 rounded-lg border border-line bg-bg-2 p-1 shadow-xl">
                  {[{ key: 'all', label: t('welcome.all_accounts', 'All Accounts'), paper: null as boolean | null }, ...options].map((o) => (
                    <button key={o.key} type="button" role="menuitem" className={`block w-full rounded px-2 py-1 text-left text-xs hover:bg-bg-3 ${o.key === account ? 'text-accent' : 'text-fg-1'}`}
                      onClick={() => { setAccount(o.key); setMenu(null); }}>
                      {o.label}{o.paper !== null ? ` · ${modeLabel(o.paper)}` : ''}
                    </button>
                  ))}
                </div>
              ) : null}
            </div>
          )}
          <div className="relative">
            <button type="button" className="flex items-center gap-1 rounded-md border border-line px-2 py-1 text-xs text-fg-2" onClick={() => setMenu(menu === 'sort' ? null : 'sort')} data-sort="">
              {sortLabel(t, sort, true)} <ChevronDown size={12} />
            </button>
            {menu === 'sort' ? (
              <div role="menu" className="absolute right-0 z-10 mt-1 w-40 rounded-lg border border-line bg-bg-2 p-1 shadow-xl">
                {(['recent', 'oldest', 'name'] as const).map((s) => (
                  <button key={s} type="button" role="menuitem" className={`block w-full rounded px-2 py-1 text-left text-xs hover:bg-bg-3 ${s === sort ? 'text-accent' : 'text-fg-1'}`} onClick={() => { setSort(s); setMenu(null); }}>
                    {sortLabel(t, s)}
                  </button>
                ))}
              </div>
            ) : null}
          </div>
        </div>
        <div className="flex max-h-[55vh] flex-col overflow-y-auto">
          {rows.length === 0 ? (
            <div className="py-8 text-center" data-history-empty="">
              <div className="text-sm text-fg-2">{anyAtAll ? t('welcome.no_matches', 'No matches') : t('welcome.no_conversations', 'No conversations yet')}</div>
              <div className="text-xs text-fg-3">
                {anyAtAll ? t('welcome.nothing_matches', 'Nothing matches "{query}"', { query: search }) : t('welcome.no_conversations_hint', 'Start a conversation below to see it here')}
              </div>
            </div>
          ) : sort === 'name' ? list(rows) : groupByDay(rows, now).map((g) => (
            <div key={g.group} data-day-group={g.group}>
              <div className="px-2 pt-2 pb-0.5 text-[10px] font-semibold tracking-wide text-fg-3 uppercase">{groupLabel(t, g.group)}</div>
              {list(g.rows)}
            </div>
          ))}
        </div>
      </div>
    </Modal>
  );
}
