// The cloud copy of the drawings under the signed-in user: changed markets are pushed after a short
// quiet time, with back-off on failure, and the server's lists are pulled when the page comes back,
// goes online or another device reports a change. The owner of the local lists decides whether a
// pull merges them (nobody's yet), replaces them (another user's) or takes only what changed.
import { useAuthStore } from '../../account/auth';
import { userHash } from '../../core/backend';
import { registerBeforeSignOut, registerUserLeaving, registerUserReset, sameUser, userTag } from '../../core/userChange';
import { RECORD_TIME, readTimeMs } from '../../core/bounds';
import { apiGet, apiPost, inDesktop, isObject, webApiGetJson, webApiPostJson } from '../../core/bridge/http';
import { MAX_MARKETS, readDrawingMap, readDrawings, type Drawing } from './model';
import { DRAWINGS_STORAGE_KEY, useChartDrawings } from './store';

export const SYNC_STORAGE_KEY = 'orbeline.chart-drawings.sync.v1';
/** Changes a user made that never reached the server, kept for their next sign-in (per user). */
export const PENDING_STORAGE_KEY = 'orbeline.chart-drawings.pending.v1';
export const syncTiming = { pushDelayMs: 1200, retryBaseMs: 15_000, retryCapMs: 300_000, pullGapMs: 5000 };

export interface SyncState {
  owner: string | null;
  known: Record<string, number>;
  dirty: Record<string, true>;
  /** Who changed the lists before their first pull on this device (none: nobody signed in). */
  by?: string | null;
}

export interface DrawingsTransport {
  get(): Promise<unknown>;
  post(key: string, drawings: Drawing[]): Promise<unknown>;
}

const PATH = '/state/chart-drawings';

export const backendTransport: DrawingsTransport = {
  async get() {
    return inDesktop() ? apiGet(PATH) : webApiGetJson(PATH);
  },
  async post(key, drawings) {
    const path = `${PATH}/${encodeURIComponent(key)}`;
    return inDesktop() ? apiPost(path, { drawings }) : webApiPostJson(path, { drawings });
  },
};

function loadState(): SyncState {
  try {
    const raw = JSON.parse(globalThis.localStorage?.getItem(SYNC_STORAGE_KEY) ?? 'null') as unknown;
    if (!isObject(raw)) return { owner: null, known: {}, dirty: {} };
    const known: Record<string, number> = {};
    if (isObject(raw.known)) for (const [k, v] of Object.entries(raw.known)) if (typeof v === 'number' && Number.isFinite(v)) known[k] = v;
    const dirty: Record<string, true> = {};
    if (isObject(raw.dirty)) for (const [k, v] of Object.entries(raw.dirty)) if (v === true) dirty[k] = true;
    const text = (v: unknown) => (typeof v === 'string' ? v : null);
    return { owner: text(raw.owner), known, dirty, by: text(raw.by) };
  } catch {
    return { owner: null, known: {}, dirty: {} };
  }
}

const signedInUser = (): string | null => useAuthStore.getState().session?.email ?? null;

const pendingKey = (user: string) => `${PENDING_STORAGE_KEY}.${userHash(user)}`;

/** The lists a user changed and never pushed, put away at their sign-out; none for anyone else. */
function readPending(user: string): Record<string, Drawing[]> {
  try {
    const raw = JSON.parse(globalThis.localStorage?.getItem(pendingKey(user)) ?? 'null') as unknown;
    if (!isObject(raw) || raw.user !== user || !isObject(raw.lists)) return {};
    const out: Record<string, Drawing[]> = {};
    for (const [key, list] of Object.entries(raw.lists)) {
      if (Object.keys(out).length >= MAX_MARKETS) break;
      if (/^[A-Z0-9]{1,40}$/.test(key)) out[key] = readDrawings(list);
    }
    return out;
  } catch {
    return {};
  }
}

function writePending(user: string, lists: Record<string, Drawing[]>): void {
  try {
    if (Object.keys(lists).length === 0) globalThis.localStorage?.removeItem(pendingKey(user));
    else globalThis.localStorage?.setItem(pendingKey(user), JSON.stringify({ user, lists }));
  } catch {
    // Storage full or private mode: nothing more can be kept.
  }
}

/** The server's time of a saved list: one from the future would hide every later change of it. */
const savedAt = (value: unknown): number | null => readTimeMs(value, 'drawings saved at', RECORD_TIME);

/** The server's lists: key → {drawings, updated_at_ms}; null when the answer is not one. */
function readServer(reply: unknown): Record<string, { drawings: Drawing[]; updatedAt: number }> | null {
  if (!isObject(reply) || reply.ok === false || !isObject(reply.symbols)) return null;
  const out: Record<string, { drawings: Drawing[]; updatedAt: number }> = {};
  for (const [key, entry] of Object.entries(reply.symbols)) {
    if (Object.keys(out).length >= MAX_MARKETS) break;
    if (!isObject(entry) || !/^[A-Z0-9]{1,40}$/.test(key)) continue;
    const updatedAt = entry.updated_at_ms === undefined ? 0 : savedAt(entry.updated_at_ms) ?? 0;
    out[key] = { drawings: readDrawings(entry.drawings), updatedAt };
  }
  return out;
}

/** Local and server lists of one market: union by id, the local version winning, by creation. */
export function mergeLists(local: readonly Drawing[], server: readonly Drawing[]): Drawing[] {
  const byId = new Map<string, Drawing>();
  for (const d of server) byId.set(d.id, d);
  for (const d of local) byId.set(d.id, d);
  return [...byId.values()].sort((a, b) => a.createdAt - b.createdAt);
}

export interface DrawingsSync {
  markDirty(key: string): void;
  flush(): Promise<void>;
  pull(force?: boolean): Promise<void>;
  state(): SyncState;
  start(): () => void;
  /** The user changed: what is on the page now belongs to nobody yet (the next user's first pull merges it). */
  forgetUser(): void;
  /** Before a sign-out: pushes what is pending for the user signing out. */
  flushBeforeSignOut(): Promise<void>;
  /** Before the stores forget the user: what never reached the server goes to their own storage. */
  putAwayPending(): void;
  /** Forgets timers (tests). */
  dispose(): void;
}

export function createDrawingsSync(transport: DrawingsTransport = backendTransport): DrawingsSync {
  let st = loadState();
  const changes = new Map<string, number>();
  let flushTimer: ReturnType<typeof setTimeout> | null = null;
  // The user a flush runs for: one of the previous user's still waiting does not hold back the next's.
  let flushingFor: number | null = null;
  let failedFlushes = 0;
  let flushing: Promise<void> | null = null;
  // The user whose kept lists are on the page (merged in at their first pull, answered or not).
  let pendingShown: string | null = null;
  let pulling: Promise<void> | null = null;
  let lastPull = -Infinity;

  const save = () => {
    try {
      globalThis.localStorage?.setItem(SYNC_STORAGE_KEY, JSON.stringify(st));
    } catch {
      // Storage full or private mode: the state stays in memory.
    }
  };
  const schedule = (ms: number) => {
    if (flushTimer !== null) clearTimeout(flushTimer);
    flushTimer = setTimeout(() => {
      flushTimer = null;
      void sync.flush();
    }, ms);
  };

  // The lists a user kept at their last sign-out, on the page at once (a pull may not come back
  // while offline) and marked to push; storage keeps them until a pull has taken them.
  const showPending = (user: string) => {
    pendingShown = user;
    const pending = readPending(user);
    const keys = Object.keys(pending);
    if (keys.length === 0) return;
    const local = useChartDrawings.getState().bySymbol;
    useChartDrawings.getState().applySynced(Object.fromEntries(keys.map((key) => [key, mergeLists(local[key] ?? [], pending[key]!)])));
    const by = st.owner === null ? user : st.by;
    const dirty = { ...st.dirty };
    for (const key of keys) {
      dirty[key] = true;
      changes.set(key, (changes.get(key) ?? 0) + 1);
    }
    st = { ...st, dirty, by };
    save();
  };

  // What a user changed and never pushed goes to their own storage for their next sign-in.
  const putAway = (user: string) => {
    const keys = Object.keys(st.dirty);
    if (keys.length === 0) return;
    const lists = useChartDrawings.getState().bySymbol;
    const pending = readPending(user);
    // Once the kept lists were on the page, the page's list is the whole of it (a drawing removed
    // there stays removed); before that, the two are merged, never one written over the other.
    const onPage = pendingShown === user;
    for (const key of keys) pending[key] = onPage ? [...(lists[key] ?? [])] : mergeLists(lists[key] ?? [], pending[key] ?? []);
    writePending(user, pending);
  };

  // Another page of this browser changed the lists in storage. Both pages hold the same user's
  // lists: a list this page has not changed since its last push takes the other page's; one it has
  // takes the union (a drawing removed on one page may come back, none is lost). Each page then
  // pushes what it took, so whichever stays open pushes all of it.
  const onStorage = (event: StorageEvent) => {
    if (event.key !== DRAWINGS_STORAGE_KEY || event.newValue === null) return;
    const user = signedInUser();
    if (!user || st.owner !== user || loadState().owner !== user) return;
    let theirs: Record<string, Drawing[]>;
    try {
      theirs = readDrawingMap(JSON.parse(event.newValue));
    } catch {
      return;
    }
    const local = useChartDrawings.getState().bySymbol;
    const taken: Record<string, Drawing[]> = {};
    for (const key of new Set([...Object.keys(local), ...Object.keys(theirs)])) {
      const mine = local[key] ?? [];
      const other = theirs[key] ?? [];
      if (JSON.stringify(mine) === JSON.stringify(other)) continue;
      taken[key] = st.dirty[key] ? mergeLists(mine, other) : other;
    }
    const keys = Object.keys(taken);
    if (keys.length === 0) return;
    useChartDrawings.getState().applySynced(taken);
    for (const key of keys) sync.markDirty(key);
  };

  const sync: DrawingsSync = {
    markDirty(key) {
      const by = st.owner === null ? signedInUser() : st.by;
      changes.set(key, (changes.get(key) ?? 0) + 1);
      st = { ...st, dirty: { ...st.dirty, [key]: true }, by };
      save();
      if (signedInUser()) schedule(syncTiming.pushDelayMs);
    },

    async flush() {
      const user = signedInUser();
      const tag = userTag();
      if (!user || flushingFor === tag) return;
      if (st.owner !== user) {
        await sync.pull(true);
        return;
      }
      flushingFor = tag;
      let done: () => void = () => undefined;
      flushing = new Promise<void>((resolve) => {
        done = resolve;
      });
      let failed = false;
      try {
        for (const key of Object.keys(st.dirty)) {
          const seen = changes.get(key) ?? 0;
          const list = useChartDrawings.getState().bySymbol[key] ?? [];
          let reply: unknown;
          try {
            reply = await transport.post(key, list);
          } catch {
            reply = null;
          }
          if (signedInUser() !== user || !sameUser(tag)) return;
          const updatedAt = isObject(reply) && reply.ok !== false ? savedAt(reply.updated_at_ms) : null;
          if (updatedAt === null) {
            failed = true;
            continue;
          }
          const dirty = { ...st.dirty };
          if ((changes.get(key) ?? 0) === seen) delete dirty[key];
          st = { ...st, known: { ...st.known, [key]: updatedAt }, dirty };
          save();
        }
      } finally {
        if (flushingFor === tag) flushingFor = null;
        done();
      }
      if (failed) {
        failedFlushes += 1;
        schedule(Math.min(syncTiming.retryCapMs, syncTiming.retryBaseMs * 2 ** (failedFlushes - 1)));
      } else {
        failedFlushes = 0;
        if (Object.keys(st.dirty).length) schedule(syncTiming.pushDelayMs);
      }
    },

    pull(force = false) {
      if (pulling) return pulling;
      const user = signedInUser();
      if (!user) return Promise.resolve();
      if (!force && Date.now() - lastPull < syncTiming.pullGapMs) return Promise.resolve();
      lastPull = Date.now();
      const tag = userTag();
      const holder = st.owner ?? st.by ?? null;
      if (holder !== null && holder !== user) {
        // Stored lists of another user (a page loaded for the next user): what they never pushed is
        // kept for their next sign-in, and the lists are off the screen at once, not after the pull,
        // which may fail.
        putAway(holder);
        const local = useChartDrawings.getState().bySymbol;
        const cleared = Object.fromEntries(Object.keys(local).map((key) => [key, [] as Drawing[]]));
        if (Object.keys(cleared).length) useChartDrawings.getState().applySynced(cleared);
        // What is on the page from now on is nobody's yet: this user's first pull merges it.
        st = { owner: null, known: {}, dirty: {} };
        save();
      }
      if (st.owner !== user && pendingShown !== user) showPending(user);
      const running: Promise<void> = (async () => {
        let reply: unknown;
        try {
          reply = await transport.get();
        } catch {
          return;
        }
        const server = readServer(reply);
        if (!server || signedInUser() !== user || !sameUser(tag)) return;
        const local = useChartDrawings.getState().bySymbol;
        const taken: Record<string, Drawing[]> = {};
        let known = { ...st.known };
        let dirty = { ...st.dirty };
        if (st.owner !== user) {
          // Nobody's lists (another user's were cleared when this pull began): merged into this
          // user's copy. What they kept at their last sign-out is among them (shown when the pull
          // began), with whatever they did to it since.
          known = {};
          dirty = {};
          for (const [key, list] of Object.entries(local)) {
            if (!list.length) continue;
            taken[key] = mergeLists(list, server[key]?.drawings ?? []);
            dirty[key] = true;
          }
          for (const [key, entry] of Object.entries(server)) {
            if (dirty[key]) continue;
            taken[key] = entry.drawings;
            known[key] = entry.updatedAt;
          }
        } else {
          // Only a list newer than the one this device last pushed or pulled: an answer that was on
          // its way while a push went out is older and would take back what the push saved.
          for (const [key, entry] of Object.entries(server)) {
            if (dirty[key] || entry.updatedAt <= (known[key] ?? -Infinity)) continue;
            taken[key] = entry.drawings;
            known[key] = entry.updatedAt;
          }
        }
        if (Object.keys(taken).length) useChartDrawings.getState().applySynced(taken);
        const tookPending = st.owner !== user;
        st = { owner: user, known, dirty };
        save();
        // Taken into the lists and marked to push: kept by the state above from now on.
        if (tookPending) writePending(user, {});
        if (Object.keys(dirty).length) void sync.flush();
      })().finally(() => {
        if (pulling === running) pulling = null;
      });
      pulling = running;
      return running;
    },

    state: () => st,

    async flushBeforeSignOut() {
      const user = signedInUser();
      if (!user || Object.keys(st.dirty).length === 0) return;
      if (flushTimer !== null) clearTimeout(flushTimer);
      flushTimer = null;
      // A push on its way first; then what is still pending, back-off or not.
      if (flushing) await flushing;
      if (signedInUser() !== user || Object.keys(st.dirty).length === 0) return;
      await sync.flush();
    },

    putAwayPending() {
      const user = st.owner ?? st.by ?? null;
      if (user) putAway(user);
    },

    forgetUser() {
      if (flushTimer !== null) clearTimeout(flushTimer);
      flushTimer = null;
      flushing = null;
      pendingShown = null;
      changes.clear();
      failedFlushes = 0;
      pulling = null;
      lastPull = -Infinity;
      st = { owner: null, known: {}, dirty: {} };
      save();
    },

    start() {
      void sync.pull(true);
      const onVisible = () => {
        if (document.visibilityState === 'visible') void sync.pull();
      };
      const onFocus = () => void sync.pull();
      const onOnline = () => {
        void sync.flush();
        void sync.pull(true);
      };
      const onHide = () => void sync.flush();
      document.addEventListener('visibilitychange', onVisible);
      window.addEventListener('focus', onFocus);
      window.addEventListener('online', onOnline);
      window.addEventListener('pagehide', onHide);
      window.addEventListener('storage', onStorage);
      return () => {
        window.removeEventListener('storage', onStorage);
        document.removeEventListener('visibilitychange', onVisible);
        window.removeEventListener('focus', onFocus);
        window.removeEventListener('online', onOnline);
        window.removeEventListener('pagehide', onHide);
      };
    },

    dispose() {
      if (flushTimer !== null) clearTimeout(flushTimer);
      flushTimer = null;
    },
  };
  registerUserLeaving('chartDrawingsSync', () => sync.putAwayPending());
  registerBeforeSignOut('chartDrawingsSync', () => sync.flushBeforeSignOut());
  registerUserReset('chartDrawingsSync', () => sync.forgetUser());
  return sync;
}
