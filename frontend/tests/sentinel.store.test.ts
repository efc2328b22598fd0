// The Sentinel store against the fake backend's stateful Sentinel, and its labelling functions.
import { afterAll, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { startFakeBackend, type FakeBackend } from './support/fakeBackend';
import { WAIT } from './support/wait';

const played: string[] = [];
vi.mock('../src/core/sounds', () => ({ playSound: (name: string) => played.push(name) }));

let backend: FakeBackend;
let s: typeof import('../src/sentinel/store');
let toasts: typeof import('../src/core/toast').useToasts;
/** Stops the timers (polling, refetches) of the module instance a test is done with. */
let retire: (() => void) | undefined;

beforeAll(async () => {
  backend = await startFakeBackend();
});
afterAll(() => backend.close());

const PERMS = { level: 'scout', guardDrawdowns: true, autoTrade: true, invokeAutoMode: false, maxOrderUsd: 1000, watchOnly: false };
const ARM = { exchange: 'binance', accountId: 'acc-1', cashMode: 'test' as const, drawdownShieldPct: 5, permissions: PERMS };
const RECORD = { exchange: 'binance', state: 'watching', armedAt: '2026-01-01T00:00:00.000Z', threadId: 't-1', permissions: PERMS };

async function fresh(sentinel: Record<string, unknown> = {}, routes: unknown[] = []) {
  // A replaced instance still holding an active record keeps polling this backend: its late
  // requests would land in the next case's log.
  retire?.();
  backend.scenario({ sentinel, routes });
  localStorage.setItem('orbeline.backend', backend.url);
  localStorage.setItem('orbeline.auth-token', 'tok');
  played.length = 0;
  vi.resetModules();
  s = await import('../src/sentinel/store');
  ({ useToasts: toasts } = await import('../src/core/toast'));
  const { resetUserStores } = await import('../src/core/userChange');
  const instance = s.useSentinelStore;
  retire = () => {
    resetUserStores();
    // An answer still on its way must start nothing either (a status answer with a record restarts polling).
    const idle = Object.fromEntries(Object.entries(instance.getState()).filter(([, v]) => typeof v === 'function').map(([k]) => [k, () => undefined]));
    instance.setState(idle);
  };
}

const store = () => s.useSentinelStore.getState();
const posts = (path: string) => backend.requests().filter((r) => r.method === 'POST' && r.path === path).map((r) => r.body as Record<string, unknown>);
const gets = (path: string) => backend.requests().filter((r) => r.method === 'GET' && r.path === path);
const control = (path: string, body?: unknown) =>
  fetch(`${backend.url}${path}`, { method: body === undefined ? 'GET' : 'POST', body: body === undefined ? undefined : JSON.stringify(body) }).then((r) => r.json());
const toastTexts = () => toasts.getState().toasts.map((t) => `${t.title}|${t.body ?? ''}`);

beforeEach(() => {
  s?.useSentinelStore.getState().stopPolling();
});

describe('arming', () => {
  it('replaces an active Sentinel in the store before the request, then takes the backend record', async () => {
    await fresh({}, []);
    await control('/__fake/sentinel', { hang: { arm: true } });
    s.useSentinelStore.setState({ sentinel: { ...RECORD, exchange: 'okx' } });
    const pending = store().arm(ARM);
    expect(store().sentinel).toMatchObject({ exchange: 'binance', state: 'watching', userId: '', drawdownShieldPct: 5, cashMode: 'test' });
    expect(store().sentinel?.permissions).toEqual({ level: 'scout', guardDrawdowns: true, autoTrade: true, invokeAutoMode: false, maxOrderUsd: 1000 });
    expect(played).toEqual(['sentinelArmed']);
    // the hung arm is never answered: leave it and start over with a backend that answers
    void pending;
    await fresh();
    expect(await store().arm(ARM)).toBe(true);
    expect(store().sentinel).toMatchObject({ userId: 'user-1', exchange: 'binance' });
    expect(posts('/sentinel/arm')[0]).toEqual(ARM);
    expect(store().loading).toBe(false);
    expect(Object.keys(store().sentinels)).toEqual(['binance']);
  });

  it('a refused arm clears the record, stops polling, reports its error and fetches the status once', async () => {
    await fresh({ refuse: { arm: 'exchange_refused' } });
    expect(await store().arm(ARM)).toBe(false);
    expect(store().sentinel).toBeNull();
    expect(store().error).toBe('exchange_refused');
    const armAt = backend.requests().findIndex((r) => r.path === '/sentinel/arm');
    expect(backend.requests().slice(armAt).filter((r) => r.path === '/sentinel/status')).toHaveLength(1);
  });

  it('an arm whose answer was lost ends as "arm_failed", and the backend’s own record comes back', async () => {
    await fresh({ sentinel: RECORD }, [{ method: 'POST', path: '/sentinel/arm', status: 502, body: { error: 'bad gateway' } }]);
    expect(await store().arm(ARM)).toBe(false);
    expect(store().error).toBe('arm_failed');
    expect(store().sentinel).toMatchObject({ armedAt: RECORD.armedAt, threadId: 't-1' });
  });
});

describe('status answers', () => {
  it('ignores a late status of the run just turned off, clears at once without a record and after three unreadable ones', async () => {
    await fresh({ sentinel: RECORD });
    await store().fetchStatus();
    expect(store().sentinel?.armedAt).toBe(RECORD.armedAt);
    expect(await store().disarm('binance', { keep: true })).toBe(true);
    expect(posts('/sentinel/disarm')).toEqual([{ exchange: 'binance', keep: true }]);
    store().applyStatus({ ok: true, sentinel: RECORD });
    expect(store().sentinel).toBeNull();
    expect(played.at(-1)).toBe('sentinelDisarmed');

    store().applyStatus({ ok: true, sentinel: { ...RECORD, armedAt: '2026-02-01T00:00:00.000Z' } });
    expect(store().sentinel).not.toBeNull();
    // A record that cannot be read is given three answers; "no Sentinel" ends it at once.
    for (let i = 0; i < 2; i += 1) store().applyStatus({ ok: true, sentinel: 'unreadable' });
    expect(store().sentinel).not.toBeNull();
    store().applyStatus({ ok: true, sentinel: 'unreadable' });
    expect(store().sentinel).toBeNull();
    for (const none of [{ ok: true }, { ok: true, sentinel: null }]) {
      store().applyStatus({ ok: true, sentinel: { ...RECORD, armedAt: '2026-03-01T00:00:00.000Z' } });
      expect(store().sentinel).not.toBeNull();
      store().applyStatus(none);
      expect(store().sentinel).toBeNull();
    }
    store().applyStatus({ ok: false, sentinel: RECORD });
    store().applyStatus('garbage');
    expect(store().sentinel).toBeNull();
  });

  it('plays no sound for the first scan, one for a new scan, and adds a tool-call list once', async () => {
    await fresh();
    const pushed: Array<{ kind: string; text: string; meta?: string }> = [];
    s.setSentinelChat({
      current: () => ({ id: 's-1', threadId: 't-1' }),
      conversations: () => [{ id: 's-1', threadId: 't-1' }],
      texts: () => pushed.map((p) => p.text),
      push: (item) => pushed.push(item),
      removeTexts: () => undefined,
    });
    const calls = [{ name: 'get_ticker', result: 'BTC 60000' }];
    store().applyStatus({ ok: true, sentinel: { ...RECORD, lastScanText: 'first', lastToolCalls: calls } });
    expect(played).not.toContain('scan');
    store().applyStatus({ ok: true, sentinel: { ...RECORD, lastScanText: 'second', lastToolCalls: calls } });
    expect(played.filter((p) => p === 'scan')).toHaveLength(1);
    store().applyStatus({ ok: true, sentinel: { ...RECORD, lastScanText: 'second', lastToolCalls: calls } });
    expect(pushed.map((p) => `${p.kind}:${p.meta ?? ''}:${p.text}`)).toEqual(['tool:get_ticker:BTC 60000', 'agent::first', 'agent::second']);
    s.setSentinelChat(null);
  });

  it('keeps the record while an action is busy', async () => {
    await fresh({ sentinel: RECORD }, [{ method: 'POST', path: '/sentinel/pause', held: true, body: { ok: true } }]);
    await store().fetchStatus();
    const pausing = store().pause('binance');
    expect(store().busy).toBe('pause');
    store().applyStatus({ ok: true, sentinel: { ...RECORD, state: 'acting' } });
    expect(store().sentinel?.state).toBe('watching');
    expect(await store().resume('binance')).toBe(false);
    await vi.waitFor(() => expect(backend.requests().some((r) => r.path === '/sentinel/pause')).toBe(true), WAIT);
    await fetch(`${backend.url}/__fake/release`, { method: 'POST' });
    expect(await pausing).toBe(true);
    expect(store()).toMatchObject({ busy: null, sentinel: { state: 'paused' } });
    expect(played.at(-1)).toBe('sentinelPaused');
  });
});

describe('turning off, pausing and resuming', () => {
  it.each([
    ['keep_exchange_unreachable', 'The exchange could not be reached to place the stops, so nothing changed. Try again, or sell and turn off.'],
    ['keep_busy', 'It was busy with a trade. Try again in a minute.'],
    ['anything_else', 'Please try again.'],
  ])('a turn-off refused with %s says why, fetches the status and needs one more empty answer to clear', async (error, body) => {
    // The status cannot be read just then: one more answer without a record clears the store.
    await fresh({ sentinel: RECORD, refuse: { disarm: error } }, [{ method: 'GET', path: '/sentinel/status', status: 503, body: {} }]);
    s.useSentinelStore.setState({ sentinel: RECORD });
    expect(await store().disarm('binance', { keep: true })).toBe(false);
    expect(gets('/sentinel/status')).toHaveLength(1);
    expect(toastTexts()).toContain(`Didizaza Duvizeze was not turned off|${body}`);
    expect(store()).toMatchObject({ busy: null, actionError: 'off', sentinel: { armedAt: RECORD.armedAt } });
    store().applyStatus({ ok: true });
    expect(store().sentinel).toBeNull();
  });

  it('keeping what it held says so; pause and resume change the state; a refusal says it did not go through', async () => {
    await fresh({ sentinel: { ...RECORD, hunter: { positions: [{ symbol: 'BTC/USDT', entry: 1, qty: 1 }] } } });
    await store().fetchStatus();
    expect(await store().pause('binance')).toBe(true);
    expect(store().sentinel?.state).toBe('paused');
    expect(await store().resume('binance')).toBe(true);
    expect(store().sentinel).toMatchObject({ state: 'watching', pausedReason: undefined });
    await control('/__fake/sentinel', { refuse: { pause: true } });
    expect(await store().pause('binance')).toBe(false);
    expect(store().actionError).toBe('pause');
    expect(toastTexts()).toContain('That did not go through. Try again.|');
    await control('/__fake/sentinel', { refuse: {} });
    expect(await store().disarm('binance', { keep: true })).toBe(true);
    expect(toastTexts()).toContain('Didizaza Duvizeze turned off|What it held is yours now, with its stop and target on the exchange. You can sell it yourself at any time.');
    expect((await control('/__fake/sentinel')).turnedOff).toEqual([{ exchange: 'binance', keep: true, sold: false }]);
  });
});

describe('activity, configuration and paths', () => {
  it('takes activity only for the armed exchange, once per entry, newest first', async () => {
    await fresh({ sentinel: RECORD });
    await store().fetchStatus();
    await vi.waitFor(() => expect(gets('/sentinel/activity').length).toBeGreaterThan(0), WAIT);
    s.useSentinelStore.setState({ activity: [] });
    const entry = { timestamp: '2026-01-01T00:01:00Z', type: 'scan', title: 'Scan 1' };
    store().addActivity('OKX', entry);
    store().addActivity('BINANCE', entry);
    store().addActivity('binance', { ...entry });
    store().addActivity('binance', { timestamp: 5, title: 'bad' });
    store().addActivity('binance', { ...entry, timestamp: '2026-01-01T00:02:00Z', title: 'Scan 2' });
    expect(store().activity.map((a) => a.title)).toEqual(['Scan 2', 'Scan 1']);
  });

  it('merges a saved configuration into the record; a refused one changes nothing', async () => {
    await fresh({ sentinel: RECORD });
    await store().fetchStatus();
    const watch = { level: 'guard', guardDrawdowns: true, autoTrade: false, invokeAutoMode: false, maxOrderUsd: 1000, watchOnly: true };
    expect(await store().updateConfig('binance', { customDirective: 'gold', drawdownShieldPct: 7.5, permissions: watch })).toBe(true);
    expect(store().sentinel).toMatchObject({ customDirective: 'gold', drawdownShieldPct: 7.5, permissions: watch });
    await control('/__fake/sentinel', { refuse: { config: true } });
    expect(await store().updateConfig('binance', { customDirective: 'silver' })).toBe(false);
    expect(store().sentinel?.customDirective).toBe('gold');
  });

  it('encodes the thread id in the summaries path and every query value', async () => {
    await fresh();
    await store().fetchTimeframeSummaries('t/../x?y=1', 'daily&z');
    await store().fetchActivity('bin ance#a&b', 20);
    const targets = backend.requests().map((r) => (r as { target?: string }).target);
    expect(targets).toContain('/sentinel/summaries/t%2F..%2Fx%3Fy%3D1?tier=daily%26z');
    expect(targets).toContain('/sentinel/activity?exchange=bin%20ance%23a%26b&limit=20');
  });

  it.each([
    ['activity entries of the wrong shape', { method: 'GET', path: '/sentinel/activity', body: { ok: true, activity: [null, 5, { timestamp: 7, title: 'x' }, { timestamp: '2026-01-01T00:01:00Z', title: 'Sold ETH', type: 'action', detail: { n: 1 }, pnlUsd: '5', symbol: ['ETH'] }] } },
      () => store().fetchActivity('binance'), () => store().activity, [{ timestamp: '2026-01-01T00:01:00Z', title: 'Sold ETH', type: 'action' }]],
    ['holdings of the wrong shape', { method: 'GET', path: '/sentinel/holdings', body: { ok: true, equity: 'much', at: 'later', holdings: [null, 'BTC', { symbol: { c: 'BTC' }, qty: 1 }, { symbol: 'ETH/USDT', qty: '2', price: 3 }] } },
      () => store().fetchHoldings('binance'), () => store().holdingsSnapshot?.holdings, [{ symbol: 'ETH/USDT', price: 3 }]],
  ])('reads %s through their schema, keeping the readable parts', async (_what, route, fetchIt, kept, expected) => {
    await fresh({}, [route]);
    await fetchIt();
    const got = kept() as Array<Record<string, unknown>>;
    expect(got).toHaveLength(expected.length);
    got.forEach((item, i) => {
      expect(item).toMatchObject(expected[i]!);
      for (const v of Object.values(item)) expect(['string', 'number', 'boolean', 'undefined']).toContain(typeof v);
      for (const k of ['pnlUsd', 'qty']) expect(['number', 'undefined']).toContain(typeof item[k]);
    });
  });

  it.each([
    ['a time that is no time', { at: 'soon', text: 'sell gold' }, null, undefined],
    ['members of the wrong type', { at: '2026-01-01T00:01:00Z', text: { t: 'sell gold' }, reply: 7 }, '2026-01-01T00:01:00Z', { at: '2026-01-01T00:01:00Z' }],
    ['a good answer', { at: '2026-01-01T00:01:00Z', text: 'sell gold', reply: 'Done.' }, '2026-01-01T00:01:00Z', { at: '2026-01-01T00:01:00Z', text: 'sell gold', reply: 'Done.' }],
  ])('reads the instruct answer with %s through its schema', async (_what, instruction, at, kept) => {
    await fresh({}, [{ method: 'POST', path: '/sentinel/instruct', body: { ok: true, instruction } }]);
    s.useSentinelStore.setState({ sentinel: RECORD });
    expect(await store().instruct('binance', 'sell gold')).toBe(at);
    const saved = store().sentinel?.instruction as Record<string, unknown> | undefined;
    if (kept === undefined) expect(saved).toBeUndefined();
    else expect(Object.fromEntries(Object.entries(saved ?? {}).filter(([, v]) => v !== undefined))).toEqual(kept);
  });

  it.each([
    ['text', 'lots', { trades: 1 }],
    ['a list', [1, 2], { trades: 1 }],
    ['null', null, null],
    ['an object', { trades: 3 }, { trades: 3 }],
  ])('takes stats sent as %s only when they are an object or none, else keeps the ones it had', async (_what, stats, kept) => {
    await fresh({}, [{ method: 'GET', path: '/sentinel/stats', body: { ok: true, stats } }]);
    s.useSentinelStore.setState({ stats: { trades: 1 } });
    await store().fetchStats('binance');
    expect(store().stats).toEqual(kept);
  });

  it('reads run reports through their schema: objects only, an end time that is not text dropped', async () => {
    await fresh({}, [{ method: 'GET', path: '/sentinel/reports', body: { ok: true, reports: [null, 5, 'x', { id: 'r1', endedAt: 7 }, { id: 'r2', endedAt: '2026-01-01T00:00:00Z' }] } }]);
    const reports = (await store().fetchReports('t-1')) as Array<Record<string, unknown>>;
    expect(reports.map((r) => [r.id, r.endedAt])).toEqual([['r1', undefined], ['r2', '2026-01-01T00:00:00Z']]);
  });

  it('keeps the holdings snapshot with its equity and time', async () => {
    await fresh({ sentinel: { ...RECORD, currentEquityUsd: 1234, hunter: { positions: [{ symbol: 'BTC/USDT', entry: 1, qty: 2, price: 3 }] } } });
    expect(await store().fetchHoldings('binance')).toEqual([{ symbol: 'BTC/USDT', qty: 2, price: 3, entry: 1 }]);
    expect(store().holdingsSnapshot).toMatchObject({ exchange: 'binance', equity: 1234 });
  });
});

describe('labels and matching', () => {
  it.each([
    ['kill', 'Paused: trading is halted'], ['shield', 'Shield tripped: account flattened and stopped'],
    ['daily_loss', 'Daily loss cap reached: account stopped'], ['disconnected', 'Account disconnected'], ['user', 'Paused'], ['odd', ''],
  ])('pause reason %s', async (reason, label) => {
    s ??= await import('../src/sentinel/store');
    expect(s.pausedReasonLabel(reason)).toBe(label);
  });

  it('scans-on-hold labels', () => {
    expect(['model_unavailable', 'provider_unconfigured', 'rate', '', undefined].map((c) => s.scansOnHoldLabel(c))).toEqual([
      'Scans on hold: no model available', 'Scans on hold: no model available', 'Scans on hold', '', '',
    ]);
  });

  it.each([
    [null, { spin: false, color: 'muted', paused: false, systemPaused: false, onHold: false }],
    [{ state: 'disarmed' }, { spin: false, color: 'muted' }],
    [{ state: 'watching' }, { spin: true, color: 'teal' }],
    [{ state: 'acting' }, { spin: true, color: 'lightTeal' }],
    [{ state: 'alert' }, { spin: false, color: 'amber' }],
    [{ state: 'paused', pausedReason: 'user' }, { spin: false, color: 'teal', paused: true, systemPaused: false }],
    [{ state: 'watching', pausedReason: 'shield' }, { spin: false, color: 'amber', paused: true, systemPaused: true }],
    [{ state: 'watching', scansOnHold: { code: 'x' } }, { spin: false, color: 'rose', onHold: true }],
  ])('sentinelLook of %j', (record, look) => {
    expect(s.sentinelLook(record as never)).toMatchObject(look);
  });

  it('finds the Sentinel’s conversation', () => {
    const rec = { exchange: 'Binance', state: 'watching', cashMode: 'test', threadId: 't-9' };
    const a = { id: 'a', threadId: 'x' };
    const b = { id: 'b', threadId: null, hasSentinel: true, exchange: 'okx', mode: 'paper' };
    const c = { id: 'c', threadId: null, hasSentinel: true, exchange: 'binance', mode: 'paper' };
    const byThread = { id: 'd', threadId: 't-9' };
    expect(s.isSentinelSessionActive(byThread, rec, [a, b, c, byThread])).toBe(true);
    expect(s.isSentinelSessionActive(c, rec, [a, b, c])).toBe(true);
    expect(s.isSentinelSessionActive(b, rec, [a, b, c])).toBe(false);
    expect(s.isSentinelSessionActive(b, rec, [a, b])).toBe(true);
    expect(s.isSentinelSessionActive(c, { ...rec, state: 'disarmed' }, [c])).toBe(false);
    expect(s.isSentinelSessionActive(null, rec, [c])).toBe(false);
  });

  it('run seconds, holdings and the run just turned off', () => {
    const armedAt = '2026-01-01T00:00:00.000Z';
    const at = Date.parse(armedAt);
    expect(s.sentinelRunSeconds({ armedAt }, at + 90_500)).toBe(90);
    expect(s.sentinelRunSeconds({ armedAt, state: 'paused', pausedAt: '2026-01-01T00:00:30.000Z' }, at + 90_000)).toBe(30);
    expect(s.sentinelRunSeconds({ armedAt: 'nope' }, at)).toBe(0);
    expect(s.sentinelHolds({ holdsPositions: false, hunter: { positions: [{}] } })).toBe(false);
    expect(s.sentinelHolds({ trendFlip: { markets: { a: { side: 0 }, b: { side: -1 } } } })).toBe(true);
    expect(s.sentinelHolds({ quickTrades: { positions: [] } })).toBe(false);
    expect(s.isRunJustTurnedOff({ exchange: 'BINANCE', armedAt }, { exchange: 'binance', armedAt })).toBe(true);
    expect(s.isRunJustTurnedOff({ exchange: 'binance', armedAt: 'other' }, { exchange: 'binance', armedAt })).toBe(false);
  });

  it('normalises the plan', () => {
    expect(s.normalisePlan(undefined)).toMatchObject({ mode: 'hunt', markets: null, hunt: s.DEFAULT_HUNT, keep: { mode: 'profit', share: 0.5 }, timetable: [] });
    // the old settings become the defaults, keeping the slots
    expect(s.normalisePlan({ hunt: { lookMinutes: 2, rise: 0.006, volX: 1.5, trail: 0.01, maxOpen: 3, slotPct: 10 } }).hunt)
      .toEqual({ ...s.DEFAULT_HUNT, maxOpen: 3, slotPct: 10 });
    // loose settings are raised unless the risk was accepted
    expect(s.normalisePlan({ hunt: { trail: 0.01, rise: 0.01, volX: 1, lockAt: 0.5 } }).hunt).toMatchObject({ trail: 0.03, rise: 0.015, volX: 2, lockAt: 0.12 });
    expect(s.normalisePlan({ riskAccepted: true, hunt: { trail: 0.01 } }).hunt.trail).toBe(0.01);
    expect(s.normalisePlan({ mode: 'trend', markets: [], timetable: [{ at: '6:00', mode: 'guard' }, { at: 'x', mode: 'hunt' }], pace: 'fast' }))
      .toMatchObject({ mode: 'trend', markets: null, timetable: [{ at: '06:00', mode: 'guard' }], pace: 'fast', paceSec: 300 });
    expect(s.normalisePlan({ paceSec: 89.6 }).paceSec).toBe(90);
    expect(s.normalisePlan({ strategy: { name: 'RSI' }, name: 'Mine' })).toMatchObject({ strategy: { name: 'RSI' }, name: 'Mine' });
    expect([45, 90, 150, 3600, 5400].map(s.paceLabel)).toEqual(['45s', '1.5m', '2.5m', '1h', '1.5h']);
  });
});
