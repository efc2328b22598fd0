// The list of conversations with the agent and the open one. Each conversation remembers its thread
// and the account it was started on; the list lives in browser storage, per user.
import { z } from '../core/zod';
import { create } from 'zustand';
import { useModelStore } from '../account/models';
import { chatAccountDiffers as accountsDiffer, type AccountConnection } from '../core/attribution';
import { userScopedKey } from '../core/backend';
import { translate } from '../core/i18n/store';
import { readStorage, removeStorage, writeStorage } from '../core/storage';
import { registerUserReset, sameUser, userTag } from '../core/userChange';
import { useTradingState } from '../core/tradingState';
import { venueDisplayName } from '../core/venues/catalog';
import { confirmDialog } from '../core/window/confirm';
import { useExchanges } from '../exchanges/connections';
import { useSentinelStore } from '../sentinel/store';
import { setSwitchGoHome } from '../shell/root/SwitchCard';
import { appServerClient, type Scope } from './appServerClient';
import { pushThread } from './cloudSync';
import { SENTINEL_NAME } from './agentText';

export interface Session {
  id: string;
  threadId: string | null;
  title: string;
  created_ms: number;
  last_active_ms: number;
  turns: number;
  mode: 'paper' | 'live';
  exchange: string;
  accountId?: string;
  model?: string;
  interrupted_item_count?: number;
  hasInsomniaRun?: boolean;
  hasSentinel?: boolean;
  sentinelMode?: 'watch' | 'trade' | 'both';
}

export const SESSIONS_CACHE_KEY = 'orbeline.sessions.cache';
export const SESSIONS_VERSION_KEY = 'orbeline.sessions.version';
export const SESSIONS_WRITTEN_KEY = 'orbeline.sessions.written_at';
export const SESSIONS_VERSION = 3;
/** Caches written before this were built by older rules (17 May 2025, 16:40 UTC). */
export const OLDEST_VALID_WRITE_MS = 1_747_500_000_000;
export const MAX_STORED_SESSIONS = 500;
export const FALLBACK_STORED_SESSIONS = 200;
export const MAX_KEPT_LOCAL = 10;
export const RECENT_MS = 600_000;
export const PROGRAMMATIC_WINDOW_MS = 200;

// ---------------------------------------------------------------------------------------------
// Stored records

const StoredSession = z.looseObject({
  id: z.string().min(1),
  threadId: z.string().nullish().catch(null),
  title: z.string().catch(''),
  created_ms: z.number().finite().optional().catch(undefined),
  last_active_ms: z.number().finite().optional().catch(undefined),
  turns: z.number().finite().catch(0),
  mode: z.enum(['paper', 'live']).catch('paper'),
  exchange: z.string().catch(''),
  accountId: z.string().optional().catch(undefined),
  model: z.string().optional().catch(undefined),
  interrupted_item_count: z.number().int().nonnegative().optional().catch(undefined),
  hasInsomniaRun: z.boolean().optional().catch(undefined),
  hasSentinel: z.boolean().optional().catch(undefined),
  sentinelMode: z.enum(['watch', 'trade', 'both']).optional().catch(undefined),
});

const SHIELD_TITLE = /\u{1F6E1}\u{FE0F}?\s*Sentinel/gu;

function normalise(raw: unknown, now: number): Session | null {
  const parsed = StoredSession.safeParse(raw);
  if (!parsed.success) return null;
  const s = parsed.data;
  const out: Session = {
    id: s.id,
    threadId: s.threadId ?? null,
    title: s.title.replace(SHIELD_TITLE, SENTINEL_NAME),
    created_ms: s.created_ms ?? now,
    last_active_ms: s.last_active_ms ?? now,
    turns: s.turns,
    mode: s.mode,
    exchange: s.exchange,
  };
  if (s.accountId) out.accountId = s.accountId;
  if (s.model) out.model = s.model;
  if (s.interrupted_item_count !== undefined) out.interrupted_item_count = s.interrupted_item_count;
  if (s.hasInsomniaRun) out.hasInsomniaRun = true;
  if (s.hasSentinel) out.hasSentinel = true;
  if (s.sentinelMode) out.sentinelMode = s.sentinelMode;
  return out;
}

const byActivity = (a: Session, b: Session) => b.last_active_ms - a.last_active_ms;

/** Sessions without a thread all stay; of one thread only the most recently active stays. */
function dedupe(list: Session[]): Session[] {
  const newest = new Map<string, Session>();
  for (const s of list) {
    if (s.threadId === null) continue;
    const seen = newest.get(s.threadId);
    if (!seen || s.last_active_ms > seen.last_active_ms) newest.set(s.threadId, s);
  }
  return list.filter((s) => s.threadId === null || newest.get(s.threadId) === s).sort(byActivity);
}

function parseList(text: string | null): unknown[] | null {
  if (text === null) return null;
  try {
    const value: unknown = JSON.parse(text);
    return Array.isArray(value) ? value : null;
  } catch {
    return null;
  }
}

function storageKeys(): string[] {
  try {
    return Object.keys(window.localStorage);
  } catch {
    return [];
  }
}

// Our own keys, of any user: the recovery scan must never take another user's list.
const OWN_KEY = /^orbeline\.sessions\.(?:cache|version|written_at)(?:\.|$)/;

/** The signed-in user's stored list, after the version check and the recovery of older keys. */
export function loadSessions(now = Date.now()): Session[] {
  const cacheKey = userScopedKey(SESSIONS_CACHE_KEY);
  const versionKey = userScopedKey(SESSIONS_VERSION_KEY);
  const version = Number(readStorage(versionKey));
  const written = Number(readStorage(userScopedKey(SESSIONS_WRITTEN_KEY)) ?? NaN);
  if (!(version >= SESSIONS_VERSION) || !(written >= OLDEST_VALID_WRITE_MS)) {
    removeStorage(cacheKey);
    writeStorage(versionKey, String(SESSIONS_VERSION));
  }
  let list = parseList(readStorage(cacheKey));
  if (list === null) {
    for (const key of storageKeys()) {
      if (!key.startsWith('orbeline.sessions') || OWN_KEY.test(key)) continue;
      const found = parseList(readStorage(key));
      if (found && found.length > 0) {
        writeStorage(cacheKey, JSON.stringify(found));
        removeStorage(key);
        list = found;
        break;
      }
    }
  }
  return dedupe((list ?? []).map((raw) => normalise(raw, now)).filter((s): s is Session => s !== null));
}

function saveSessions(sessions: readonly Session[]): void {
  const sorted = [...sessions].sort(byActivity);
  const cacheKey = userScopedKey(SESSIONS_CACHE_KEY);
  if (!writeStorage(cacheKey, JSON.stringify(sorted.slice(0, MAX_STORED_SESSIONS)))) {
    writeStorage(cacheKey, JSON.stringify(sorted.slice(0, FALLBACK_STORED_SESSIONS)));
  }
  writeStorage(userScopedKey(SESSIONS_WRITTEN_KEY), String(Date.now()));
}

// ---------------------------------------------------------------------------------------------
// Merging the backend's list

/** Local sessions the backend does not know yet and that matter, at most ten, joined with the backend's. */
export function mergeSessions(local: readonly Session[], cloud: readonly Session[], currentId: string | null, now = Date.now()): { sessions: Session[]; currentId: string | null } {
  const current = local.find((s) => s.id === currentId) ?? null;
  const cloudThreads = new Set(cloud.map((s) => s.threadId).filter((t): t is string => t !== null));
  const cloudIds = new Set(cloud.map((s) => s.id));
  const kept = local
    .filter((s) => !(s.threadId !== null && cloudThreads.has(s.threadId)) && !cloudIds.has(s.id))
    .filter((s) =>
      s.id === currentId ||
      (current?.threadId != null && s.threadId === current.threadId) ||
      s.turns > 0 || s.hasSentinel || s.hasInsomniaRun ||
      now - s.created_ms < RECENT_MS || now - s.last_active_ms < RECENT_MS)
    .slice(0, MAX_KEPT_LOCAL);

  const counterpart = (s: Session) =>
    (s.threadId !== null ? local.find((l) => l.threadId === s.threadId) : undefined) ?? local.find((l) => l.id === s.id);
  const merged = [...cloud, ...kept].sort(byActivity).map((s) => {
    const l = counterpart(s);
    const out: Session = { ...s };
    if (l) {
      if (out.accountId === undefined && l.accountId) out.accountId = l.accountId;
      if (out.model === undefined && l.model) out.model = l.model;
      if (out.interrupted_item_count === undefined && l.interrupted_item_count !== undefined) out.interrupted_item_count = l.interrupted_item_count;
      if (out.sentinelMode === undefined && l.sentinelMode) out.sentinelMode = l.sentinelMode;
      if (s.hasInsomniaRun || l.hasInsomniaRun) out.hasInsomniaRun = true;
      if (s.hasSentinel || l.hasSentinel) out.hasSentinel = true;
    }
    // The open chat must not close because the backend named its conversation differently.
    if (current && current.threadId !== null && out.threadId === current.threadId) out.id = current.id;
    return out;
  });
  const stays = currentId !== null && merged.some((s) => s.id === currentId || (current?.threadId != null && s.threadId === current.threadId));
  return { sessions: merged, currentId: stays ? currentId : null };
}

// ---------------------------------------------------------------------------------------------
// The store

export interface SessionsState {
  sessions: Session[];
  currentId: string | null;
  newSession(title?: string): string;
  selectSession(id: string): void;
  goHome(): void;
  bumpActivity(id: string, n?: number): void;
  renameSession(id: string, title: string): void;
  deleteSession(id: string): void;
  setThreadId(id: string, threadId: string | null): void;
  setInterruptedItemCount(id: string, n: number): void;
  clearInterruptedItemCount(id: string): void;
  markSessionHasInsomnia(id: string): void;
  markSessionHasSentinel(id: string, mode?: Session['sentinelMode']): void;
  setSessionModel(id: string, model: string, push?: boolean): void;
  mergeFromCloud(list: readonly Session[]): void;
  /** The user changed: the next user's list, no conversation open. */
  reset(): void;
}

type SwitchListener = () => void;
const switchListeners = new Set<SwitchListener>();

export function onSessionSwitch(listener: SwitchListener): () => void {
  switchListeners.add(listener);
  return () => {
    switchListeners.delete(listener);
  };
}

function runSwitchListeners(): void {
  for (const listener of [...switchListeners]) {
    try {
      listener();
    } catch (err) {
      console.warn('[sessions] switchListener failed:', err);
    }
  }
}

let lastIdMs = 0;

/** "s-" and the creation time; two sessions made in one millisecond still get their own ids. */
function newSessionId(now: number): string {
  lastIdMs = Math.max(now, lastIdMs + 1);
  return `s-${lastIdMs}`;
}

function connections(): AccountConnection[] {
  return useExchanges.getState().connected as AccountConnection[];
}

function newSessionScope(): Pick<Session, 'mode' | 'exchange' | 'accountId'> {
  const trading = useTradingState.getState();
  const mode = trading.paperMode ? 'paper' : 'live';
  const all = connections();
  if (all.length === 0) return { mode, exchange: '' };
  const exchange = trading.activeExchange ?? '';
  let accountId = trading.activeExchangeAccountId || '';
  if (!accountId && exchange) {
    const venue = exchange.toLowerCase();
    const first = all.find((c) => (c.exchange ?? '').toLowerCase() === venue && (c.testnet ?? false) === trading.paperMode);
    accountId = first?.accountId || first?.exchangeKey || '';
  }
  return accountId ? { mode, exchange, accountId } : { mode, exchange };
}

function patch(sessions: Session[], id: string, change: (s: Session) => Session): Session[] {
  return sessions.map((s) => (s.id === id ? change(s) : s));
}

function pushThreadOf(session: Session | undefined): void {
  if (session?.threadId) pushThread(session.threadId);
}

export const useSessions = create<SessionsState>()((set, get) => ({
  sessions: loadSessions(),
  currentId: null,

  newSession(title) {
    runSwitchListeners();
    const now = Date.now();
    const session: Session = {
      id: newSessionId(now),
      threadId: null,
      title: title?.trim() || translate('session.new_session', 'New session'),
      created_ms: now,
      last_active_ms: now,
      turns: 0,
      ...newSessionScope(),
      model: useModelStore.getState().defaultSlug,
    };
    set({ sessions: [session, ...get().sessions], currentId: session.id });
    return session.id;
  },

  selectSession(id) {
    if (id !== get().currentId) runSwitchListeners();
    set({ currentId: id });
  },

  goHome() {
    runSwitchListeners();
    set({ currentId: null });
  },

  bumpActivity(id, n = 1) {
    set({ sessions: patch(get().sessions, id, (s) => ({ ...s, last_active_ms: Date.now(), turns: s.turns + n })) });
  },

  renameSession(id, title) {
    const trimmed = title.trim();
    if (!trimmed) return;
    set({ sessions: patch(get().sessions, id, (s) => ({ ...s, title: trimmed })) });
  },

  deleteSession(id) {
    set({ sessions: get().sessions.filter((s) => s.id !== id), currentId: get().currentId === id ? null : get().currentId });
  },

  setThreadId(id, threadId) {
    set({ sessions: patch(get().sessions, id, (s) => ({ ...s, threadId })) });
  },

  setInterruptedItemCount(id, n) {
    set({ sessions: patch(get().sessions, id, (s) => ({ ...s, interrupted_item_count: n })) });
  },

  clearInterruptedItemCount(id) {
    set({
      sessions: patch(get().sessions, id, (s) => {
        const { interrupted_item_count: _dropped, ...rest } = s;
        return rest;
      }),
    });
  },

  markSessionHasInsomnia(id) {
    set({ sessions: patch(get().sessions, id, (s) => ({ ...s, hasInsomniaRun: true })) });
    pushThreadOf(get().sessions.find((s) => s.id === id));
  },

  markSessionHasSentinel(id, mode) {
    set({ sessions: patch(get().sessions, id, (s) => ({ ...s, hasSentinel: true, ...(mode ? { sentinelMode: mode } : {}) })) });
    pushThreadOf(get().sessions.find((s) => s.id === id));
  },

  setSessionModel(id, model, push = false) {
    const session = get().sessions.find((s) => s.id === id);
    if (!session || session.model === model) return;
    set({ sessions: patch(get().sessions, id, (s) => ({ ...s, model })) });
    if (push) pushThreadOf(session);
  },

  mergeFromCloud(list) {
    const merged = mergeSessions(get().sessions, list, get().currentId);
    set(merged);
  },

  reset() {
    set({ sessions: loadSessions(), currentId: null });
  },
}));

let lastSaved: Session[] | null = null;
useSessions.subscribe((state) => {
  if (state.sessions === lastSaved) return;
  lastSaved = state.sessions;
  saveSessions(state.sessions);
});
lastSaved = useSessions.getState().sessions;

// ---------------------------------------------------------------------------------------------
// Accounts

export function chatAccountDiffers(
  conversation: { exchange?: string | null; accountId?: string | null },
  other: { exchange?: string | null; accountId?: string | null },
  accounts: readonly AccountConnection[] = [],
): boolean {
  return accountsDiffer(conversation, other, accounts);
}

export function checkModeMismatch(id: string): { mismatch: boolean; sessionMode: 'paper' | 'live'; currentMode: 'paper' | 'live' } {
  const sessionMode = useSessions.getState().sessions.find((s) => s.id === id)?.mode ?? 'paper';
  const currentMode = useTradingState.getState().paperMode ? 'paper' : 'live';
  return { mismatch: sessionMode !== currentMode, sessionMode, currentMode };
}

export function checkExchangeMismatch(id: string): { mismatch: boolean; sessionExchange: string; currentExchange: string; accountMismatch: boolean } {
  const session = useSessions.getState().sessions.find((s) => s.id === id);
  const trading = useTradingState.getState();
  const sessionExchange = session?.exchange ?? '';
  const currentExchange = trading.activeExchange ?? '';
  const base = (e: string) => e.toLowerCase().split('_')[0];
  const exchangeDiffers = sessionExchange !== '' && currentExchange !== '' && base(sessionExchange) !== base(currentExchange);
  const accountMismatch = !exchangeDiffers && chatAccountDiffers(
    { exchange: sessionExchange, accountId: session?.accountId },
    { exchange: currentExchange, accountId: trading.activeExchangeAccountId },
    connections(),
  );
  return { mismatch: exchangeDiffers || accountMismatch, sessionExchange, currentExchange, accountMismatch };
}

let programmatic = false;
let programmaticTimer: ReturnType<typeof setTimeout> | null = null;

/** True while the account is being switched to open a conversation (and shortly after). */
export function isProgrammaticSwitching(): boolean {
  return programmatic;
}

export async function switchSessionWithAccountCheck(id: string): Promise<boolean> {
  let session = useSessions.getState().sessions.find((s) => s.id === id);
  if (!session) return false;

  const sentinel = useSentinelStore.getState().sentinel;
  const sentinelAccount = typeof sentinel?.accountId === 'string' ? sentinel.accountId : '';
  if (
    sentinel && sentinel.state !== 'disarmed' && !session.accountId && sentinelAccount && sentinelAccount !== 'default' &&
    (sentinel.threadId === session.threadId || sentinel.threadId === session.id)
  ) {
    const exchange = session.exchange || (typeof sentinel.exchange === 'string' ? sentinel.exchange : '');
    useSessions.setState({ sessions: patch(useSessions.getState().sessions, id, (s) => ({ ...s, accountId: sentinelAccount, exchange })) });
    session = useSessions.getState().sessions.find((s) => s.id === id)!;
  }

  const trading = useTradingState.getState();
  const exchange = (session.exchange || trading.activeExchange || 'binance').toLowerCase();
  const paper = session.mode !== 'live';
  const own = connections().filter((c) => (c.exchange ?? '').toLowerCase() === exchange && (c.testnet ?? false) === paper);
  const target = own.find((c) => session.accountId && (c.accountId === session.accountId || c.exchangeKey === session.accountId)) ?? own[0];
  const accountName = target?.accountName || venueDisplayName(exchange);

  if (!checkModeMismatch(id).mismatch && !checkExchangeMismatch(id).mismatch) {
    useSessions.getState().selectSession(id);
    return true;
  }
  const mode = paper ? translate('app.paper', 'PAPER') : translate('app.live', 'LIVE');
  // The answer may come after the user changed: the account and conversation were the previous user's.
  const tag = userTag();
  const confirmed = await confirmDialog(
    translate('session.switch_account_body', 'This conversation was created on {account} ({mode}). Switch active account to {account} to resume this conversation?', { account: accountName, mode }),
    {
      title: translate('session.switch_account_title', 'Switch Account to Resume?'),
      subtitle: translate('session.switch_account_subtitle', 'This conversation belongs to a different account'),
      confirmLabel: translate('session.switch_and_resume', 'Switch & Resume'),
      accountCard: { exchange, accountName, isPaper: paper, subtitle: venueDisplayName(exchange) },
    },
  );
  if (!confirmed || !sameUser(tag)) return false;
  programmatic = true;
  if (programmaticTimer !== null) clearTimeout(programmaticTimer);
  try {
    useTradingState.getState().setActiveExchange(exchange, target?.accountId || target?.exchangeKey || session.accountId || '', paper);
    useSessions.getState().selectSession(id);
  } finally {
    programmaticTimer = setTimeout(() => {
      programmatic = false;
      programmaticTimer = null;
    }, PROGRAMMATIC_WINDOW_MS);
  }
  return true;
}

// ---------------------------------------------------------------------------------------------
// Relative time

export function relativeTime(ms: number | null | undefined, now = Date.now()): string {
  if (typeof ms !== 'number' || !Number.isFinite(ms)) return '';
  const ago = now - ms;
  if (ago < 60_000) return translate('time.just_now', 'just now');
  const minutes = Math.floor(ago / 60_000);
  if (minutes < 60) return `${minutes}${translate('time.m_ago', 'm ago')}`;
  const hours = Math.floor(minutes / 60);
  if (hours < 24) return `${hours}${translate('time.h_ago', 'h ago')}`;
  return `${Math.floor(hours / 24)}${translate('time.d_ago', 'd ago')}`;
}

// ---------------------------------------------------------------------------------------------
// Wiring

function scopeOf(session: Session | undefined): Scope | null {
  if (!session) return null;
  return { exchange: session.exchange, paperMode: session.mode === 'paper', ...(session.accountId ? { accountId: session.accountId } : {}) };
}

appServerClient.useConversations({
  scopeOfThread: (threadId) => scopeOf(useSessions.getState().sessions.find((s) => s.threadId === threadId)),
  currentScope: () => {
    const { sessions, currentId } = useSessions.getState();
    return scopeOf(sessions.find((s) => s.id === currentId));
  },
  modelOfThread: (threadId) => useSessions.getState().sessions.find((s) => s.threadId === threadId)?.model ?? null,
  currentModel: () => {
    const { sessions, currentId } = useSessions.getState();
    return sessions.find((s) => s.id === currentId)?.model ?? null;
  },
  setModelOfThread: (threadId, model) => {
    const session = useSessions.getState().sessions.find((s) => s.threadId === threadId);
    if (session) useSessions.getState().setSessionModel(session.id, model);
  },
});

setSwitchGoHome(() => useSessions.getState().goHome());

// The model picker shows the open conversation's model (picking one is followed by the chat stream).
let shownModelOf: { id: string | null; model: string | null } = { id: null, model: null };
useSessions.subscribe((state) => {
  const model = state.sessions.find((s) => s.id === state.currentId)?.model ?? null;
  if (shownModelOf.id === state.currentId && shownModelOf.model === model) return;
  shownModelOf = { id: state.currentId, model };
  useModelStore.getState().showChatModel(model);
});

// A change of account made by hand leaves the open conversation, from the first tick on.
setTimeout(() => {
  useTradingState.subscribe((state, previous) => {
    if (
      state.activeExchange === previous.activeExchange &&
      state.activeExchangeAccountId === previous.activeExchangeAccountId &&
      state.paperMode === previous.paperMode
    ) return;
    if (!programmatic) useSessions.getState().goHome();
  });
}, 0);

// The conversation list is the signed-in user's.
registerUserReset('useSessions', () => useSessions.getState().reset());
