// The conversation with the agent: which screen shows, the rows, scrolling, and what a message from
// the composer or a card becomes on its way to the agent.
import { Lightbulb } from 'lucide-react';
import { Suspense, useCallback, useEffect, useLayoutEffect, useRef, useState, useSyncExternalStore } from 'react';
import { giveBack, useAgentStream, type StreamItem } from '../agent/agentStream';
import { isProgrammaticSwitching, useSessions, type Session } from '../agent/sessions';
import { getThreadMessages } from '../core/bridge/agent';
import { useCommandPalette } from '../core/commandPalette';
import { translate, useI18n } from '../core/i18n/store';
import { toast } from '../core/toast';
import { sameUser, userTag } from '../core/userChange';
import { useUiIntents, type PromptMode as IntentMode } from '../core/intents';
import { useTradingState } from '../core/tradingState';
import { confirmDialog } from '../core/window/confirm';
import { isAnyDialogOpen, topDialog } from '../core/window/modals';
import { useExchanges } from '../exchanges/connections';
import { useSentinelStore } from '../sentinel/store';
import { ActionApprovalBanner } from './ActionApprovalBanner';
import { ChatHeader } from './ChatHeader';
import { ChatItemRow, type RowCallbacks } from './ChatItemRow';
import { Composer } from './Composer';
import { addFiles, toStreamFiles, type ChatAttachment } from './attachments';
import { chatView, conversationRun, runs, sentinel, subscribeAdapters, type ChatRun } from './chatAdapters';
import { linkChatAreas } from './links';
import { endedRunsWithSummary, newestAnswerMissing, shownRows, useFrameItems, withRunSummaries } from './chatItems';
import { compactionTitle, useCompactionView } from './composerState';
import { loadMarkdown } from './Markdown';
import { conversationTitle, shapeMessage, synthesisRequest, type PromptMode } from './sendRules';
import { ToolResultModal } from './ToolResultModal';

export const CHAT_TIMING = {
  wheelMs: 150,
  quietAfterTurnMs: 20_000,
  sentinelPollMs: 5_000,
};

const SCROLLABLE_PX = 10;
const NEAR_BOTTOM_PX = 30;
const SCROLL_KEYS = new Set(['ArrowUp', 'ArrowDown', 'PageUp', 'PageDown', 'Home', 'End', ' ']);
// A conversation opens at its end: the last rows draw their Markdown at once, the rest when the
// user scrolls near them.
const EAGER_ROWS = 20;

linkChatAreas();

function useRuns(): readonly ChatRun[] {
  const adapter = useSyncExternalStore(subscribeAdapters, runs, runs);
  return useSyncExternalStore(adapter.subscribe, adapter.runs, adapter.runs);
}

function useRunInCheck(runId: string | null): boolean {
  const adapter = useSyncExternalStore(subscribeAdapters, runs, runs);
  const read = () => runId !== null && adapter.inCheck(runId);
  return useSyncExternalStore(adapter.subscribe, read, read);
}

function useSentinelActive(session: Session | null): boolean {
  const adapter = useSyncExternalStore(subscribeAdapters, sentinel, sentinel);
  return useSyncExternalStore(adapter.subscribe, () => adapter.isSessionActive(session), () => false);
}

function useSentinelEndedStream(threadId: string | null): boolean {
  const adapter = useSyncExternalStore(subscribeAdapters, sentinel, sentinel);
  const read = () => !!threadId && !!adapter.endedWithStream?.(threadId);
  return useSyncExternalStore(adapter.subscribe, read, () => false);
}

function ActivityLine({ label, resting }: { label: string; resting?: boolean }) {
  return (
    <div className={`flex items-center gap-2 py-1 text-xs ${resting ? 'text-teal-400' : 'text-accent'}`} data-activity="">
      <span className="h-3 w-3 animate-spin rounded-full border-2 border-current border-t-transparent" aria-hidden="true" />
      <span>{label.replace(/\.+$/, '')}</span>
      <span className="flex gap-0.5" aria-hidden="true">
        {[0, 1, 2].map((i) => (
          <span key={i} className="h-1 w-1 rounded-full bg-current" style={{ animation: `vorn-busy-dot 1s ${i * 180}ms infinite` }} />
        ))}
      </span>
    </div>
  );
}

function CompactionBar({ runRunning }: { runRunning: boolean }) {
  const t = useI18n((s) => s.t);
  const view = useCompactionView();
  // While an Auto Mode run is running the bar shows only a summarising under way.
  if (!view.compacting && (view.usagePct < 75 || runRunning)) return null;
  const pct = Math.round(view.usagePct);
  return (
    <div className="flex shrink-0 items-center gap-2 border-b border-line px-3 py-1 text-[11px] text-warn" title={compactionTitle(view)} data-compaction-bar="">
      <span>
        {view.compacting ? t('compaction.summarising', 'Summarising conversation...')
          : view.usagePct >= 90 ? t('compaction.nearly_full', 'Conversation nearly full') : t('compaction.filling_up', 'Conversation filling up')}
      </span>
      <div className="h-1 flex-1 rounded bg-bg-3">
        <div className="h-full rounded bg-current" style={{ width: `${Math.min(100, view.usagePct)}%` }} />
      </div>
      {!view.compacting ? <span>{pct}%</span> : null}
      {view.compactions > 0 ? <span>· {view.compactions}x</span> : null}
    </div>
  );
}

export function ChatView() {
  const t = useI18n((s) => s.t);
  const [promptMode, setPromptMode] = useState<PromptMode>('default');
  const [pendingFiles, setPendingFiles] = useState<ChatAttachment[]>([]);
  const [historyOpen, setHistoryOpen] = useState(false);
  const [expandedTool, setExpandedTool] = useState<StreamItem | null>(null);
  const [dragOver, setDragOver] = useState(false);
  const [showJump, setShowJump] = useState(false);
  const [stickyUser, setStickyUser] = useState<{ text: string; el: HTMLElement } | null>(null);
  // Only the user's own scrolling (wheel, touch, keys, the scroll bar) stops the list following the
  // conversation: a move the page makes itself (a clamp as content shrinks, the pill's shift) never does.
  const userScrolledUp = useRef(false);
  const wheelActive = useRef(false);
  const wheelTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const barHeld = useRef(false);
  const list = useRef<HTMLDivElement>(null);
  // The "you ..." pill takes a line of its own above the list, never over a message: as it comes
  // and goes the list scrolls by its height, so what is read stays where it was.
  const pill = useRef<HTMLDivElement>(null);
  const pillShift = useRef(0);
  const pillShown = stickyUser !== null;
  useLayoutEffect(() => {
    const el = list.current;
    if (!el) return;
    const height = pillShown ? pill.current?.offsetHeight ?? 0 : 0;
    // At the end of the conversation the list stays at its end; higher up, what is read stays put.
    if (!userScrolledUp.current) el.scrollTop = el.scrollHeight;
    else el.scrollTop += height - pillShift.current;
    pillShift.current = height;
  }, [pillShown]);
  const lastTurnAt = useRef(0);

  const items = useFrameItems();
  const turnRunning = useAgentStream((s) => s.turnRunning);
  const connected = useAgentStream((s) => s.connected);
  const streamError = useAgentStream((s) => s.error);
  const historyLoading = useAgentStream((s) => s.historyLoading);
  const historyError = useAgentStream((s) => s.historyError);
  const currentActivity = useAgentStream((s) => s.currentActivity);
  const currentId = useSessions((s) => s.currentId);
  const session = useSessions((s) => s.sessions.find((x) => x.id === s.currentId) ?? null);
  const anyConnected = useExchanges((s) => s.connected.length > 0);
  const pendingApproval = useUiIntents((s) => s.pendingApproval);
  const requestedMode = useUiIntents((s) => s.requestedPromptMode);
  const allRuns = useRuns();
  const sentinelActive = useSentinelActive(session);
  const sentinelThread0 = session?.hasSentinel && !sentinelActive ? session.threadId ?? null : null;
  const endedStream = useSentinelEndedStream(sentinelThread0);
  const run = conversationRun(allRuns, currentId, session?.threadId ?? null);
  const runRunning = run?.phase === 'running';
  const runEnded = run?.phase === 'complete' || run?.phase === 'halted';
  const anyRunRunning = allRuns.some((r) => r.phase === 'running');
  const liveRunRunning = allRuns.some((r) => r.phase === 'running' && !r.fromHistory);
  const inCheck = useRunInCheck(run?.id ?? null);

  // The time a turn last ran, noted also at the render that sees it end.
  const wasRunning = useRef(false);
  if (turnRunning || wasRunning.current) lastTurnAt.current = Date.now();
  wasRunning.current = turnRunning;

  // The Markdown renderer comes in the background once the chat is drawn.
  useEffect(() => {
    const timer = setTimeout(() => void loadMarkdown().catch(() => undefined), 0);
    return () => clearTimeout(timer);
  }, []);

  // ---- prompt mode rules
  useEffect(() => {
    if (requestedMode && requestedMode !== promptMode) setPromptMode(requestedMode);
    if (requestedMode) useUiIntents.getState().setRequestedPromptMode(null);
  }, [requestedMode, promptMode]);
  useEffect(() => {
    useUiIntents.getState().setCurrentPromptMode(promptMode as IntentMode);
  }, [promptMode]);
  const hadRun = useRef(false);
  useEffect(() => {
    if (promptMode === 'insomnia' && (runEnded || (hadRun.current && !run))) setPromptMode('default');
    hadRun.current = run !== null;
  }, [run, runEnded, promptMode]);

  const changeMode = useCallback(async (next: PromptMode) => {
    if (next === promptMode) return;
    if (runRunning && run && next !== 'insomnia') {
      const ok = await confirmDialog(
        t('chat.switch_mode_halts', 'Switching to {mode} mode will halt the current Auto run.', { mode: next === 'plan' ? 'Plan' : 'Default' }),
        {
          title: t('chat.halt_auto_run_title', 'Halt Auto run?'),
          confirmLabel: t('chat.halt_and_switch', 'Halt & switch'),
          cancelLabel: t('chat.keep_running', 'Keep running'),
          danger: true,
        },
      );
      if (!ok) return;
      runs().halt(run.id, 'user switched mode');
    }
    setPromptMode(next);
  }, [promptMode, run, runRunning, t]);

  // ---- opening a conversation
  useEffect(() => {
    userScrolledUp.current = false;
    setStickyUser(null);
    const open = useSessions.getState().sessions.find((s) => s.id === currentId);
    const stream = useAgentStream.getState();
    if (open?.threadId) {
      stream.resumeThread(open.threadId).catch((err: unknown) => {
        console.warn('[AgentStream] resumeThread error for session:', open.id, err);
        useAgentStream.getState().warmConnection();
      });
    } else {
      stream.warmConnection();
    }
  }, [currentId]);

  // ---- a change made elsewhere reloads quietly
  useEffect(() => {
    const onChanged = (event: Event) => {
      const threadId = (event as CustomEvent<{ threadId?: unknown }>).detail?.threadId;
      const open = useSessions.getState().sessions.find((s) => s.id === useSessions.getState().currentId);
      if (!open?.threadId || threadId !== open.threadId) return;
      if (useAgentStream.getState().turnRunning) return;
      if (Date.now() - lastTurnAt.current < CHAT_TIMING.quietAfterTurnMs) return;
      useAgentStream.getState().resumeThread(open.threadId, { quiet: true }).catch(() => undefined);
    };
    window.addEventListener('ob:chat-changed', onChanged);
    return () => window.removeEventListener('ob:chat-changed', onChanged);
  }, []);

  // ---- the armed Sentinel's conversation is polled
  const sentinelThread = sentinelActive ? session?.threadId ?? null : null;
  useEffect(() => {
    if (!sentinelThread) return;
    let known: number | null = null;
    let live = true;
    const check = async (forced: boolean) => {
      const stream = useAgentStream.getState();
      if (stream.turnRunning) return;
      try {
        await useSentinelStore.getState().fetchStatus().catch(() => undefined);
        const messages = await getThreadMessages(sentinelThread);
        if (!live) return;
        if (known === null || messages.length <= known) {
          known = known === null ? messages.length : Math.max(known, messages.length);
          return;
        }
        known = messages.length;
        const now = useAgentStream.getState();
        if (now.turnRunning) return;
        if (!now.connected || forced) await now.resumeThread(sentinelThread);
        else if (newestAnswerMissing(messages, now.items)) await now.resumeThread(sentinelThread, { quiet: true });
      } catch {
        // the next check tries again
      }
    };
    void check(false);
    const timer = setInterval(() => void check(false), CHAT_TIMING.sentinelPollMs);
    const onVisible = () => document.visibilityState === 'visible' && void check(true);
    const onChanged = (event: Event) => {
      if ((event as CustomEvent<{ threadId?: unknown }>).detail?.threadId === sentinelThread) void check(false);
    };
    document.addEventListener('visibilitychange', onVisible);
    window.addEventListener('ob:chat-changed', onChanged);
    return () => {
      live = false;
      clearInterval(timer);
      document.removeEventListener('visibilitychange', onVisible);
      window.removeEventListener('ob:chat-changed', onChanged);
    };
  }, [sentinelThread]);

  // ---- the Sentinel's screens have no palette: a shortcut there must not leave it opening later
  // by itself in the next conversation
  const paletteOpen = useCommandPalette((s) => s.isOpen);
  const noPalette = sentinelActive || (sentinelThread0 !== null && endedStream);
  useEffect(() => {
    if (noPalette && paletteOpen) useCommandPalette.getState().close();
  }, [noPalette, paletteOpen]);

  // ---- account and mode changes
  const activeExchange = useTradingState((s) => s.activeExchange);
  const paperMode = useTradingState((s) => s.paperMode);
  const seen = useRef({ promptMode, activeExchange, paperMode });
  useEffect(() => {
    const before = seen.current;
    seen.current = { promptMode, activeExchange, paperMode };
    const accountChanged = before.activeExchange !== activeExchange || before.paperMode !== paperMode;
    if (!accountChanged && before.promptMode === promptMode) return;
    if (accountChanged) {
      const open = useSessions.getState().sessions.find((s) => s.id === useSessions.getState().currentId);
      const fits = open !== undefined &&
        (!open.exchange || open.exchange.toLowerCase() === activeExchange.toLowerCase()) &&
        (open.mode ?? 'paper') === (paperMode ? 'paper' : 'live');
      if (open && !fits && !isProgrammaticSwitching()) {
        useSessions.getState().goHome();
        useAgentStream.getState().resetForSwitch();
      }
    }
    const serverless = runs().runs().some((r) => r.phase === 'running' && r.runner !== 'server');
    if (!serverless) void useAgentStream.getState().updateInstructions(accountChanged);
  }, [promptMode, activeExchange, paperMode]);

  // ---- sending
  const ensureConversation = (name: string) => {
    if (useSessions.getState().currentId || useExchanges.getState().connected.length === 0) return;
    useSessions.getState().newSession(name);
  };

  const deliver = useCallback(async (text: string, files: ChatAttachment[], displayText?: string) => {
    const stream = useAgentStream.getState();
    if (stream.turnRunning) {
      // The answer stops first; what is open once it has stopped may be another conversation's.
      const conversation = useSessions.getState().currentId;
      const tag = userTag();
      await stream.interrupt().catch(() => undefined);
      if (!sameUser(tag)) return;
      if (useSessions.getState().currentId !== conversation) {
        giveBack(conversation, displayText ?? text);
        return;
      }
    }
    await useAgentStream.getState().sendUserMessage(text, toStreamFiles(files), displayText);
  }, []);

  const send = useCallback((rawText: string, messageMode: PromptMode, files: ChatAttachment[], displayText?: string) => {
    const trimmed = rawText.trim();
    if (!trimmed && files.length === 0) return;
    ensureConversation(conversationTitle(trimmed, files[0]?.name));
    const shaped = shapeMessage(trimmed, messageMode, promptMode, runRunning, displayText);
    if (shaped.halt && run) {
      runs().halt(run.id, 'user typed halt');
      return;
    }
    if (shaped.chipIn) runs().notifyChipIn();
    const id = useSessions.getState().currentId;
    if (id) useSessions.getState().bumpActivity(id);
    void deliver(shaped.text ?? '', files, shaped.displayText);
  }, [deliver, promptMode, run, runRunning]);

  // A card's reply goes to the agent word for word, in no prompt mode, and never cuts off the
  // answer running: it waits for that answer to end. A reply still waiting when the user opens
  // another conversation is not sent (it answered a card of that one) and the user is told; after a
  // change of user it is dropped without a word.
  const reply = useCallback((text: string, displayText?: string) => {
    const sessionId = useSessions.getState().currentId;
    const tag = userTag();
    const go = () => {
      if (!sameUser(tag)) return;
      if (useSessions.getState().currentId !== sessionId) {
        toast.info(translate('chat.card_reply_unsent', 'Your answer to the card was not sent: another conversation was opened before it went out. Open that conversation again to answer the card.'));
        return;
      }
      void useAgentStream.getState().sendUserMessage(text, [], displayText);
    };
    if (!useAgentStream.getState().turnRunning) {
      go();
      return;
    }
    const unsubscribe = useAgentStream.subscribe(() => {
      // The store as it is now: an earlier reply may have started the next turn in this notification.
      if (useAgentStream.getState().turnRunning) return;
      unsubscribe();
      go();
    });
  }, []);

  const synthesize = useCallback((goal: string) => {
    ensureConversation(goal.slice(0, 40));
    setPromptMode('default');
    void deliver(synthesisRequest(goal), [], goal);
  }, [deliver]);

  const stop = useCallback(() => void useAgentStream.getState().interrupt().catch(() => undefined), []);

  const callbacks = useRef<RowCallbacks>({
    onOpenTool: (item) => setExpandedTool(item),
    onRetryConnection: () => useAgentStream.getState().retryLastTurn(),
    send: () => undefined,
  });
  callbacks.current.send = reply;
  const stableCallbacks = useRef<RowCallbacks>({
    onOpenTool: (item) => callbacks.current.onOpenTool(item),
    onRetryConnection: () => callbacks.current.onRetryConnection(),
    send: (text, displayText) => callbacks.current.send(text, displayText),
  }).current;

  // ---- Escape stops the answer, unless it closes a dialog (whichever listener hears it first)
  useEffect(() => {
    if (!turnRunning) return;
    const onKey = (event: KeyboardEvent) => {
      if (event.key !== 'Escape' || event.defaultPrevented || topDialog() !== null || isAnyDialogOpen()) return;
      const target = event.target as HTMLElement | null;
      if (target && (target.tagName === 'INPUT' || target.tagName === 'TEXTAREA' || target.isContentEditable)) return;
      stop();
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [turnRunning, stop]);

  // ---- scrolling
  const scrollToBottom = useCallback(() => {
    const el = list.current;
    if (!el || userScrolledUp.current || wheelActive.current || barHeld.current) return;
    el.scrollTop = el.scrollHeight;
  }, []);
  const streamingLength = items.find((i) => i.streaming)?.text.length ?? 0;
  useLayoutEffect(() => {
    const frame = requestAnimationFrame(scrollToBottom);
    return () => cancelAnimationFrame(frame);
  }, [items.length, turnRunning, streamingLength, scrollToBottom]);
  useEffect(() => {
    const el = list.current;
    if (!el || typeof ResizeObserver === 'undefined') return;
    const observer = new ResizeObserver(() => requestAnimationFrame(scrollToBottom));
    // The list itself too: a banner above it takes its height and hides its end.
    observer.observe(el);
    for (const child of Array.from(el.children)) observer.observe(child);
    const mutations = new MutationObserver(() => {
      for (const child of Array.from(el.children)) observer.observe(child);
    });
    mutations.observe(el, { childList: true });
    return () => {
      observer.disconnect();
      mutations.disconnect();
    };
  }, [scrollToBottom, currentId]);

  const onScroll = () => {
    const el = list.current;
    if (!el) return;
    const scrollable = el.scrollHeight - el.clientHeight > SCROLLABLE_PX;
    const near = el.scrollHeight - el.scrollTop - el.clientHeight < NEAR_BOTTOM_PX;
    if (near) userScrolledUp.current = false;
    else if (wheelActive.current || barHeld.current) userScrolledUp.current = true;
    else if (!userScrolledUp.current) requestAnimationFrame(scrollToBottom);
    setShowJump(scrollable && !near && userScrolledUp.current);
    const top = el.getBoundingClientRect().top;
    let sticky: { text: string; el: HTMLElement } | null = null;
    for (const row of Array.from(el.querySelectorAll<HTMLElement>('[data-user-row]'))) {
      if (row.getBoundingClientRect().top < top) sticky = { text: row.dataset.userRow ?? '', el: row };
    }
    setStickyUser((old) => (old?.el === sticky?.el ? old : sticky));
  };
  const onWheel = () => {
    // The user moves the list: the scroll events that follow are theirs, even if the view's last
    // scroll has not reported yet.
    wheelActive.current = true;
    if (wheelTimer.current) clearTimeout(wheelTimer.current);
    wheelTimer.current = setTimeout(() => {
      wheelActive.current = false;
      // Rows that came during the pause are followed now if the user left the list at its end.
      requestAnimationFrame(scrollToBottom);
    }, CHAT_TIMING.wheelMs);
  };
  // Focus moved into the list by Tab scrolls the focused row into view: that move is the user's.
  const tabPressedAt = useRef(-Infinity);
  const onListFocus = () => {
    if (performance.now() - tabPressedAt.current < CHAT_TIMING.wheelMs) onWheel();
  };
  // A press on the list itself (not on a row) is on its scroll bar: its drag is the user's scrolling.
  const onListPointerDown = (event: React.PointerEvent<HTMLDivElement>) => {
    if (event.target === event.currentTarget) barHeld.current = true;
  };
  useEffect(() => {
    const release = () => {
      if (!barHeld.current) return;
      barHeld.current = false;
      requestAnimationFrame(scrollToBottom);
    };
    // Keys that scroll the list (focus on the page or in the list) are the user's scrolling as the wheel is.
    const onKey = (event: KeyboardEvent) => {
      if (event.key === 'Tab') tabPressedAt.current = performance.now();
      const target = event.target as Node | null;
      if (target !== document.body && !(target && list.current?.contains(target))) return;
      if (SCROLL_KEYS.has(event.key)) onWheel();
    };
    window.addEventListener('pointerup', release);
    window.addEventListener('pointercancel', release);
    window.addEventListener('keydown', onKey);
    return () => {
      window.removeEventListener('pointerup', release);
      window.removeEventListener('pointercancel', release);
      window.removeEventListener('keydown', onKey);
      if (wheelTimer.current) clearTimeout(wheelTimer.current);
    };
  // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  // ---- dropped files
  const dropHandlers = {
    onDragOver: (event: React.DragEvent) => {
      if (!Array.from(event.dataTransfer.types).includes('Files')) return;
      event.preventDefault();
      setDragOver(true);
    },
    onDragLeave: (event: React.DragEvent) => {
      if (event.currentTarget.contains(event.relatedTarget as Node | null)) return;
      setDragOver(false);
    },
    onDrop: (event: React.DragEvent) => {
      event.preventDefault();
      setDragOver(false);
      if (event.dataTransfer.files.length > 0) addFiles(event.dataTransfer.files, pendingFiles, setPendingFiles);
    },
  };

  const composer = (
    <Composer
      onSend={(text, mode, files) => send(text, mode, files)}
      onStop={stop}
      onInsomniaSynthesize={synthesize}
      generating={turnRunning}
      insomniaActive={runRunning}
      mode={promptMode}
      onModeChange={(m) => void changeMode(m)}
      files={pendingFiles}
      onFilesChange={setPendingFiles}
      sentinelSession={sentinelActive}
    />
  );
  const overlay = dragOver ? (
    <div className="pointer-events-none absolute inset-2 layer-panel flex items-center justify-center rounded-xl border-2 border-dashed border-accent bg-bg-1/80 text-sm text-accent">
      {t('chat.drop_to_attach', 'Drop to attach')}
    </div>
  ) : null;
  const History = chatView('history');

  // ---- which screen
  if (!session && !run && items.length === 0) {
    const Welcome = chatView('welcome');
    return (
      <div className="relative flex h-full min-h-0 flex-col" data-chat-screen="empty" {...dropHandlers}>
        <div className="min-h-0 flex-1 overflow-y-auto">{Welcome ? <Welcome compact={promptMode === 'insomnia'} /> : null}</div>
        {pendingApproval ? <ActionApprovalBanner action={pendingApproval} /> : null}
        {composer}
        {overlay}
      </div>
    );
  }

  const header = <ChatHeader onOpenHistory={() => setHistoryOpen(true)} runRunning={anyRunRunning} />;
  const history = History ? <History open={historyOpen} onClose={() => setHistoryOpen(false)} /> : null;
  if (sentinelActive) {
    const Live = chatView('sentinelLive');
    return (
      <div className="flex h-full min-h-0 flex-col" data-chat-screen="sentinel">
        {header}
        {Live ? <Suspense fallback={null}><Live /></Suspense> : null}
        {history}
      </div>
    );
  }
  const Ended = sentinelThread0 && endedStream ? chatView('sentinelEnded') : undefined;
  if (Ended) {
    return (
      <div className="flex h-full min-h-0 flex-col" data-chat-screen="sentinel-ended">
        {header}
        <Suspense fallback={null}><Ended threadId={sentinelThread0} /></Suspense>
        {history}
      </div>
    );
  }

  const shown = shownRows(
    withRunSummaries(items, endedRunsWithSummary(allRuns, currentId, session?.threadId ?? null)),
    sentinelActive,
  );
  const Banner = run && !run.bannerDismissed ? chatView('runBanner') : undefined;
  const SentinelReport = sentinelThread0 ? chatView('sentinelReport') : undefined;
  const SentinelMemory = session?.threadId ? chatView('sentinelMemory') : undefined;
  const streamingOther = items.some((i) => i.streaming && i.kind !== 'reasoning');
  const emptyList = items.length === 0 && !runRunning && !(promptMode === 'insomnia' && !run);

  return (
    <div className="relative flex h-full min-h-0 flex-col" data-chat-screen="conversation" {...dropHandlers}>
      {header}
      {SentinelReport ? <Suspense fallback={null}><SentinelReport threadId={sentinelThread0} /></Suspense> : null}
      {Banner ? <Suspense fallback={null}><Banner /></Suspense> : null}
      {streamError ? (
        <div className="shrink-0 border-b border-neg/40 bg-neg/10 px-3 py-1.5 text-xs text-neg" role="alert" data-connection-error="">
          <div className="font-semibold">{t('chat.connection_error', 'Connection error')}</div>
          <div>{t('chat.reconnecting_wait', 'Connection reconnecting... Please wait a moment and try again.')}</div>
        </div>
      ) : null}
      <CompactionBar runRunning={liveRunRunning} />
      {pendingApproval ? <ActionApprovalBanner action={pendingApproval} /> : null}
      {stickyUser ? (
        <div ref={pill} className="flex shrink-0 justify-center px-4 pt-1.5">
          <button
            type="button"
            className="w-full max-w-md truncate rounded-full border border-line bg-bg-2/95 px-3 py-1 text-left text-xs text-fg-2 shadow"
            onClick={() => stickyUser.el.scrollIntoView({ behavior: 'smooth', block: 'start' })}
            data-sticky-user=""
          >
            <span className="mr-1 font-medium text-fg-1">{t('chat.you', 'you')}</span>
            {stickyUser.text}
          </button>
        </div>
      ) : null}
      <div
        ref={list}
        className="flex min-h-0 flex-1 flex-col gap-3 overflow-y-auto px-3 py-3"
        onScroll={onScroll}
        onWheel={onWheel}
        onTouchMove={onWheel}
        onPointerDown={onListPointerDown}
        onFocus={onListFocus}
        data-chat-list=""
      >
        {SentinelMemory ? <Suspense fallback={null}><SentinelMemory threadId={session?.threadId} /></Suspense> : null}
        {emptyList ? (
          historyLoading ? <ActivityLine label={t('chat.loading_conversation', 'Loading conversation')} />
            : historyError ? (
              <div className="py-6 text-center text-sm" data-load-failed="">
                <div className="text-fg-1">{t('chat.load_failed', "Couldn't load this conversation.")}</div>
                <div className="text-xs text-fg-3">{t('chat.load_failed_sub', 'Your messages are safe. This is usually a temporary connection hiccup.')}</div>
                <button
                  type="button"
                  className="mt-2 rounded border border-line px-2 py-1 text-xs text-fg-1"
                  onClick={() => session?.threadId && void useAgentStream.getState().resumeThread(session.threadId).catch(() => undefined)}
                >
                  {t('chat.retry', 'Retry')}
                </button>
              </div>
            ) : connected ? <div className="py-6 text-center text-sm text-fg-3">{t('chat.say_something', 'Say something to get started.')}</div>
              : (
                <div className="flex items-center justify-center gap-2 py-6 text-sm text-fg-3">
                  <span className="h-3 w-3 animate-spin rounded-full border-2 border-current border-t-transparent" />
                  {t('footer.connecting', 'Connecting...')}
                </div>
              )
        ) : null}
        {shown.map((row, index) => (
          <div key={row.item.id} data-item-kind={row.item.kind} className="[content-visibility:auto] [contain-intrinsic-size:auto_48px]">
            <ChatItemRow
              item={row.item}
              superseded={row.superseded}
              joinedAbove={row.joinedAbove}
              joinedBelow={row.joinedBelow}
              deferMarkdown={index < shown.length - EAGER_ROWS}
              callbacks={stableCallbacks}
            />
          </div>
        ))}
        {turnRunning && !streamingOther && currentActivity ? <ActivityLine label={currentActivity} /> : null}
        {inCheck && !turnRunning ? <ActivityLine label={t('chat.checking_market', 'checking the market')} /> : null}
        {runRunning && !inCheck && !turnRunning ? <ActivityLine label={t('busy.sleeping', 'watching the market')} resting /> : null}
        {items.length > 0 && !anyConnected && !turnRunning ? (
          <div className="rounded-md border border-line bg-bg-2 px-3 py-2 text-xs text-fg-2" data-connect-note="">
            <Lightbulb size={13} className="mr-1 inline text-warn" aria-hidden="true" />
            {t('chat.history_saved_note', 'Session history and trade logs are automatically saved once an exchange account is connected.')}
            <button type="button" className="ml-2 text-accent hover:underline" onClick={() => useUiIntents.getState().setRequestedModal('exchanges')}>
              {t('chat.connect', 'Connect')}
            </button>
          </div>
        ) : null}
      </div>
      {showJump ? (
        <button
          type="button"
          aria-label="↓"
          className="absolute right-5 bottom-28 layer-panel rounded-full border border-line bg-bg-2 px-2.5 py-1 text-fg-1 shadow"
          onClick={() => {
            userScrolledUp.current = false;
            list.current?.scrollTo({ top: list.current.scrollHeight, behavior: 'smooth' });
          }}
          data-jump-bottom=""
        >
          ↓
        </button>
      ) : null}
      <ToolResultModal item={expandedTool} onClose={() => setExpandedTool(null)} />
      {history}
      {composer}
      {overlay}
    </div>
  );
}

export default ChatView;
