// The chat with no conversation open: a greeting, suggestions and the account's recent conversations.
import { Loader2, MessageSquare, PlugZap } from 'lucide-react';
import { lazy, Suspense, useEffect, useMemo, useState } from 'react';
import { useCloudSync } from '../../agent/cloudSync';
import { relativeTime, switchSessionWithAccountCheck, useSessions } from '../../agent/sessions';
import { useNow } from '../../core/format/clock';
import { useI18n } from '../../core/i18n/store';
import { useTradingState } from '../../core/tradingState';
import { isConnectionActive, useExchanges } from '../../exchanges/connections';
import { VenueLogo } from '../../exchanges/VenueLogo';
import { useHolidayLookActive } from '../../shell/holiday';
import { usePromptPrefill } from '../pendingPrompt';
import { ConversationBadges } from './ConversationBadges';
import { recentConversations } from './conversationLists';
import { pickFour, startPrompts, suggestionPrompts } from './suggestions';

const ChatHistoryModal = lazy(() => import('./ChatHistoryModal').then((m) => ({ default: m.ChatHistoryModal })));

export function WelcomeScreen({ compact = false }: { compact?: boolean }) {
  const t = useI18n((s) => s.t);
  const now = useNow(60_000);
  const language = useI18n((s) => s.language);
  const loaded = useExchanges((s) => s.loaded);
  const connected = useExchanges((s) => s.connected);
  const sessions = useSessions((s) => s.sessions);
  const activeExchange = useTradingState((s) => s.activeExchange);
  const activeAccountId = useTradingState((s) => s.activeExchangeAccountId);
  const paperMode = useTradingState((s) => s.paperMode);
  const festive = useHolidayLookActive();
  const [historyOpen, setHistoryOpen] = useState(false);

  useEffect(() => {
    void useCloudSync.getState().pullFromCloud().catch(() => undefined);
  }, []);

  const hasAccount = connected.length > 0;
  const active = useMemo(
    () => connected.find((c) => isConnectionActive(c, activeExchange, activeAccountId, paperMode)) ?? null,
    [connected, activeExchange, activeAccountId, paperMode],
  );
  const recent = useMemo(() => recentConversations(sessions, active, connected, paperMode), [sessions, active, connected, paperMode]);
  // eslint-disable-next-line react-hooks/exhaustive-deps
  const suggestions = useMemo(() => pickFour(suggestionPrompts()), [activeExchange, language]);

  if (!loaded) {
    return <div className="flex h-full items-center justify-center text-fg-3" data-welcome="loading"><Loader2 size={16} className="animate-spin" /></div>;
  }

  const prefill = (text: string) => usePromptPrefill.getState().setPending(text);
  const prompts = hasAccount ? suggestions : startPrompts();
  return (
    <div className={`mx-auto flex max-w-xl flex-col gap-4 px-4 ${compact ? 'py-4' : 'py-10'}`} data-welcome={hasAccount ? 'account' : 'no-account'}>
      {!hasAccount ? (
        <div className="flex items-start gap-3 rounded-lg border border-warn/40 bg-warn/10 px-3 py-2.5" data-welcome-notice="">
          <PlugZap size={16} className="mt-0.5 shrink-0 text-warn" />
          <div className="min-w-0 flex-1">
            <div className="text-sm font-semibold text-fg-1">{t('welcome.no_account_title', 'No trading account connected')}</div>
            <div className="text-xs text-fg-2">{t('welcome.no_account_desc', 'Connect an exchange or broker account to start trading.')}</div>
          </div>
          <button type="button" className="rounded-md bg-accent px-3 py-1 text-xs font-semibold text-bg-1" onClick={() => document.dispatchEvent(new CustomEvent('vorn:open-exchanges'))}>
            {t('welcome.connect', 'Connect')}
          </button>
        </div>
      ) : null}
      {festive ? <div className="text-center text-xs text-accent">{t('festive.greeting', "Season's greetings from all of us at Orbeline")}</div> : null}
      <div className="text-center">
        <h2 className="text-xl font-semibold text-fg-1">{hasAccount ? t('app.ready', 'Ready when you are.') : t('welcome.title', 'Welcome to Orbeline')}</h2>
        <p className="mt-1 text-sm text-fg-2">
          {hasAccount ? t('app.ready_sub', 'Start typing below, or pick up an old thread.') : t('welcome.intro', "I'm your trading assistant. Connect an exchange to start trading, or ask me anything below.")}
        </p>
      </div>
      {hasAccount && recent.length > 0 ? (
        <div className="flex justify-center">
          <button type="button" className="rounded-md border border-line px-3 py-1.5 text-xs text-fg-1 hover:bg-bg-3" onClick={() => setHistoryOpen(true)} data-resume="">
            {t('app.resume_session', 'Resume a session')}
          </button>
        </div>
      ) : (
        <div className="flex flex-col gap-1.5">
          <div className="text-[11px] font-semibold tracking-wide text-fg-3 uppercase">
            {hasAccount ? t('welcome.try_asking', 'Try asking...') : t('welcome.get_started', 'Get started...')}
          </div>
          {prompts.map((p) => (
            <button key={p} type="button" className="rounded-lg border border-line bg-bg-2 px-3 py-2 text-left text-sm text-fg-2 hover:border-accent/50 hover:text-fg-1" onClick={() => prefill(p)} data-suggestion="">
              {p}
            </button>
          ))}
        </div>
      )}
      {!compact && hasAccount && recent.length > 0 ? (
        <div className="flex flex-col gap-1" data-recent="">
          <div className="text-[11px] font-semibold tracking-wide text-fg-3 uppercase">{t('welcome.recent', 'Recent')}</div>
          {recent.map((s) => (
            <button key={s.id} type="button" className="flex items-center gap-2.5 rounded-lg px-2 py-1.5 text-left hover:bg-bg-3" onClick={() => void switchSessionWithAccountCheck(s.id)}>
              {s.exchange ? <VenueLogo name={s.exchange} size={20} /> : <MessageSquare size={16} className="text-fg-3" />}
              <span className="min-w-0 flex-1">
                <span className="block truncate text-sm text-fg-1">{s.title || t('welcome.untitled', 'Untitled')}</span>
                <span className="flex items-center gap-1.5 text-[11px] text-fg-3">
                  <ConversationBadges conversation={s} />
                  <span>{s.mode === 'live' ? t('app.live', 'LIVE') : t('app.paper', 'PAPER')}</span>
                  <span>·</span>
                  <span>{relativeTime(s.last_active_ms, Math.max(now, Date.now() - 60_000))}</span>
                </span>
              </span>
            </button>
          ))}
        </div>
      ) : null}
      {historyOpen ? (
        <Suspense fallback={null}>
          <ChatHistoryModal open onClose={() => setHistoryOpen(false)} />
        </Suspense>
      ) : null}
    </div>
  );
}
