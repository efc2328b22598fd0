// The size of the agent's context and its compaction, and the backend's copy of the conversation
// list (and, for conversations held by the local agent server, their messages), so that they show
// on every device. Writes made while offline wait in a queue until the browser is back online.
import { z } from '../core/zod';
import { create } from 'zustand';
import { useAuthStore } from '../account/auth';
import { isObject, webApiDelete, webApiGetJson, webApiPostJson } from '../core/bridge/http';
import { registerLiveTarget } from '../core/live/targets';
import { listOf, readRecord } from '../core/schema';
import { isScopeEnded, userScope } from '../core/scope';
import { invoke, isDesktop } from '../core/shellBridge';
import { registerStoreReset, registerUserReset, sameUser, userTag } from '../core/userChange';
import { extractText, mapItemKind } from './agentItems';
import { readParams } from './agentProtocol';
import { appServerClient } from './appServerClient';
import { attempt } from './cloudState';
import { useSessions, type Session } from './sessions';

export {
  fetchAgentRulesFromCloud, fetchGodModeFromCloud, fetchKillSwitchFromCloud, pushAgentRulesToCloud, pushGodModeToCloud,
  pushKillSwitchToCloud,
} from './cloudState';

// ---------------------------------------------------------------------------------------------
// Compaction

export interface CompactionConfig {
  modelContextLimit: number;
  compactAtPct: number;
  targetAfterCompactPct: number;
  preserveRecentTurns: number;
}

export interface CompactionState {
  config: CompactionConfig;
  currentTokens: number;
  compactionCount: number;
  totalTokensSaved: number;
  isCompacting: boolean;
  lastCompactedAt: number | null;
  updateTokenUsage(tokens: number): void;
  markCompactionStarted(): void;
  markCompactionCompleted(tokensSaved: number, newTokenCount?: number): void;
  updateConfig(patch: Partial<CompactionConfig>): void;
  shouldCompact(): boolean;
  /** 0–100: the conversation-size gauge. */
  usagePct(): number;
}

export const useCompaction = create<CompactionState>()((set, get) => ({
  config: { modelContextLimit: 200_000, compactAtPct: 75, targetAfterCompactPct: 30, preserveRecentTurns: 5 },
  currentTokens: 0,
  compactionCount: 0,
  totalTokensSaved: 0,
  isCompacting: false,
  lastCompactedAt: null,

  updateTokenUsage(tokens) {
    if (!(Number.isFinite(tokens) && tokens > 0)) return;
    set({ currentTokens: tokens });
    if (get().shouldCompact()) void startCompaction();
  },

  markCompactionStarted() {
    set({ isCompacting: true });
  },

  markCompactionCompleted(tokensSaved, newTokenCount) {
    const saved = Number.isFinite(tokensSaved) && tokensSaved > 0 ? tokensSaved : 0;
    set({
      isCompacting: false,
      compactionCount: get().compactionCount + 1,
      totalTokensSaved: get().totalTokensSaved + saved,
      lastCompactedAt: Date.now(),
      ...(newTokenCount !== undefined && Number.isFinite(newTokenCount) && newTokenCount > 0 ? { currentTokens: newTokenCount } : {}),
    });
  },

  updateConfig(patch) {
    set({ config: { ...get().config, ...patch } });
  },

  shouldCompact() {
    const { config, currentTokens, isCompacting } = get();
    return !isCompacting && currentTokens >= (config.compactAtPct / 100) * config.modelContextLimit;
  },

  usagePct() {
    const { config, currentTokens } = get();
    return Math.min(100, (currentTokens / config.modelContextLimit) * 100);
  },
}));

export const COMPACTION_TIMING = { completionMs: 180_000 };

let compactionWatch: ReturnType<typeof setTimeout> | null = null;
let timedOutListeners: Array<() => void> = [];

function stopCompactionWatch(): void {
  if (compactionWatch !== null) clearTimeout(compactionWatch);
  compactionWatch = null;
}

// A completion that never comes must not leave the conversation "summarising" for good.
function watchCompaction(): void {
  stopCompactionWatch();
  compactionWatch = setTimeout(() => {
    compactionWatch = null;
    if (!useCompaction.getState().isCompacting) return;
    useCompaction.setState({ isCompacting: false });
    for (const listener of timedOutListeners) listener();
  }, COMPACTION_TIMING.completionMs);
}

/** For tests: whether a compaction's completion is being waited for. */
export function compactionWatchRunning(): boolean {
  return compactionWatch !== null;
}

/** Called when a compaction ran out of time without its completion. */
export function onCompactionTimedOut(listener: () => void): () => void {
  timedOutListeners.push(listener);
  return () => {
    timedOutListeners = timedOutListeners.filter((l) => l !== listener);
  };
}

/** The conversation changed: a compaction of the one left is not this one's. */
export function resetCompaction(): void {
  stopCompactionWatch();
  if (useCompaction.getState().isCompacting) useCompaction.setState({ isCompacting: false });
}

async function startCompaction(): Promise<void> {
  const store = useCompaction;
  // Asked for the user holding the page now: once they leave, it neither compacts the next user's
  // thread nor ends the next user's compaction.
  const scope = userScope();
  store.setState({ isCompacting: true });
  watchCompaction();
  try {
    await scope.wait(appServerClient.ensureReady());
    if (!appServerClient.threadId) {
      stopCompactionWatch();
      store.setState({ isCompacting: false });
      return;
    }
    const { config } = store.getState();
    await scope.wait(appServerClient.compactThread(Math.floor((config.targetAfterCompactPct / 100) * config.modelContextLimit), config.preserveRecentTurns));
  } catch (err) {
    if (isScopeEnded(err)) return;
    console.warn('[compaction] failed:', err);
    stopCompactionWatch();
    store.setState({ isCompacting: false });
  }
}

export function updateTokenUsage(tokens: number): void {
  useCompaction.getState().updateTokenUsage(tokens);
}

export function markCompactionStarted(): void {
  useCompaction.getState().markCompactionStarted();
  watchCompaction();
}

export function markCompactionCompleted(tokensSaved: number, newTokenCount?: number): void {
  stopCompactionWatch();
  useCompaction.getState().markCompactionCompleted(tokensSaved, newTokenCount);
}

// The gauge describes the open conversation of the signed-in user.
registerStoreReset('useCompaction', useCompaction);
registerUserReset('compactionWatch', stopCompactionWatch);

// ---------------------------------------------------------------------------------------------
// Backend requests

export const cloudSyncTiming = {
  pullEveryMs: 20_000,
  signInPullDelayMs: 1_000,
  flushDelayMs: 5_000,
  queueLimitMs: 3_600_000,
  turnFlushMs: 300,
};

function threadPath(threadId: string): string {
  return `/state/threads/${encodeURIComponent(threadId)}`;
}

/** GET with retries; null when it still fails. */
function getJson(path: string): Promise<unknown> {
  return attempt(async () => {
    if (isDesktop()) return invoke<unknown>('api_get', { path });
    const answer = await webApiGetJson(path);
    if (answer === null) throw new Error(`GET ${path} failed`);
    return answer;
  }, `GET ${path}`);
}

/** POST with retries; null when it still fails. */
function postJson(path: string, body: unknown): Promise<unknown> {
  return attempt(async () => {
    const answer = isDesktop() ? await invoke<unknown>('api_post', { path, body }) : await webApiPostJson<unknown>(path, body);
    return answer ?? {};
  }, `POST ${path}`);
}

/** DELETE with retries; false when it still fails. */
async function deletePath(path: string): Promise<boolean> {
  const done = await attempt(async () => {
    if (isDesktop()) await invoke<unknown>('api_delete', { path });
    else if (!(await webApiDelete(path))) throw new Error(`DELETE ${path} failed`);
    return true;
  }, `DELETE ${path}`);
  return done === true;
}

function online(): boolean {
  return typeof navigator === 'undefined' || navigator.onLine !== false;
}

function signedIn(): boolean {
  return useAuthStore.getState().session !== null;
}

// ---------------------------------------------------------------------------------------------
// Offline queue

interface QueuedWrite {
  type: 'push' | 'delete' | 'rename';
  path: string;
  body?: unknown;
  id: string;
  addedAt: number;
}

let queue: QueuedWrite[] = [];
let flushTimer: ReturnType<typeof setTimeout> | null = null;
let flushing = false;

function setQueue(next: QueuedWrite[]): void {
  queue = next;
  useCloudSync.setState({ offlineQueueSize: queue.length });
}

function enqueueWrite(type: QueuedWrite['type'], path: string, body?: unknown): void {
  const now = Date.now();
  setQueue([...queue, { type, path, ...(body !== undefined ? { body } : {}), id: `${now}-${Math.random().toString(36).slice(2, 8).padEnd(6, '0')}`, addedAt: now }]);
  scheduleFlush();
}

function scheduleFlush(): void {
  if (flushTimer !== null) return;
  flushTimer = setTimeout(() => {
    flushTimer = null;
    void flushQueue();
  }, cloudSyncTiming.flushDelayMs);
}

/** Sends the queued writes in order; those that fail stay while younger than an hour. */
export async function flushQueue(): Promise<void> {
  if (flushing || queue.length === 0) return;
  if (!online()) {
    scheduleFlush();
    return;
  }
  flushing = true;
  const tag = userTag();
  const batch = queue;
  try {
    const remaining: QueuedWrite[] = [];
    for (const entry of batch) {
      const ok = entry.type === 'delete' ? await deletePath(entry.path) : (await postJson(entry.path, entry.body)) !== null;
      if (!sameUser(tag)) return;
      if (!ok && Date.now() - entry.addedAt < cloudSyncTiming.queueLimitMs) remaining.push(entry);
    }
    // Writes queued while this flush ran come after the ones that stay.
    const sent = new Set(batch.map((e) => e.id));
    const added = queue.filter((e) => !sent.has(e.id));
    setQueue([...remaining, ...added]);
    if (queue.length > 0) scheduleFlush();
  } finally {
    flushing = false;
  }
}

// ---------------------------------------------------------------------------------------------
// Threads

const cloudThreadSchema = z.object({
  threadId: z.string().min(1),
  title: z.string().optional().catch(undefined),
  preview: z.string().optional().catch(undefined),
  turn_count: z.number().optional().catch(undefined),
  mode: z.enum(['paper', 'live']).optional().catch(undefined),
  exchange: z.string().optional().catch(undefined),
  accountId: z.string().optional().catch(undefined),
  account_id: z.string().optional().catch(undefined),
  created_at: z.union([z.number(), z.string()]).optional().catch(undefined),
  updated_at: z.union([z.number(), z.string()]).optional().catch(undefined),
  interrupted_item_count: z.number().int().nonnegative().optional().catch(undefined),
  has_insomnia_run: z.boolean().optional().catch(undefined),
  has_sentinel: z.boolean().optional().catch(undefined),
  sentinel_mode: z.enum(['watch', 'trade', 'both']).optional().catch(undefined),
  model: z.string().optional().catch(undefined),
});

export type CloudThreadRecord = z.infer<typeof cloudThreadSchema>;

const threadListSchema = z.object({
  ok: z.unknown(),
  threads: listOf(cloudThreadSchema, 'cloudSync', 1000),
  has_more: z.boolean().optional().catch(undefined),
});

/** Seconds below 10^12, milliseconds above; a text is parsed as a date; else missing. */
export function cloudTimeMs(value: unknown): number | null {
  if (typeof value === 'number') {
    if (!Number.isFinite(value) || value <= 0) return null;
    return value < 1e12 ? value * 1000 : value;
  }
  if (typeof value === 'string' && value.trim() !== '') {
    const ms = Date.parse(value);
    return Number.isFinite(ms) ? ms : null;
  }
  return null;
}

function listed(t: CloudThreadRecord): boolean {
  return (t.turn_count ?? 0) > 0 || (t.preview ?? '').trim() !== '' || t.has_insomnia_run === true || t.has_sentinel === true;
}

/** The cloud list as session records: ids of local sessions kept, new ids never shared. */
export function sessionsFromCloud(threads: readonly CloudThreadRecord[], local: readonly Session[], now = Date.now()): Session[] {
  const byThread = new Map(local.filter((s) => s.threadId).map((s) => [s.threadId!, s]));
  const used = new Set(local.map((s) => s.id));
  const out: Session[] = [];
  for (const t of threads) {
    if (!listed(t)) continue;
    const mine = byThread.get(t.threadId);
    let id = mine?.id ?? `s-${t.threadId.slice(0, 12)}`;
    // Two conversations never share an id: a short id already taken gives way to the whole thread id.
    if (!mine && used.has(id)) id = `s-${t.threadId}`;
    used.add(id);
    const created = cloudTimeMs(t.created_at) ?? cloudTimeMs(t.updated_at) ?? now;
    const accountId = t.accountId ?? t.account_id ?? mine?.accountId;
    const model = t.model ?? mine?.model;
    out.push({
      id,
      threadId: t.threadId,
      title: t.title || (t.preview ? t.preview.slice(0, 40) : '') || 'Session',
      created_ms: created,
      last_active_ms: cloudTimeMs(t.updated_at) ?? now,
      turns: t.turn_count ?? 0,
      mode: t.mode ?? mine?.mode ?? 'paper',
      exchange: t.exchange ?? mine?.exchange ?? '',
      ...(accountId ? { accountId } : {}),
      ...(model ? { model } : {}),
      ...(t.interrupted_item_count !== undefined ? { interrupted_item_count: t.interrupted_item_count } : {}),
      ...(t.has_insomnia_run ? { hasInsomniaRun: true } : {}),
      ...(t.has_sentinel ? { hasSentinel: true } : {}),
      ...(t.sentinel_mode ? { sentinelMode: t.sentinel_mode } : {}),
    });
  }
  return out;
}

function seconds(ms: number): number | undefined {
  return ms > 0 ? Math.floor(ms / 1000) : undefined;
}

/** A session as the backend stores it. */
function cloudRecordOf(session: Session, overrides: Record<string, unknown> = {}): Record<string, unknown> {
  const record: Record<string, unknown> = {
    threadId: session.threadId,
    title: session.title,
    preview: session.title,
    turn_count: session.turns ?? 0,
    mode: session.mode ?? 'paper',
    exchange: session.exchange ?? '',
  };
  if (session.accountId) record.accountId = session.accountId;
  const created = seconds(session.created_ms);
  const updated = seconds(session.last_active_ms);
  if (created !== undefined) record.created_at = created;
  if (updated !== undefined) record.updated_at = updated;
  if (session.interrupted_item_count !== undefined) record.interrupted_item_count = session.interrupted_item_count;
  if (session.hasInsomniaRun) record.has_insomnia_run = true;
  if (session.hasSentinel) record.has_sentinel = true;
  if (session.sentinelMode) record.sentinel_mode = session.sentinelMode;
  if (session.model) record.model = session.model;
  return { ...record, ...overrides };
}

export interface CloudSyncState {
  syncing: boolean;
  lastSyncAt: number | null;
  error: string | null;
  offlineQueueSize: number;
  pullFromCloud(): Promise<void>;
  pushThread(threadId: string): Promise<void>;
  pushDelete(threadId: string): Promise<void>;
  pushRename(threadId: string, title: string): Promise<void>;
  syncAll(): Promise<void>;
}

function sessionOfThread(threadId: string): Session | undefined {
  return useSessions.getState().sessions.find((s) => s.threadId === threadId);
}

export const useCloudSync = create<CloudSyncState>()((set, get) => ({
  syncing: false,
  lastSyncAt: null,
  error: null,
  offlineQueueSize: 0,

  async pullFromCloud() {
    if (!signedIn()) return;
    const tag = userTag();
    set({ syncing: true, error: null });
    try {
      const answer = readRecord(await getJson('/state/threads?limit=1000'), threadListSchema, 'cloudSync');
      if (!sameUser(tag)) return;
      if (!answer || !answer.ok) {
        set({ syncing: false });
        return;
      }
      if (answer.has_more) console.warn('[cloudSync] thread list truncated at server cap — oldest threads may be missing; needs a recency index');
      useSessions.getState().mergeFromCloud(sessionsFromCloud(answer.threads, useSessions.getState().sessions));
      set({ syncing: false, lastSyncAt: Date.now() });
    } catch (err) {
      if (sameUser(tag)) set({ syncing: false, error: err instanceof Error ? err.message : String(err) });
    }
  },

  async pushThread(threadId) {
    if (!signedIn() || !threadId) return;
    const session = sessionOfThread(threadId);
    if (!session || !(session.turns >= 1 || session.hasSentinel || session.hasInsomniaRun)) return;
    const body = cloudRecordOf(session);
    const tag = userTag();
    const answer = await postJson('/state/threads', body);
    // A write of the previous user's never waits in the next user's queue.
    if (answer === null && !online() && sameUser(tag)) enqueueWrite('push', '/state/threads', body);
  },

  async pushDelete(threadId) {
    if (!threadId) return;
    const path = threadPath(threadId);
    const tag = userTag();
    if (!(await deletePath(path)) && !online() && sameUser(tag)) enqueueWrite('delete', path);
  },

  async pushRename(threadId, title) {
    if (!threadId) return;
    const session = sessionOfThread(threadId);
    const base: Session = session ?? { id: '', threadId, title, created_ms: 0, last_active_ms: 0, turns: 0, mode: 'paper', exchange: '' };
    const body = cloudRecordOf(base, { title, preview: title, updated_at: Math.floor(Date.now() / 1000) });
    const tag = userTag();
    const answer = await postJson('/state/threads', body);
    if (answer === null && !online() && sameUser(tag)) enqueueWrite('rename', '/state/threads', body);
  },

  syncAll() {
    return get().pullFromCloud();
  },
}));

/** Called wherever a conversation record changed; never rejects. */
export function pushThread(threadId: string | null | undefined): void {
  if (threadId) void useCloudSync.getState().pushThread(threadId).catch(() => undefined);
}

registerLiveTarget('cloudSync', { pullFromCloud: () => useCloudSync.getState().pullFromCloud() });

// ---------------------------------------------------------------------------------------------
// The turn's messages and the wiring

export interface ThreadMessage {
  role: 'user' | 'assistant' | 'reasoning' | 'tool';
  content: string;
  tool_name?: string;
}

/** Completed items of the running turn, each with the thread its notification named. */
let turnBuffer: Array<{ threadId: string; message: ThreadMessage }> = [];
let turnFlushTimer: ReturnType<typeof setTimeout> | null = null;

function messageOf(item: Record<string, unknown>): ThreadMessage | null {
  const kind = mapItemKind(item.type);
  if (kind === 'tool_call') {
    const result = isObject(item.result) ? item.result : null;
    const parts = Array.isArray(result?.content)
      ? result.content.map((c) => (isObject(c) && typeof c.text === 'string' ? c.text : typeof c === 'string' ? c : '')).filter(Boolean)
      : [];
    const content = (parts.length > 0 ? parts.join('\n') : typeof item.result === 'string' ? item.result : extractText(item) ?? '').trim();
    const tool = typeof item.tool === 'string' ? item.tool : typeof item.toolName === 'string' ? item.toolName : undefined;
    return content ? { role: 'tool', content, ...(tool ? { tool_name: tool } : {}) } : null;
  }
  const role = kind === 'user' ? 'user' : kind === 'agent' ? 'assistant' : kind === 'reasoning' ? 'reasoning' : null;
  if (!role) return null;
  const content = (extractText(item) ?? '').trim();
  return content ? { role, content } : null;
}

function collect(params: Record<string, unknown>): void {
  if (appServerClient.transportMode !== 'local') return;
  const item = isObject(params.item) ? params.item : null;
  const threadId = typeof params.threadId === 'string' && params.threadId ? params.threadId : appServerClient.threadId;
  if (!item || !threadId) return;
  const message = messageOf(item);
  if (message) turnBuffer.push({ threadId, message });
}

/** Pushes the open thread and posts the turn's messages, each under its own thread. */
export function flushTurn(): void {
  if (turnFlushTimer !== null) clearTimeout(turnFlushTimer);
  turnFlushTimer = null;
  const threadId = appServerClient.threadId;
  if (!threadId) return;
  pushThread(threadId);
  if (appServerClient.transportMode !== 'local') {
    turnBuffer = [];
    return;
  }
  const collected = turnBuffer;
  turnBuffer = [];
  if (!signedIn() || collected.length === 0) return;
  const now = Date.now();
  const timestamp = new Date(now).toISOString();
  const byThread = new Map<string, Array<ThreadMessage & { seq: number; timestamp: string }>>();
  collected.forEach(({ threadId: thread, message }, index) => {
    const list = byThread.get(thread) ?? [];
    list.push({ seq: now + index, ...message, timestamp });
    byThread.set(thread, list);
  });
  for (const [thread, messages] of byThread) {
    void postJson(`${threadPath(thread)}/messages`, { messages }).catch(() => undefined);
  }
}

function onAgentEvent(method: string, params: Record<string, unknown>): void {
  if (method === 'item/completed') collect(params);
  else if (method === 'turn/completed') {
    if (turnFlushTimer !== null) clearTimeout(turnFlushTimer);
    turnFlushTimer = setTimeout(flushTurn, cloudSyncTiming.turnFlushMs);
  }
}

function wrapSessionActions(): void {
  const store = useSessions.getState();
  const { deleteSession, renameSession, setThreadId } = store;
  useSessions.setState({
    deleteSession(id) {
      const thread = useSessions.getState().sessions.find((s) => s.id === id)?.threadId;
      deleteSession(id);
      if (thread) void useCloudSync.getState().pushDelete(thread);
    },
    renameSession(id, title) {
      const before = useSessions.getState().sessions.find((s) => s.id === id);
      renameSession(id, title);
      const after = useSessions.getState().sessions.find((s) => s.id === id);
      if (after?.threadId && before?.title !== after.title) void useCloudSync.getState().pushRename(after.threadId, after.title);
    },
    setThreadId(id, threadId) {
      setThreadId(id, threadId);
      if (threadId) pushThread(threadId);
    },
  });
}

let wired = false;
let pullTimer: ReturnType<typeof setInterval> | null = null;

function pullWhileSignedIn(): void {
  if (signedIn()) void useCloudSync.getState().pullFromCloud();
}

/** Wires the listeners of the cloud copy once, after sign-in; later calls do nothing. */
export function wireCloudSync(): void {
  if (wired) return;
  wired = true;
  setTimeout(wrapSessionActions, 0);
  appServerClient.on((event) => onAgentEvent(event.method, readParams(event.params)));
  if (typeof document !== 'undefined') {
    document.addEventListener('visibilitychange', () => {
      if (document.visibilityState === 'hidden') flushTurn();
      else pullWhileSignedIn();
    });
  }
  if (typeof window !== 'undefined') {
    window.addEventListener('beforeunload', flushTurn);
    window.addEventListener('online', () => {
      void flushQueue();
      pullWhileSignedIn();
    });
    window.addEventListener('focus', pullWhileSignedIn);
  }
  let wasSignedIn = signedIn();
  useAuthStore.subscribe((state) => {
    const now = state.session !== null;
    if (now && !wasSignedIn) setTimeout(() => void useCloudSync.getState().syncAll(), cloudSyncTiming.signInPullDelayMs);
    wasSignedIn = now;
  });
  pullTimer = setInterval(pullWhileSignedIn, cloudSyncTiming.pullEveryMs);
  if (wasSignedIn) void useCloudSync.getState().syncAll();
}

/** For tests: undoes the wiring's timer and lets it run again. */
export function unwireCloudSyncForTests(): void {
  if (pullTimer !== null) clearInterval(pullTimer);
  pullTimer = null;
  wired = false;
}

registerStoreReset('useCloudSync', useCloudSync);
// The previous user's pending writes and the turn's messages are theirs: they are dropped.
registerUserReset('queue', () => {
  if (flushTimer !== null) clearTimeout(flushTimer);
  flushTimer = null;
  queue = [];
});
registerUserReset('turnBuffer', () => {
  if (turnFlushTimer !== null) clearTimeout(turnFlushTimer);
  turnFlushTimer = null;
  turnBuffer = [];
});
