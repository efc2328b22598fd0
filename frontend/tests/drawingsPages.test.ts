// Two pages of one browser, each with its own stores, sign-in binding and cloud copy of the
// drawings, over one localStorage (and so one stored token) and the backend fake's chart side. The
// storage event reaches the other page, as a browser delivers it.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createChartSide } from '../../tests/fakes/chartSide.mjs';
import { drawingsSymbolKey, type Drawing } from '../src/charts/drawings/model';

const USERS: Record<string, { email: string; name: string }> = {
  'tok-a': { email: 'a@orbeline.test', name: 'A' },
  'tok-b': { email: 'b@orbeline.test', name: 'B' },
};
const TOKEN_KEY = 'orbeline.auth-token';

let side: ReturnType<typeof createChartSide>;
let offline: boolean;
/** The drawings' pull answers 503 (the rest of the backend is up). */
let pullsFail: boolean;
/** What the next pushes get in place of the chart side's answer (null: the chart side answers). */
let pushReplies: Array<Response | 'hang'>;

interface Page {
  auth: typeof import('../src/account/auth');
  store: typeof import('../src/charts/drawings/store');
  sync: ReturnType<typeof import('../src/charts/drawings/sync').createDrawingsSync>;
  stops: Array<() => void>;
  draw(key: string, id: string): void;
  ids(key: string): string[];
}
let pages: Page[];

/** A page loaded now: its own module graph, bound to the stored token as the app binds it. */
async function openPage(): Promise<Page> {
  vi.resetModules();
  const auth = await import('../src/account/auth');
  const store = await import('../src/charts/drawings/store');
  const { createDrawingsSync } = await import('../src/charts/drawings/sync');
  vi.spyOn(auth.authNavigation, 'go').mockImplementation(() => undefined);
  const sync = createDrawingsSync();
  store.onDrawingsChange((key) => sync.markDirty(key));
  const stops = await auth.bindAuth();
  // As the app's signed-in services: the cloud copy starts (and pulls) while someone is signed in.
  let stopSync: (() => void) | null = null;
  const follow = () => {
    const signedIn = auth.useAuthStore.getState().session !== null;
    if (signedIn && !stopSync) stopSync = sync.start();
    if (!signedIn && stopSync) {
      stopSync();
      stopSync = null;
    }
  };
  stops.push(auth.useAuthStore.subscribe(follow), () => stopSync?.(), () => sync.dispose());
  follow();
  const page: Page = {
    auth, store, sync, stops,
    draw: (key, id) => void store.useChartDrawings.getState().add(key, {
      id, kind: 'hline', points: [{ time: 1_700_000_000, price: 100 }], style: { color: '#ff9800', width: 1 }, source: 'user',
    }),
    ids: (key) => store.useChartDrawings.getState().list(key).map((d) => d.id).sort(),
  };
  pages.push(page);
  await settle();
  return page;
}

function closePage(page: Page): void {
  for (const stop of page.stops.splice(0)) stop();
  pages = pages.filter((p) => p !== page);
}

/** Lets every timer due within `ms` run (pushes, retries, storage writes and their events). */
async function settle(ms = 1000): Promise<void> {
  await vi.advanceTimersByTimeAsync(ms);
}

const serverIds = (token: string, key: string) =>
  ((side.control['GET /__fake/drawings']!()[1] as Record<string, Record<string, { drawings: Drawing[] }>>)[token]?.[drawingsSymbolKey(key)]?.drawings ?? [])
    .map((d) => d.id).sort();
const everyServerId = () => Object.values(side.control['GET /__fake/drawings']!()[1] as Record<string, Record<string, { drawings: Drawing[] }>>)
  .flatMap((lists) => Object.values(lists).flatMap((l) => l.drawings.map((d) => d.id)));
const serverIdsOf = (token: string) => Object.values((side.control['GET /__fake/drawings']!()[1] as Record<string, Record<string, { drawings: Drawing[] }>>)[token] ?? {})
  .flatMap((l) => l.drawings.map((d) => d.id)).sort();

beforeEach(() => {
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'setInterval', 'clearInterval', 'Date'] });
  localStorage.clear();
  side = createChartSide(() => ({}));
  offline = false;
  pullsFail = false;
  pushReplies = [];
  pages = [];
  // The backend: /me and the chart side, each request under the token it carries.
  vi.stubGlobal('fetch', async (input: string, init: RequestInit = {}) => {
    if (offline) throw new TypeError('Failed to fetch');
    const url = new URL(input);
    const authorization = new Headers(init.headers).get('authorization') ?? '';
    const token = authorization.replace(/^Bearer\s+/i, '');
    let answer: [number, unknown] | undefined;
    if ((init.method ?? 'GET') === 'POST' && pushReplies.length) {
      const reply = pushReplies.shift()!;
      if (reply === 'hang') return new Promise<Response>(() => undefined);
      return reply;
    }
    if (pullsFail && url.pathname === '/state/chart-drawings') answer = [503, { error: 'unavailable' }];
    else if (url.pathname.endsWith('/me')) answer = USERS[token] ? [200, { user: USERS[token] }] : [401, { error: 'unauthorized' }];
    else answer = side.http(init.method ?? 'GET', url, init.body ? JSON.parse(String(init.body)) : null, { authorization }) as [number, unknown] | undefined;
    const [status, body] = answer ?? [404, { error: 'not found' }];
    return new Response(JSON.stringify(body), { status, headers: { 'Content-Type': 'application/json' } });
  });
  // A write reaches the other pages as a storage event, in a task of its own.
  const setItem = Storage.prototype.setItem;
  const removeItem = Storage.prototype.removeItem;
  const announce = (key: string, oldValue: string | null, newValue: string | null) => {
    if (oldValue === newValue) return;
    setTimeout(() => window.dispatchEvent(new StorageEvent('storage', { key, oldValue, newValue })), 0);
  };
  vi.spyOn(Storage.prototype, 'setItem').mockImplementation(function (this: Storage, key: string, value: string) {
    const old = this.getItem(key);
    setItem.call(this, key, value);
    announce(key, old, value);
  });
  vi.spyOn(Storage.prototype, 'removeItem').mockImplementation(function (this: Storage, key: string) {
    const old = this.getItem(key);
    removeItem.call(this, key);
    announce(key, old, null);
  });
  vi.spyOn(console, 'warn').mockImplementation(() => undefined);
  vi.spyOn(console, 'error').mockImplementation(() => undefined);
});

afterEach(() => {
  for (const page of [...pages]) closePage(page);
  vi.useRealTimers();
  vi.restoreAllMocks();
  vi.unstubAllGlobals();
});

describe('two pages of one user, each with changes not yet pushed', () => {
  // name, markets page 1 draws on, markets page 2 draws on
  it.each<[string, string[], string[]]>([
    ['on different markets', ['BTCUSDT'], ['ETHUSDT']],
    ['on the same market', ['BTCUSDT'], ['BTCUSDT']],
    ['on the same and other markets', ['BTCUSDT', 'SOLUSDT'], ['BTCUSDT', 'ETHUSDT']],
  ])('%s: neither drops the other\'s, offline or not, and all reach the server', async (_name, first, second) => {
    localStorage.setItem(TOKEN_KEY, 'tok-a');
    const one = await openPage();
    const two = await openPage();
    offline = true;
    first.forEach((key, i) => one.draw(key, `one-${i}`));
    second.forEach((key, i) => two.draw(key, `two-${i}`));
    await settle(5_000);
    const expected = (key: string) => [
      ...first.flatMap((k, i) => (k === key ? [`one-${i}`] : [])), ...second.flatMap((k, i) => (k === key ? [`two-${i}`] : [])),
    ].sort();
    const keys = [...new Set([...first, ...second])];
    for (const key of keys) {
      expect(one.ids(key)).toEqual(expected(key));
      expect(two.ids(key)).toEqual(expected(key));
    }
    // Both pages closed while offline; a page loaded later, online, pushes everything.
    closePage(one);
    closePage(two);
    offline = false;
    const three = await openPage();
    await settle(5_000);
    for (const key of keys) {
      expect(three.ids(key)).toEqual(expected(key));
      expect(serverIds('tok-a', key)).toEqual(expected(key));
    }
  });

  it('online, a push of each page on the same market leaves both drawings on the server', async () => {
    localStorage.setItem(TOKEN_KEY, 'tok-a');
    const one = await openPage();
    const two = await openPage();
    one.draw('BTCUSDT', 'one');
    two.draw('BTCUSDT', 'two');
    await settle(60_000);
    expect(serverIds('tok-a', 'BTCUSDT')).toEqual(['one', 'two']);
    expect(one.ids('BTCUSDT')).toEqual(['one', 'two']);
    expect(two.ids('BTCUSDT')).toEqual(['one', 'two']);
  });
});

describe('another user signs in while a page holds drawings not yet pushed', () => {
  // A signs in again on a page loaded afresh: A's unsent drawing is back, pushed to A's server only.
  const aSignsInAgainAndGetsThemBack = async () => {
    localStorage.setItem(TOKEN_KEY, 'tok-a');
    const three = await openPage();
    await settle(5_000);
    expect(three.ids('BTCUSDT')).toEqual(['a-unsent']);
    expect(serverIdsOf('tok-a')).toEqual(['a-unsent']);
    expect(serverIdsOf('tok-b')).toEqual([]);
  };
  it('in the other page: none of A\'s goes to B\'s server or list; A gets them back at their next sign-in', async () => {
    localStorage.setItem(TOKEN_KEY, 'tok-a');
    const one = await openPage();
    const two = await openPage();
    offline = true;
    one.draw('BTCUSDT', 'a-unsent');
    await settle(1_000);
    // Page two signs A out and B in (the stored token is B's now); then the network is back.
    const out = two.auth.useAuthStore.getState().signOut();
    await settle(5_000);
    await out;
    localStorage.setItem(TOKEN_KEY, 'tok-b');
    await two.auth.useAuthStore.getState().refresh();
    offline = false;
    await settle(10 * 60_000);
    expect(two.auth.useAuthStore.getState().session?.email).toBe('b@orbeline.test');
    expect(serverIdsOf('tok-b')).toEqual([]);
    expect(one.ids('BTCUSDT')).not.toContain('a-unsent');
    expect(two.ids('BTCUSDT')).not.toContain('a-unsent');
    // B signs out; A signs in on a page loaded afresh.
    closePage(one);
    closePage(two);
    await aSignsInAgainAndGetsThemBack();
  });

  // name, whether A's first pull on the page came back before A drew
  it.each<[string, boolean]>([
    ['A\'s lists pulled before', true],
    ['A\'s first pull never answered', false],
  ])('on a page loaded for B (%s): none of A\'s reaches B; A gets them back at their next sign-in', async (_name, pulled) => {
    localStorage.setItem(TOKEN_KEY, 'tok-a');
    pullsFail = !pulled;
    const one = await openPage();
    expect(one.auth.useAuthStore.getState().session?.email).toBe('a@orbeline.test');
    offline = true;
    one.draw('BTCUSDT', 'a-unsent');
    await settle(1_000);
    // The page is closed without a sign-out (A's session ran out); B signs in on a new page.
    closePage(one);
    localStorage.setItem(TOKEN_KEY, 'tok-b');
    offline = false;
    pullsFail = false;
    const two = await openPage();
    await settle(60_000);
    expect(two.auth.useAuthStore.getState().session?.email).toBe('b@orbeline.test');
    expect(two.ids('BTCUSDT')).toEqual([]);
    expect(everyServerId()).toEqual([]);
    closePage(two);
    await aSignsInAgainAndGetsThemBack();
  });
});

describe('a push that fails or is answered wrongly', () => {
  const json = (status: number, body: unknown) => new Response(JSON.stringify(body), { status, headers: { 'Content-Type': 'application/json' } });
  // name, the answer to the first push
  it.each<[string, Response | 'hang']>([
    ['a server error', json(500, { error: 'internal' })],
    ['no answer within the time-out', 'hang'],
    ['401', json(401, { error: 'unauthorized' })],
    ['an answer without its time', json(200, { ok: true })],
    ['a time in text', json(200, { ok: true, updated_at_ms: 'soon' })],
    ['a time far in the future', json(200, { ok: true, updated_at_ms: 1e300 })],
    ['no JSON', new Response('<html>gateway</html>', { status: 200 })],
    ['ok false', json(200, { ok: false, error: 'busy' })],
  ])('%s: the drawing is pushed again, and a later change from another device still arrives', async (_name, reply) => {
    localStorage.setItem(TOKEN_KEY, 'tok-a');
    const page = await openPage();
    pushReplies = [reply];
    page.draw('BTCUSDT', 'mine');
    await settle(10 * 60_000);
    expect(serverIds('tok-a', 'BTCUSDT')).toEqual(['mine']);
    // Another device adds one; this page's next pull takes it, and its next push keeps it.
    const server = serverIds('tok-a', 'BTCUSDT');
    side.control['POST /__fake/drawings']!({ token: 'tok-a', key: 'BTCUSD', drawings: [
      ...(side.control['GET /__fake/drawings']!()[1] as Record<string, Record<string, { drawings: Drawing[] }>>)['tok-a']!.BTCUSD!.drawings,
      { id: 'other', kind: 'hline', points: [{ time: 1_700_000_000, price: 90 }], style: { color: '#ff9800', width: 1 }, source: 'user', createdAt: Date.now() },
    ] });
    expect(server).toEqual(['mine']);
    await page.sync.pull(true);
    await settle(1_000);
    expect(page.ids('BTCUSDT')).toEqual(['mine', 'other']);
    page.draw('BTCUSDT', 'third');
    await settle(5_000);
    expect(serverIds('tok-a', 'BTCUSDT')).toEqual(['mine', 'other', 'third']);
  });

  it('a drawing changed and one removed while the push is on its way: the server ends with the page\'s list', async () => {
    localStorage.setItem(TOKEN_KEY, 'tok-a');
    const page = await openPage();
    let release: () => void = () => undefined;
    const fetchNow = globalThis.fetch;
    vi.stubGlobal('fetch', async (input: string, init: RequestInit = {}) => {
      if ((init.method ?? 'GET') === 'POST') await new Promise<void>((go) => (release = go));
      return fetchNow(input, init);
    });
    page.draw('BTCUSDT', 'first');
    page.draw('BTCUSDT', 'second');
    await settle(2_000);
    const { useChartDrawings } = page.store;
    useChartDrawings.getState().remove('BTCUSDT', 'first');
    useChartDrawings.getState().update('BTCUSDT', 'second', { text: 'moved' });
    release();
    for (let i = 0; i < 5; i += 1) {
      await settle(2_000);
      release();
    }
    const list = (side.control['GET /__fake/drawings']!()[1] as Record<string, Record<string, { drawings: Drawing[] }>>)['tok-a']!.BTCUSD!.drawings;
    expect(list.map((d) => [d.id, d.text])).toEqual([['second', 'moved']]);
  });
});
