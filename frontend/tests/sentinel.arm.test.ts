// The Sentinel store where answers race: Turn off during an arm, status answers during an arm, a
// refused arm, the arm's time limit on the desktop, and answers that arrive after a change of user.
import { afterAll, afterEach, beforeAll, describe, expect, it, vi } from 'vitest';
import { startFakeBackend, type FakeBackend, type FakeRoute } from './support/fakeBackend';
import { WAIT } from './support/wait';
import { deferred, type Deferred } from './support/deferred';

vi.mock('../src/core/sounds', () => ({ playSound: () => undefined }));

let backend: FakeBackend;
let s: typeof import('../src/sentinel/store');
let resetUserStores: () => void;
let retire: (() => void) | undefined;

beforeAll(async () => {
  backend = await startFakeBackend();
});
afterAll(() => backend.close());
afterEach(() => {
  retire?.();
  retire = undefined;
});

const PERMS = { level: 'scout', guardDrawdowns: true, autoTrade: true, invokeAutoMode: false, maxOrderUsd: 1000, watchOnly: false };
const ARM = { exchange: 'binance', accountId: 'acc-1', cashMode: 'test' as const, drawdownShieldPct: 5, permissions: PERMS };
const RECORD = { userId: 'user-1', exchange: 'binance', state: 'watching', armedAt: '2026-01-01T00:00:00.000Z', threadId: 't-1', permissions: PERMS };

async function fresh(sentinel: Record<string, unknown> = {}, routes: FakeRoute[] = []) {
  backend.scenario({ sentinel, routes });
  localStorage.setItem('orbeline.backend', backend.url);
  localStorage.setItem('orbeline.auth-token', 'tok');
  vi.resetModules();
  s = await import('../src/sentinel/store');
  ({ resetUserStores } = await import('../src/core/userChange'));
  retire = () => {
    resetUserStores();
    s.useSentinelStore.getState().stopPolling();
  };
}

const store = () => s.useSentinelStore.getState();
const posts = (path: string) => backend.requests().filter((r) => r.method === 'POST' && r.path === path).map((r) => r.body);
const asked = (path: string) => backend.requests().filter((r) => r.path === path).length;
const release = () => fetch(`${backend.url}/__fake/release`, { method: 'POST' });
const control = (body: unknown) => fetch(`${backend.url}/__fake/sentinel`, { method: 'POST', body: JSON.stringify(body) });
const held = (method: string, path: string, body: unknown): FakeRoute => ({ method, path, held: true, body });

describe('Turn off during an arm', () => {
  it.each([
    // The backend armed first and turned off second: the second turn-off finds nothing running.
    ['armed first', [{ body: { ok: true } }, { body: { ok: false, error: 'not_armed' } }]],
    // The turn-off came first and found nothing; the arm then armed: the second turn-off stops it.
    ['turned off first', [{ body: { ok: false, error: 'not_armed' } }, { body: { ok: true } }]],
  ])('wins when the backend %s, and the arm answered after it turns nothing on', async (_order, disarmAnswers) => {
    await fresh({}, [
      held('POST', '/sentinel/arm', { ok: true, sentinel: RECORD }),
      { method: 'POST', path: '/sentinel/disarm', responses: disarmAnswers },
    ]);
    const arming = store().arm(ARM);
    await vi.waitFor(() => expect(asked('/sentinel/arm')).toBe(1), WAIT);
    const off = store().disarm('binance');
    expect(store().busy).toBe('off');
    await vi.waitFor(() => expect(asked('/sentinel/disarm')).toBe(1), WAIT);
    await release();
    expect(await arming).toBe(false);
    expect(await off).toBe(true);
    expect(posts('/sentinel/disarm')).toEqual([{ exchange: 'binance' }, { exchange: 'binance' }]);
    expect(store()).toMatchObject({ sentinel: null, busy: null, loading: false, sentinels: {} });
    // A late status still carrying the run just stopped does not bring it back.
    store().applyStatus({ ok: true, sentinel: RECORD });
    expect(store().sentinel).toBeNull();
  });

  it('shows what the backend confirms when the arm it overtook cannot be stopped', async () => {
    await fresh({}, [
      held('POST', '/sentinel/arm', { ok: true, sentinel: RECORD }),
      { method: 'POST', path: '/sentinel/disarm', responses: [{ body: { ok: false, error: 'not_armed' } }, { body: { ok: false, error: 'keep_busy' } }] },
      { method: 'GET', path: '/sentinel/status', body: { ok: true, sentinel: RECORD } },
    ]);
    const arming = store().arm(ARM);
    await vi.waitFor(() => expect(asked('/sentinel/arm')).toBe(1), WAIT);
    const off = store().disarm('binance');
    await vi.waitFor(() => expect(asked('/sentinel/disarm')).toBe(1), WAIT);
    await release();
    expect(await off).toBe(false);
    await arming;
    expect(store()).toMatchObject({ busy: null, actionError: 'off', sentinel: { armedAt: RECORD.armedAt, userId: 'user-1' } });
  });

  it('sends no second turn-off after an arm the backend refused', async () => {
    await fresh({}, [
      held('POST', '/sentinel/arm', { ok: false, error: 'exchange_refused' }),
      { method: 'POST', path: '/sentinel/disarm', body: { ok: false, error: 'not_armed' } },
    ]);
    const arming = store().arm(ARM);
    await vi.waitFor(() => expect(asked('/sentinel/arm')).toBe(1), WAIT);
    const off = store().disarm('binance');
    await vi.waitFor(() => expect(asked('/sentinel/disarm')).toBe(1), WAIT);
    await release();
    expect(await off).toBe(true);
    expect(await arming).toBe(false);
    expect(posts('/sentinel/disarm')).toHaveLength(1);
    expect(store().sentinel).toBeNull();
  });
});

describe('Turn off during an arm that times out', () => {
  // The arm's request is never answered and ends at its time limit: the backend may have armed, so
  // Turn off is sent again once the arm is given up, whatever the first Turn off found.
  it.each([
    ['found nothing to turn off', { ok: false, error: 'not_armed' }],
    ['turned one off', { ok: true }],
  ])('turns off again after the arm is given up, when the first Turn off %s', async (_name, first) => {
    await fresh();
    vi.useFakeTimers();
    const calls: Array<[string, unknown]> = [];
    const disarmAnswers = [first, { ok: true }];
    window.__ORBELINE_BRIDGE__ = {
      invoke: (command: string, args?: Record<string, unknown>) => {
        calls.push([String(args?.path), args?.body]);
        if (args?.path === '/sentinel/arm') return new Promise(() => undefined);
        if (args?.path === '/sentinel/disarm') return Promise.resolve(disarmAnswers.shift() ?? { ok: false, error: 'not_armed' });
        return Promise.resolve(command === 'api_get' ? { ok: true } : { ok: false });
      },
      listen: async () => () => undefined,
    } as never;
    try {
      const arming = store().arm(ARM);
      const off = store().disarm('binance');
      await vi.advanceTimersByTimeAsync(11_999);
      const disarms = () => calls.filter(([path]) => path === '/sentinel/disarm');
      expect(disarms()).toHaveLength(1);
      await vi.advanceTimersByTimeAsync(1);
      expect(await off).toBe(true);
      expect(await arming).toBe(false);
      expect(disarms()).toEqual([['/sentinel/disarm', { exchange: 'binance' }], ['/sentinel/disarm', { exchange: 'binance' }]]);
      expect(store()).toMatchObject({ sentinel: null, busy: null, loading: false });
    } finally {
      delete window.__ORBELINE_BRIDGE__;
      vi.useRealTimers();
    }
  });
});

describe('an arm and the status', () => {
  it('a status without a record reads as off at once, while the arm hangs; the arm answered later brings the record', async () => {
    await fresh({}, [
      held('POST', '/sentinel/arm', { ok: true, sentinel: RECORD }),
      { method: 'GET', path: '/sentinel/status', body: { ok: true } },
    ]);
    const arming = store().arm(ARM);
    await vi.waitFor(() => expect(asked('/sentinel/arm')).toBe(1), WAIT);
    expect(store().sentinel?.exchange).toBe('binance');
    await store().fetchStatus();
    expect(store().sentinel).toBeNull();
    await release();
    expect(await arming).toBe(true);
    expect(store().sentinel).toMatchObject({ exchange: 'binance', userId: 'user-1' });
  });

  it('the optimistic record gives way to a status that says the Sentinel is off while the arm hangs', async () => {
    await fresh();
    await control({ hang: { arm: true } });
    void store().arm(ARM);
    await vi.waitFor(() => expect(asked('/sentinel/arm')).toBe(1), WAIT);
    expect(store().sentinel?.exchange).toBe('binance');
    await store().fetchStatus();
    expect(store().sentinel).toBeNull();
  });

  it('a refused arm clears the record itself, even after the record took its thread', async () => {
    // The status cannot be read: only the refusal can clear the record.
    await fresh({}, [
      held('POST', '/sentinel/arm', { ok: false, error: 'exchange_refused' }),
      { method: 'POST', path: '/sentinel/update-thread', body: { ok: true } },
      { method: 'GET', path: '/sentinel/status', body: { ok: false } },
    ]);
    const arming = store().arm(ARM);
    await vi.waitFor(() => expect(asked('/sentinel/arm')).toBe(1), WAIT);
    expect(await store().updateThread('binance', 't-9')).toBe(true);
    expect(store().sentinel?.threadId).toBe('t-9');
    await release();
    expect(await arming).toBe(false);
    expect(store()).toMatchObject({ sentinel: null, sentinels: {}, error: 'exchange_refused', loading: false });
  });

  it('on the desktop a hung request ends at the same limit as in the browser', async () => {
    await fresh();
    vi.useFakeTimers();
    const calls: string[] = [];
    window.__ORBELINE_BRIDGE__ = {
      invoke: (command: string) => {
        calls.push(command);
        return new Promise(() => undefined);
      },
      listen: async () => () => undefined,
    };
    try {
      const post = s.sentinelRequest('POST', '/sentinel/arm', ARM);
      const get = s.sentinelRequest('GET', '/sentinel/status');
      await vi.advanceTimersByTimeAsync(12_000);
      expect(await post).toBeNull();
      expect(await get).toBeNull();
      expect(calls).toEqual(['api_post', 'api_get']);
    } finally {
      delete window.__ORBELINE_BRIDGE__;
      vi.useRealTimers();
    }
  });
});

describe('answers after a change of user', () => {
  it.each([
    ['status', held('GET', '/sentinel/status', { ok: true, sentinel: RECORD }), () => store().fetchStatus()],
    ['arm', held('POST', '/sentinel/arm', { ok: true, sentinel: RECORD }), () => store().arm(ARM)],
    ['holdings', held('GET', '/sentinel/holdings', { ok: true, holdings: [{ symbol: 'BTC/USDT', qty: 1 }], equity: 5 }), () => store().fetchHoldings('binance')],
    ['activity', held('GET', '/sentinel/activity', { ok: true, activity: [{ timestamp: '2026-01-01T00:00:00Z', title: 'Bought' }] }), () => store().fetchActivity('binance')],
    ['stats', held('GET', '/sentinel/stats', { ok: true, stats: { trades: 3 } }), () => store().fetchStats('binance')],
    ['notes', held('GET', '/sentinel/summaries/t-1', { ok: true, summaries: [{ tier: 'daily', startTime: '2026-01-01T00:00:00Z' }] }), () => store().fetchTimeframeSummaries('t-1')],
  ])('a late %s answer reaches nothing of the next user', async (_name, route, call) => {
    await fresh({}, [route, { method: 'GET', path: '/sentinel/status', body: { ok: true, sentinel: RECORD } }]);
    const pending = call();
    await vi.waitFor(() => expect(asked(route.path)).toBe(1), WAIT);
    resetUserStores();
    const initial = s.useSentinelStore.getInitialState();
    await release();
    await pending;
    const state = store();
    for (const key of ['sentinel', 'sentinels', 'activity', 'stats', 'holdingsSnapshot', 'holdings', 'timeframeSummaries', 'loading', 'error'] as const) {
      expect(state[key], key).toEqual(initial[key]);
    }
  });
});

describe('memory notes', () => {
  it('a conversation whose notes cannot be fetched shows none, not the last conversation’s', async () => {
    const note = { tier: 'daily', startTime: '2026-01-01T00:00:00Z', endTime: '2026-01-02T00:00:00Z', summary: 'Notes of A' };
    await fresh({}, [
      { method: 'GET', path: '/sentinel/summaries/t-a', body: { ok: true, summaries: [note] } },
      { method: 'GET', path: '/sentinel/summaries/t-b', status: 500, body: {} },
    ]);
    const { createElement } = await import('react');
    const { act, render, screen, cleanup } = await import('@testing-library/react');
    const { SentinelMemoryNotes } = await import('../src/sentinel/chat/SentinelMemoryNotes');
    // The view's own fetches, so that the test can wait for each to end.
    const real = store().fetchTimeframeSummaries;
    const done: Array<Promise<void>> = [];
    s.useSentinelStore.setState({ fetchTimeframeSummaries: (id, tier) => { const p = real(id, tier); done.push(p); return p; } });
    const view = render(createElement(SentinelMemoryNotes, { threadId: 't-a' }));
    await vi.waitFor(() => expect(screen.getByTestId('sentinel-memory-notes')).toBeInTheDocument(), WAIT);
    view.rerender(createElement(SentinelMemoryNotes, { threadId: 't-b' }));
    expect(done).toHaveLength(2);
    await act(() => done[1]!);
    expect(asked('/sentinel/summaries/t-b')).toBe(1);
    expect(screen.queryByTestId('sentinel-memory-notes')).toBeNull();
    cleanup();
  });
});

// The backend as the desktop shell gives it: each request waits until the case answers it, so the
// order of answers is the case's own; the paths of `auto` are answered at once.
interface Call {
  path: string;
  body: unknown;
  answer: Deferred<unknown>;
}
function desktop(auto: Record<string, unknown> = {}): { calls: Call[]; next(path: string): Promise<Call> } {
  const calls: Call[] = [];
  window.__ORBELINE_BRIDGE__ = {
    invoke: (_command: string, args?: Record<string, unknown>) => {
      const call = { path: String(args?.path), body: args?.body, answer: deferred() };
      calls.push(call);
      if (call.path in auto) call.answer.resolve(auto[call.path]);
      return call.answer.promise;
    },
    listen: async () => () => undefined,
  } as never;
  const taken: Record<string, number> = {};
  return {
    calls,
    // The calls of a path in the order they were made, each handed out once.
    async next(path) {
      const index = taken[path] ?? 0;
      let call: Call | undefined;
      await vi.waitFor(() => {
        call = calls.filter((c) => c.path === path)[index];
        expect(call, path).toBeDefined();
      }, WAIT);
      taken[path] = index + 1;
      return call!;
    },
  };
}
const sent = (calls: Call[], path: string) => calls.filter((c) => c.path === path);
const NO_STATUS = { '/sentinel/status': { ok: false } };

describe('what an arm shows and answers, on the desktop', () => {
  afterEach(() => {
    delete window.__ORBELINE_BRIDGE__;
  });

  const WATCH = { level: 'guard', guardDrawdowns: false, autoTrade: false, invokeAutoMode: true, maxOrderUsd: 250, watchOnly: true };
  // While the arm is out, the record shown is the one asked for: a live arm is never shown as paper,
  // nor an account, limit or shield other than the request's. What a request leaves out has its default.
  it.each<[string, Record<string, unknown>, Record<string, unknown>]>([
    ['everything asked', { exchange: 'OKX', accountId: 'o-7', threadId: 't-7', cashMode: 'live', drawdownShieldPct: 8, customDirective: 'only BTC', permissions: WATCH },
      { exchange: 'OKX', accountId: 'o-7', threadId: 't-7', cashMode: 'live', drawdownShieldPct: 8, customDirective: 'only BTC', permissions: WATCH }],
    ['nothing but the venue', { exchange: 'OKX', permissions: {} },
      { exchange: 'OKX', accountId: '', threadId: '', cashMode: 'test', drawdownShieldPct: 5, customDirective: '',
        permissions: { level: 'scout', guardDrawdowns: true, autoTrade: true, invokeAutoMode: false, maxOrderUsd: 1000 } }],
  ])('shows %s while the arm is out', async (_name, request, shown) => {
    await fresh();
    const backend = desktop(NO_STATUS);
    const arming = store().arm(request as never);
    expect(store().sentinel).toEqual({ ...shown, userId: '', state: 'watching', armedAt: expect.any(String), startEquityUsd: 0, currentEquityUsd: 0, peakEquityUsd: 0 });
    expect(Object.keys(store().sentinels)).toEqual(['okx']);
    expect(store()).toMatchObject({ loading: true, error: null });
    (await backend.next('/sentinel/arm')).answer.resolve({ ok: false, error: 'exchange_refused' });
    expect(await arming).toBe(false);
  });

  it('arming over a running Sentinel drops what was shown of it', async () => {
    await fresh();
    const backend = desktop(NO_STATUS);
    s.useSentinelStore.setState({
      sentinel: { ...RECORD, exchange: 'okx' },
      activity: [{ timestamp: '2026-01-01T00:00:00Z', title: 'Bought on okx' }],
      activityUnreadable: 2,
    });
    const arming = store().arm(ARM);
    expect(store()).toMatchObject({ activity: [], activityUnreadable: 0, sentinel: { exchange: 'binance' } });
    (await backend.next('/sentinel/arm')).answer.resolve({ ok: false, error: 'exchange_refused' });
    expect(await arming).toBe(false);
  });

  // Only a refusal's text is its reason; anything else sent as the error is no reason the screen can show.
  it.each<[string, unknown, string]>([
    ['its reason', { ok: false, error: 'exchange_refused' }, 'exchange_refused'],
    ['a number for a reason', { ok: false, error: 42 }, 'arm_failed'],
    ['an object for a reason', { ok: false, error: { code: 7 } }, 'arm_failed'],
    ['an empty reason', { ok: false, error: '' }, 'arm_failed'],
    ['no answer', null, 'arm_failed'],
  ])('a refused arm with %s ends as that error, with nothing shown as armed', async (_name, answer, error) => {
    await fresh();
    const backend = desktop(NO_STATUS);
    const arming = store().arm(ARM);
    (await backend.next('/sentinel/arm')).answer.resolve(answer);
    expect(await arming).toBe(false);
    expect(store()).toMatchObject({ sentinel: null, sentinels: {}, loading: false, error });
  });

  // A second arm replaces the first: the first one's late answer tells its caller what became of it
  // and changes nothing of what the newer arm shows.
  it.each<[string, unknown, boolean]>([
    ['armed', { ok: true, sentinel: RECORD }, true],
    ['was refused', { ok: false, error: 'exchange_refused' }, false],
  ])('an arm overtaken by a newer one that %s answers so and leaves the newer record', async (_name, firstAnswer, armed) => {
    await fresh();
    const backend = desktop(NO_STATUS);
    const first = store().arm(ARM);
    const firstCall = await backend.next('/sentinel/arm');
    const second = store().arm({ ...ARM, exchange: 'okx', accountId: 'o-1' });
    const secondCall = await backend.next('/sentinel/arm');
    secondCall.answer.resolve({ ok: true, sentinel: { ...RECORD, exchange: 'okx', armedAt: '2026-02-01T00:00:00.000Z' } });
    expect(await second).toBe(true);
    firstCall.answer.resolve(firstAnswer);
    expect(await first).toBe(armed);
    expect(store()).toMatchObject({ sentinel: { exchange: 'okx', armedAt: '2026-02-01T00:00:00.000Z' }, loading: false, error: null });
    expect(Object.keys(store().sentinels)).toContain('okx');
    store().stopPolling();
  });

  it('a refused arm leaves shown the Sentinel the status found running meanwhile', async () => {
    await fresh();
    const backend = desktop();
    const running = { ...RECORD, exchange: 'okx', armedAt: '2025-12-01T00:00:00.000Z' };
    const arming = store().arm(ARM);
    const armCall = await backend.next('/sentinel/arm');
    // The arm's own poll asked before the arm went out: its answer cannot know of it.
    (await backend.next('/sentinel/status')).answer.resolve({ ok: true });
    const status = store().fetchStatus();
    (await backend.next('/sentinel/status')).answer.resolve({ ok: true, sentinel: running });
    await status;
    expect(store().sentinel).toMatchObject({ exchange: 'okx', armedAt: running.armedAt });
    armCall.answer.resolve({ ok: false, error: 'already_armed' });
    (await backend.next('/sentinel/status')).answer.resolve({ ok: false });
    expect(await arming).toBe(false);
    expect(store()).toMatchObject({ sentinel: { exchange: 'okx', armedAt: running.armedAt }, error: 'already_armed', loading: false });
    store().stopPolling();
  });
});

describe('Turn off, on the desktop', () => {
  afterEach(() => {
    delete window.__ORBELINE_BRIDGE__;
  });

  it('while another action is under way sends nothing and says it did not turn off', async () => {
    await fresh();
    const backend = desktop();
    s.useSentinelStore.setState({ sentinel: RECORD, busy: 'pause' });
    expect(await store().disarm('binance')).toBe(false);
    expect(backend.calls).toEqual([]);
    expect(store()).toMatchObject({ sentinel: RECORD, busy: 'pause' });
  });

  // After an arm that may have armed, only a plain answer that nothing runs is a done Turn off; a
  // lost answer or one that does not say it refused is a Turn off that did not go through.
  it.each<[string, unknown]>([
    ['is lost', null],
    ['says "not armed" without saying it refused', { error: 'not_armed' }],
  ])('during an arm, when the second Turn off %s, says it did not turn off and reads the status', async (_name, secondAnswer) => {
    await fresh();
    const backend = desktop({ '/sentinel/status': { ok: true, sentinel: RECORD } });
    const arming = store().arm(ARM);
    const armCall = await backend.next('/sentinel/arm');
    const off = store().disarm('binance');
    (await backend.next('/sentinel/disarm')).answer.resolve({ ok: false, error: 'not_armed' });
    armCall.answer.resolve({ ok: true, sentinel: RECORD });
    (await backend.next('/sentinel/disarm')).answer.resolve(secondAnswer);
    expect(await off).toBe(false);
    expect(await arming).toBe(false);
    expect(store()).toMatchObject({ busy: null, actionError: 'off', sentinel: { armedAt: RECORD.armedAt } });
    store().stopPolling();
  });

  // A Turn off whose answers come after a change of user ends there: it reports nothing done and
  // sends nothing more for the user who left.
  it.each<[string, boolean]>([
    ['a plain Turn off', false],
    ['a Turn off during an arm', true],
  ])('%s answered after a change of user reports nothing done', async (_name, duringArm) => {
    await fresh();
    const backend = desktop(NO_STATUS);
    s.useSentinelStore.setState({ sentinel: RECORD });
    const arming = duringArm ? store().arm(ARM) : null;
    const armCall = duringArm ? await backend.next('/sentinel/arm') : null;
    const off = store().disarm('binance');
    const first = await backend.next('/sentinel/disarm');
    if (armCall) first.answer.resolve({ ok: false, error: 'not_armed' });
    retire?.();
    retire = undefined;
    if (armCall) armCall.answer.resolve({ ok: true, sentinel: RECORD });
    else first.answer.resolve({ ok: true });
    expect(await off).toBe(false);
    if (arming) expect(await arming).toBe(false);
    expect(sent(backend.calls, '/sentinel/disarm')).toHaveLength(1);
    expect(store()).toMatchObject({ sentinel: null, busy: null, sentinels: {} });
  });
});
