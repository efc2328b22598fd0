// The drawings store, the agent's drawings and the cloud copy against the backend fake's chart side.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createChartSide } from '../../tests/fakes/chartSide.mjs';
import { authNavigation, useAuthStore } from '../src/account/auth';
import { userHash } from '../src/core/backend';
import { agentDrawing, placeAgentDrawings } from '../src/charts/drawings/agent';
import { MAX_MARKETS, drawingsSymbolKey, readDrawingMap, readDrawings, type Drawing } from '../src/charts/drawings/model';
import { DRAWINGS_STORAGE_KEY, PERSIST_MS, onDrawingsChange, useChartDrawings } from '../src/charts/drawings/store';
import { PENDING_STORAGE_KEY, SYNC_STORAGE_KEY, createDrawingsSync, syncTiming, type DrawingsTransport } from '../src/charts/drawings/sync';
import { SIGN_OUT_WAIT_MS, resetUserStores } from '../src/core/userChange';

const S = useChartDrawings.getState;
const line = (price: number, source: Drawing['source'] = 'user'): Omit<Drawing, 'id' | 'createdAt'> =>
  ({ kind: 'hline', points: [{ time: 1_700_000_000, price }], style: { color: '#ff9800', width: 1 }, source });

function resetStore() {
  useChartDrawings.setState({ bySymbol: {}, undo: {}, redo: {}, selection: [], selectedId: null, tool: 'cursor' });
  localStorage.clear();
}

beforeEach(resetStore);
afterEach(() => {
  vi.useRealTimers();
  useAuthStore.setState({ session: null });
});

describe('drawings store', () => {
  it('keys markets by letters and digits of the normalised symbol', () => {
    expect(['BTC/USDT', 'btc-usd', 'BTCUSDT'].map(drawingsSymbolKey)).toEqual(['BTCUSD', 'BTCUSD', 'BTCUSD']);
    S().add('BTC/USDT', line(1));
    expect(S().list('btc-usd')).toHaveLength(1);
  });

  it('keeps the last 400 drawings and the last 50 undo steps', () => {
    for (let i = 0; i < 401; i += 1) S().add('ETH', line(i));
    const list = S().list('ETH');
    expect(list).toHaveLength(400);
    expect(list[0]!.points[0]!.price).toBe(1);
    expect(S().undo.ETHUSD).toHaveLength(50);
    for (let i = 0; i < 60; i += 1) S().undoLast('ETH');
    // Fifty steps back from 401 drawings is 351, never further.
    expect(S().list('ETH')).toHaveLength(351);
  });

  it('makes a drag one undo step and persists once per burst', () => {
    vi.useFakeTimers();
    const id = S().add('BTC', line(100));
    S().checkpoint('BTC');
    for (const price of [101, 102, 103]) S().update('BTC', id, { points: [{ time: 1_700_000_000, price }] }, { history: false });
    expect(S().list('BTC')[0]!.points[0]!.price).toBe(103);
    const setItem = vi.spyOn(Storage.prototype, 'setItem');
    vi.advanceTimersByTime(PERSIST_MS);
    expect(setItem.mock.calls.filter(([k]) => k === DRAWINGS_STORAGE_KEY)).toHaveLength(1);
    S().undoLast('BTC');
    expect(S().list('BTC')[0]!.points[0]!.price).toBe(100);
    S().redoLast('BTC');
    expect(S().list('BTC')[0]!.points[0]!.price).toBe(103);
    S().update('BTC', 'missing', { text: 'x' });
    expect(S().undo.BTCUSD).toHaveLength(2);
  });

  it('clears by source, reorders, prunes the selection and applies synced lists without history', () => {
    const [a, b, c] = S().addMany('SOL', [line(1), line(2, 'agent'), line(3, 'agent')]);
    S().selectMany([a!, b!]);
    S().removeMany('SOL', [b!]);
    expect(S()).toMatchObject({ selection: [a], selectedId: a });
    S().reorder('SOL', c!, 'back');
    expect(S().list('SOL').map((d) => d.id)).toEqual([c, a]);
    S().reorder('SOL', c!, 'front');
    expect(S().list('SOL').map((d) => d.id)).toEqual([a, c]);
    expect(S().clear('SOL', 'agent')).toBe(1);
    expect(S().clear('SOL', 'agent')).toBe(0);
    expect(S().list('SOL').map((d) => d.id)).toEqual([a]);

    const changed: string[] = [];
    const stop = onDrawingsChange((key) => changed.push(key));
    const kept = S().list('SOL')[0]!;
    S().selectMany([kept.id, 'gone']);
    S().applySynced({ SOLUSD: [kept], ADAUSD: [] });
    stop();
    expect(S()).toMatchObject({ selection: [kept.id], selectedId: kept.id });
    expect(S().undo.SOLUSD).toBeUndefined();
    expect(changed).toEqual([]);
    expect(S().clear('SOL')).toBe(1);
    expect(S().bySymbol.SOLUSD).toBeUndefined();
  });

  it('drops the lists, the undo history and the selection when the user changes, in memory and in storage', () => {
    const id = S().add('BTC', line(1));
    S().add('BTC', line(2));
    S().select(id);
    expect(S().undo.BTCUSD).toHaveLength(2);
    resetUserStores();
    expect(S()).toMatchObject({ selection: [], selectedId: null, bySymbol: {} });
    expect(S().undo).toEqual({});
    expect(S().redo).toEqual({});
    expect(JSON.parse(localStorage.getItem(DRAWINGS_STORAGE_KEY) ?? 'null')).toEqual({});
  });
});

describe('drawings from outside', () => {
  const P = (n: number) => Array.from({ length: n }, (_, i) => ({ time: 1_700_000_000 + i * 60, price: 100 + i }));
  const of = (kind: string, points: unknown[]) => ({ id: `x-${kind}-${points.length}`, kind, points, style: { color: '#fff', width: 1 }, source: 'user', createdAt: 1 });

  it.each([
    ['a long with one point', of('long', P(1))],
    ['a short with two points', of('short', P(2))],
    ['a trend line with one point', of('trendline', P(1))],
    ['a channel with two points', of('channel', P(2))],
    ['a brush with one point', of('brush', P(1))],
    ['an unknown kind', of('circle', P(2))],
    ['a kind named after an object member', of('constructor', P(2))],
    ['a point in the year 10^300', of('hline', [{ time: 1e308, price: 1 }])],
    ['a point before 1970', of('hline', [{ time: -60, price: 1 }])],
  ])('refuses %s', (_name, drawing) => {
    expect(readDrawings([drawing, of('hline', P(1))]).map((d) => d.kind)).toEqual(['hline']);
  });

  it('keeps each kind\'s own number of points, a brush all of its stroke', () => {
    const read = readDrawings([of('long', P(4)), of('hline', P(2)), of('fibext', P(3)), of('brush', P(50))]);
    expect(read.map((d) => [d.kind, d.points.length])).toEqual([['long', 3], ['hline', 1], ['fibext', 3], ['brush', 50]]);
  });

  it('reads at most as many markets as a list holds drawings', () => {
    const map = Object.fromEntries(Array.from({ length: MAX_MARKETS + 50 }, (_, i) => [`M${i}`, [of('hline', P(1))]]));
    expect(Object.keys(readDrawingMap(map))).toHaveLength(MAX_MARKETS);
  });
});

describe('placeAgentDrawings', () => {
  const NOW = Date.UTC(2026, 0, 10, 12) / 1000;
  const R = 3600;

  it('reads the examples of a support, a zone, a long plan and an unknown type', () => {
    expect(agentDrawing({ type: 'support', price: 100 }, R, NOW)).toMatchObject({
      kind: 'hline', points: [{ time: NOW - 24 * R, price: 100 }], style: { color: '#22c55e' }, source: 'agent',
    });
    expect(agentDrawing({ type: 'Zone', price: 100, price2: 110 }, R, NOW)).toMatchObject({
      kind: 'rect', points: [{ time: NOW - 24 * R, price: 100 }, { time: NOW, price: 110 }],
    });
    expect(agentDrawing({ type: 'long position', entry: 100, stop: 95, target: 110 }, R, NOW)?.points).toEqual([
      { time: NOW - 12 * R, price: 100 }, { time: NOW + 6 * R, price: 95 }, { time: NOW + 6 * R, price: 110 },
    ]);
    expect(agentDrawing({ type: 'circle', price: 1 }, R, NOW)).toBeNull();
    expect(agentDrawing({ type: 'short', entry: 100, stop: 0, target: 90 }, R, NOW)).toBeNull();
    expect(agentDrawing({ type: 'channel', points: [{ price: 1 }, { price: 2 }] }, R, NOW)).toBeNull();
    expect(agentDrawing({ type: 'line', price: 5 }, R, NOW)?.points).toEqual([{ time: NOW - 24 * R, price: 5 }, { time: NOW, price: 5 }]);
  });

  it.each([
    ['seconds', 1_700_000_000, 1_700_000_000],
    ['milliseconds', 1_700_000_000_123, 1_700_000_000],
    ['digit text in seconds', '1700000000', 1_700_000_000],
    ['digit text in milliseconds', '1700000000000', 1_700_000_000],
    ['a date and time without a zone is UTC', '2024-05-01 13:00', Date.UTC(2024, 4, 1, 13) / 1000],
    ['a bare date is midnight UTC', '2024-05-01', Date.UTC(2024, 4, 1) / 1000],
    ['an explicit zone is honoured', '2024-05-01T13:00+02:00', Date.UTC(2024, 4, 1, 11) / 1000],
    ['unreadable text takes the default', 'last tuesday', NOW - 24 * R],
    ['a far-future time takes the default', 1e308, NOW - 24 * R],
    ['a far-future date takes the default', '9999-12-31', NOW - 24 * R],
    ['a time before 1970 takes the default', -5, NOW - 24 * R],
    ['empty takes the default', '', NOW - 24 * R],
  ])('reads a time given as %s', (_name, time, expected) => {
    expect(agentDrawing({ type: 'level', price: 1, time }, R, NOW)?.points[0]?.time).toBe(expected);
  });

  it('takes colours only as hex, cuts texts to 120 characters and reads at most 40 specs', () => {
    const d = agentDrawing({ type: 'resistance', price: 1, color: 'red;background:url(x)', label: `<b>${'x'.repeat(200)}` }, R, NOW)!;
    expect(d.style.color).toBe('#ef4444');
    expect(d.text).toHaveLength(120);
    expect(agentDrawing({ type: 'level', price: 1, color: '#abc' }, R, NOW)!.style.color).toBe('#abc');
    const specs = Array.from({ length: 45 }, (_, i) => ({ type: 'level', price: i + 1 }));
    expect(placeAgentDrawings('XRP/USD', [...specs, { type: 'nothing' }], 0)).toBe(40);
    expect(S().list('XRPUSDT').every((x) => x.source === 'agent')).toBe(true);
  });
});

describe('cloud copy', () => {
  const A = { email: 'a@orbeline.test', name: 'A', picture: null, expires_at_unix: 4e9, expires_in_seconds: 1e5 };
  const B = { ...A, email: 'b@orbeline.test', name: 'B' };
  let side: ReturnType<typeof createChartSide>;
  let token: string;
  let posts: string[];
  let failPosts: number;
  let hold: Array<() => void> | null;
  let holdGet: Promise<void> | null;
  let failGets: number;

  const transport: DrawingsTransport = {
    async get() {
      // The server reads the lists when the request arrives; the answer may come much later.
      const [status, body] = side.http('GET', new URL('http://x/state/chart-drawings'), null, { authorization: `Bearer ${token}` })!;
      if (holdGet) await holdGet;
      if (failGets > 0) {
        failGets -= 1;
        throw new Error('HTTP 503');
      }
      return status === 200 ? body : null;
    },
    async post(key, drawings) {
      posts.push(key);
      // The request carries the token of the user signed in when it went out.
      const sentWith = token;
      if (hold) await new Promise<void>((go) => hold!.push(go));
      if (failPosts > 0) {
        failPosts -= 1;
        throw new Error('HTTP 503');
      }
      return side.http('POST', new URL(`http://x/state/chart-drawings/${encodeURIComponent(key)}`), { drawings }, { authorization: `Bearer ${sentWith}` })![1];
    },
  };
  const serverLists = () => side.control['GET /__fake/drawings']!()[1] as Record<string, Record<string, { drawings: Drawing[] }>>;
  const seed = (user: string, key: string, drawings: unknown[]) => side.control['POST /__fake/drawings']!({ token: user, key, drawings });
  const drawing = (id: string, price: number, createdAt: number): Drawing => ({ ...line(price), id, createdAt, points: [{ time: 1, price }] });

  beforeEach(() => {
    side = createChartSide(() => ({}));
    token = 'tok-a';
    posts = [];
    failPosts = 0;
    hold = null;
    holdGet = null;
    failGets = 0;
    vi.useFakeTimers();
  });

  const ids = (symbol: string) => S().list(symbol).map((d) => d.id);
  const serverIds = (user: string, key: string) => serverLists()[user]?.[key]?.drawings.map((d) => d.id);

  it('keeps a list pushed while a pull was on its way and never pushes the older copy back', async () => {
    const sync = createDrawingsSync(transport);
    useAuthStore.setState({ session: A });
    await sync.pull(true);
    S().add('BTC', { ...line(1), id: 'one' });
    sync.markDirty('BTCUSD');
    await vi.advanceTimersByTimeAsync(syncTiming.pushDelayMs);
    expect(serverIds('tok-a', 'BTCUSD')).toEqual(['one']);

    let answer!: () => void;
    holdGet = new Promise((go) => (answer = go));
    const late = sync.pull(true);
    S().add('BTC', { ...line(2), id: 'two' });
    sync.markDirty('BTCUSD');
    await vi.advanceTimersByTimeAsync(syncTiming.pushDelayMs);
    expect(serverIds('tok-a', 'BTCUSD')).toEqual(['one', 'two']);
    answer();
    holdGet = null;
    await late;
    expect(ids('BTC')).toEqual(['one', 'two']);

    S().add('BTC', { ...line(3), id: 'three' });
    sync.markDirty('BTCUSD');
    await vi.advanceTimersByTimeAsync(syncTiming.pushDelayMs);
    expect(serverIds('tok-a', 'BTCUSD')).toEqual(['one', 'two', 'three']);

    // A newer list from another device is still taken.
    seed('tok-a', 'BTCUSD', [drawing('elsewhere', 5, 1)]);
    await sync.pull(true);
    expect(ids('BTC')).toEqual(['elsewhere']);
    sync.dispose();
  });

  it('shows none of the previous user\'s drawings after a change of user, even when the next user\'s first pull fails', async () => {
    const sync = createDrawingsSync(transport);
    useAuthStore.setState({ session: A });
    await sync.pull(true);
    S().add('BTC', { ...line(95), id: 'a-stop', text: 'my stop 95' });
    sync.markDirty('BTCUSD');
    await vi.advanceTimersByTimeAsync(syncTiming.pushDelayMs);
    expect(serverIds('tok-a', 'BTCUSD')).toEqual(['a-stop']);

    useAuthStore.setState({ session: B });
    token = 'tok-b';
    resetUserStores();
    expect(S().bySymbol).toEqual({});
    failGets = 1;
    await sync.pull(true);
    expect(S().bySymbol).toEqual({});

    // What B draws before a pull succeeds is B's: merged into B's copy, never A's.
    seed('tok-b', 'BTCUSD', [drawing('b-old', 1, 1)]);
    S().add('BTC', { ...line(7), id: 'b-new' });
    sync.markDirty('BTCUSD');
    await vi.advanceTimersByTimeAsync(syncTiming.pushDelayMs);
    await vi.waitFor(() => expect(sync.state()).toMatchObject({ owner: 'b@orbeline.test', dirty: {} }));
    expect(ids('BTC')).toEqual(['b-old', 'b-new']);
    expect(serverIds('tok-b', 'BTCUSD')).toEqual(['b-old', 'b-new']);
    expect(serverIds('tok-a', 'BTCUSD')).toEqual(['a-stop']);
    sync.dispose();
  });

  describe('at sign-out', () => {
    beforeEach(() => {
      vi.spyOn(authNavigation, 'go').mockImplementation(() => undefined);
    });
    afterEach(() => vi.restoreAllMocks());

    /** A's sign-out as the page does it: the last saves, then the user change. */
    async function signOutA(): Promise<void> {
      const out = useAuthStore.getState().signOut();
      await vi.advanceTimersByTimeAsync(SIGN_OUT_WAIT_MS);
      await out;
      resetUserStores();
    }

    async function signIn(user: typeof A, tok: string, sync: ReturnType<typeof createDrawingsSync>): Promise<void> {
      token = tok;
      useAuthStore.setState({ session: user });
      resetUserStores();
      await sync.pull(true);
      await vi.advanceTimersByTimeAsync(syncTiming.pushDelayMs);
    }

    it.each([
      ['a drawing made half a second before', 0],
      ['a change waiting in the retry back-off', 1],
    ])('%s is pushed for the user who made it before the user changes', async (_name, failures) => {
      const sync = createDrawingsSync(transport);
      await signIn(A, 'tok-a', sync);
      S().add('BTC', { ...line(95), id: 'a-late' });
      sync.markDirty('BTCUSD');
      failPosts = failures;
      await vi.advanceTimersByTimeAsync(failures ? syncTiming.pushDelayMs : 500);
      expect(serverIds('tok-a', 'BTCUSD')).toBeUndefined();
      await signOutA();
      expect(serverIds('tok-a', 'BTCUSD')).toEqual(['a-late']);
      expect(localStorage.getItem(`${PENDING_STORAGE_KEY}.${userHash(A.email)}`)).toBeNull();
      sync.dispose();
    });

    it("what cannot be pushed in time stays in the user's own storage for their next sign-in, never another user's", async () => {
      const sync = createDrawingsSync(transport);
      await signIn(A, 'tok-a', sync);
      S().add('BTC', { ...line(95), id: 'a-late' });
      sync.markDirty('BTCUSD');
      failPosts = 1_000;
      await signOutA();
      expect(serverIds('tok-a', 'BTCUSD')).toBeUndefined();
      expect(S().bySymbol).toEqual({});

      failPosts = 0;
      await signIn(B, 'tok-b', sync);
      expect(S().bySymbol).toEqual({});
      expect(Object.keys(serverLists()['tok-b'] ?? {})).toEqual([]);

      useAuthStore.setState({ session: null });
      resetUserStores();
      seed('tok-a', 'BTCUSD', [drawing('a-old', 1, 1)]);
      await signIn(A, 'tok-a', sync);
      await vi.waitFor(() => expect(sync.state()).toMatchObject({ owner: 'a@orbeline.test', dirty: {} }));
      expect(ids('BTC')).toEqual(['a-old', 'a-late']);
      expect(serverIds('tok-a', 'BTCUSD')).toEqual(['a-old', 'a-late']);
      expect(Object.keys(serverLists()['tok-b'] ?? {})).toEqual([]);
      expect(localStorage.getItem(`${PENDING_STORAGE_KEY}.${userHash(A.email)}`)).toBeNull();
      sync.dispose();
    });

    // Offline twice: what was kept at the first sign-out is shown at the next sign-in, and what the
    // user does with it then (adds, removes) is what is kept at the second.
    it.each([
      ['draws another', [] as string[], ['a-first', 'a-second']],
      ['removes the kept one and draws another', ['a-first'], ['a-second']],
    ])('signed in again offline, the user sees what was kept, %s, and nothing of it is lost at the next sign-out', async (_name, removed, expected) => {
      const sync = createDrawingsSync(transport);
      await signIn(A, 'tok-a', sync);
      S().add('BTC', { ...line(95), id: 'a-first' });
      sync.markDirty('BTCUSD');
      failPosts = 1_000;
      await signOutA();
      expect(S().bySymbol).toEqual({});

      // Back in while offline: the first pull fails, the kept drawing is on the chart all the same.
      failGets = 1_000;
      await signIn(A, 'tok-a', sync);
      expect(ids('BTC')).toEqual(['a-first']);
      S().removeMany('BTC', removed);
      S().add('BTC', { ...line(96), id: 'a-second' });
      sync.markDirty('BTCUSD');
      await vi.advanceTimersByTimeAsync(syncTiming.pushDelayMs);
      await signOutA();
      expect(serverIds('tok-a', 'BTCUSD')).toBeUndefined();

      failGets = 0;
      failPosts = 0;
      await signIn(A, 'tok-a', sync);
      await vi.waitFor(() => expect(sync.state()).toMatchObject({ owner: 'a@orbeline.test', dirty: {} }));
      expect(ids('BTC')).toEqual(expected);
      expect(serverIds('tok-a', 'BTCUSD')).toEqual(expected);
      expect(localStorage.getItem(`${PENDING_STORAGE_KEY}.${userHash(A.email)}`)).toBeNull();
      sync.dispose();
    });
  });

  it('drops a pull that was on its way for the previous user and pulls afresh for the next', async () => {
    const sync = createDrawingsSync(transport);
    useAuthStore.setState({ session: A });
    await sync.pull(true);
    seed('tok-a', 'ETHUSD', [drawing('a-eth', 1, 1)]);
    seed('tok-b', 'SOLUSD', [drawing('b-sol', 1, 1)]);
    let answer!: () => void;
    holdGet = new Promise((go) => (answer = go));
    const stale = sync.pull(true);
    useAuthStore.setState({ session: null });
    resetUserStores();
    useAuthStore.setState({ session: A });
    resetUserStores();
    holdGet = null;
    token = 'tok-b';
    useAuthStore.setState({ session: B });
    resetUserStores();
    const fresh = sync.pull(true);
    answer();
    await Promise.all([fresh, stale]);
    expect(Object.keys(S().bySymbol)).toEqual(['SOLUSD']);
    sync.dispose();
  });

  it('a push of the previous user\'s still on its way neither holds back the next user\'s pushes nor marks their list saved', async () => {
    const sync = createDrawingsSync(transport);
    useAuthStore.setState({ session: A });
    await sync.pull(true);
    S().add('BTC', { ...line(95), id: 'a-stop' });
    sync.markDirty('BTCUSD');
    const heldA: Array<() => void> = [];
    hold = heldA;
    await vi.advanceTimersByTimeAsync(syncTiming.pushDelayMs);
    expect(heldA).toHaveLength(1);

    hold = null;
    token = 'tok-b';
    useAuthStore.setState({ session: B });
    resetUserStores();
    await sync.pull(true);
    S().add('BTC', { ...line(7), id: 'b-line' });
    sync.markDirty('BTCUSD');
    await vi.advanceTimersByTimeAsync(syncTiming.pushDelayMs);
    expect(serverIds('tok-b', 'BTCUSD')).toEqual(['b-line']);
    for (const go of heldA) go();
    await vi.advanceTimersByTimeAsync(0);
    expect(sync.state()).toMatchObject({ owner: 'b@orbeline.test', dirty: {} });
    expect(serverIds('tok-b', 'BTCUSD')).toEqual(['b-line']);
    sync.dispose();
  });

  it('merges local drawings into the first user\'s copy and pushes them; another owner\'s are cleared', async () => {
    useChartDrawings.setState({ bySymbol: { BTCUSD: [drawing('local', 1, 20)] } });
    seed('tok-a', 'BTCUSD', [drawing('server', 2, 10)]);
    seed('tok-a', 'ETHUSD', [drawing('eth', 3, 5)]);
    const sync = createDrawingsSync(transport);
    useAuthStore.setState({ session: A });
    await sync.pull(true);
    await vi.waitFor(() => expect(sync.state().dirty).toEqual({}));
    expect(S().list('BTCUSD').map((d) => d.id)).toEqual(['server', 'local']);
    expect(S().list('ETHUSD').map((d) => d.id)).toEqual(['eth']);
    expect(serverLists()['tok-a']!.BTCUSD!.drawings.map((d) => d.id)).toEqual(['server', 'local']);
    expect(sync.state().owner).toBe('a@orbeline.test');

    useAuthStore.setState({ session: B });
    token = 'tok-b';
    seed('tok-b', 'SOLUSD', [drawing('sol', 4, 1)]);
    await sync.pull(true);
    expect(Object.keys(S().bySymbol)).toEqual(['SOLUSD']);
    expect(sync.state()).toMatchObject({ owner: 'b@orbeline.test', dirty: {} });
    sync.dispose();
  });

  it('pushes 1.2 s after the last change, keeps a key changed mid-push dirty, and backs off 15, 30, 60 s up to 5 minutes', async () => {
    const sync = createDrawingsSync(transport);
    useAuthStore.setState({ session: A });
    await sync.pull(true);
    S().add('BTC', line(1));
    sync.markDirty('BTCUSD');
    await vi.advanceTimersByTimeAsync(syncTiming.pushDelayMs - 1);
    expect(posts).toEqual([]);
    hold = [];
    await vi.advanceTimersByTimeAsync(1);
    expect(posts).toEqual(['BTCUSD']);
    S().add('BTC', line(2));
    sync.markDirty('BTCUSD');
    const release = hold;
    hold = null;
    release.forEach((go) => go());
    await vi.advanceTimersByTimeAsync(0);
    expect(sync.state().dirty).toEqual({ BTCUSD: true });
    await vi.advanceTimersByTimeAsync(syncTiming.pushDelayMs);
    expect(sync.state().dirty).toEqual({});
    expect(serverLists()['tok-a']!.BTCUSD!.drawings).toHaveLength(2);

    failPosts = 100;
    posts = [];
    sync.markDirty('BTCUSD');
    await vi.advanceTimersByTimeAsync(syncTiming.pushDelayMs);
    const gaps: number[] = [];
    for (let i = 0; i < 6; i += 1) {
      const before = posts.length;
      let waited = 0;
      while (posts.length === before) {
        await vi.advanceTimersByTimeAsync(1000);
        waited += 1000;
      }
      gaps.push(waited / 1000);
    }
    expect(gaps).toEqual([15, 30, 60, 120, 240, 300]);
    sync.dispose();
  });

  it('pulls unforced at most once per 5 s, ignores an answer for a user who left, and takes only changed lists', async () => {
    const sync = createDrawingsSync(transport);
    useAuthStore.setState({ session: A });
    await sync.pull(true);
    seed('tok-a', 'ETHUSD', [drawing('e1', 1, 1)]);
    await sync.pull();
    expect(S().list('ETH')).toEqual([]);
    vi.advanceTimersByTime(syncTiming.pullGapMs);
    await sync.pull();
    expect(S().list('ETH').map((d) => d.id)).toEqual(['e1']);

    seed('tok-a', 'ETHUSD', [drawing('e2', 1, 1)]);
    const pulling = sync.pull(true);
    useAuthStore.setState({ session: null });
    await pulling;
    expect(S().list('ETH').map((d) => d.id)).toEqual(['e1']);
    sync.dispose();
  });
});

describe('the /live "drawings" message', () => {
  it('pulls through the target the drawings module registers', async () => {
    vi.resetModules();
    const { FakeSocket } = await import('./support/fakeSocket');
    const sockets: InstanceType<typeof FakeSocket>[] = [];
    vi.stubGlobal('WebSocket', class extends FakeSocket {
      constructor(url: string, protocols: string[]) {
        super(url, protocols);
        sockets.push(this);
      }
    });
    const { installFakeShell } = await import('./support/fakeShell');
    const gets: string[] = [];
    installFakeShell({
      api_get: (args) => {
        gets.push(String(args?.path));
        return String(args?.path) === '/state/chart-drawings' ? { ok: true, symbols: {} } : { ticket: 'tk' };
      },
    });
    const auth = await import('../src/account/auth');
    auth.useAuthStore.setState({ session: A2 });
    const live = await import('../src/core/live');
    const dispose = live.connectLiveSocket();
    await import('../src/charts/drawings');
    await vi.waitFor(() => expect(gets.filter((p) => p === '/state/chart-drawings')).toHaveLength(1));
    const socket = await vi.waitFor(() => {
      const s = sockets.find((x) => !x.closed);
      expect(s).toBeDefined();
      return s!;
    });
    if (socket.readyState === 0) socket.open();
    socket.receive({ type: 'state', what: 'drawings' });
    await vi.waitFor(() => expect(gets.filter((p) => p === '/state/chart-drawings')).toHaveLength(2));
    dispose();
    vi.unstubAllGlobals();
  });
});

const A2 = { email: 'live@orbeline.test', name: 'L', picture: null, expires_at_unix: 4e9, expires_in_seconds: 1e5 };
void SYNC_STORAGE_KEY;
