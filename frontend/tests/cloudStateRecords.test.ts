// The backend's copies of the kill switch and God State are money state: a record the page cannot
// read (a member of the wrong type where a stop or a lifted limit is decided) changes nothing and
// is reported once; members only shown are dropped when of the wrong type.
import fc from 'fast-check';
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeShell, type FakeShell } from './support/fakeShell';

fc.configureGlobal({ seed: Number(process.env.FAST_CHECK_SEED ?? 20261214), numRuns: Number(process.env.FC_RUNS ?? 100) });

let ts: typeof import('../src/core/tradingState');
let cloud: typeof import('../src/agent/cloudState');
let schema: typeof import('../src/core/schema');
let shell: FakeShell;
let killSwitch: unknown;
let godMode: unknown;
let postReply: unknown;
let warn: ReturnType<typeof vi.spyOn>;
let bridge: typeof window.__ORBELINE_BRIDGE__;
const reports = () => warn.mock.calls.map((c: unknown[]) => String(c[0])).filter((t: string) => t.includes('unreadable'));

beforeAll(async () => {
  vi.resetModules();
  shell = installFakeShell({
    api_get: (args) => (String(args?.path) === '/state/kill-switch' ? { kill_switch: killSwitch } : { god_mode: godMode }),
    api_post: () => postReply,
    risk_kill_switch_status: () => ({ active: false, reason: null, set_at_ms: null }),
    risk_set_kill_switch: (args) => ({ active: Boolean(args?.active), reason: null, set_at_ms: 1 }),
  });
  bridge = window.__ORBELINE_BRIDGE__;
  ts = await import('../src/core/tradingState');
  cloud = await import('../src/agent/cloudState');
  schema = await import('../src/core/schema');
  cloud.cloudStateTiming.retryDelaysMs = [];
});

afterAll(() => shell.uninstall());
afterEach(() => vi.restoreAllMocks());

// The common set-up removes the shell after every test; this file's page keeps it.
beforeEach(() => {
  window.__ORBELINE_BRIDGE__ = bridge;
  ts.useTradingState.setState(ts.useTradingState.getInitialState(), true);
  ts.resetTradingStateModule();
  ts.markUserScopeKnown();
  schema.resetReadReports();
  warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined);
});

const stopped = { active: true, reason: 'A stops all', set_at_ms: 5, mode: 'flatten', per_exchange: { 'binance#live#a-1': { active: true, reason: 'one', set_at_ms: 6, mode: 'cancel' } } };

describe('the kill switch read from the backend', () => {
  // record sent, whether the store was stopped before, what it shows after
  it.each([
    ['"active" as text never sets a stop', { active: 'false' }, false, { killSwitchOn: false }, 1],
    ['"active" as a number never releases a stop', { ...stopped, active: 0 }, true, { killSwitchOn: true }, 1],
    ["an account's stop whose flag is text is not taken", { active: false, per_exchange: { 'okx#live': { active: 'yes' } } }, false, { stoppedExchanges: {} }, 1],
    ["an account list that is not a record releases no account's stop", { ...stopped, per_exchange: ['binance#live#a-1'] }, true, { killSwitchOn: true }, 1],
    ['a record that is a list changes nothing', [true], true, { killSwitchOn: true }, 1],
    ['a reason of the wrong type is dropped, the stop stands', { ...stopped, reason: { text: 'x' }, set_at_ms: 'soon', mode: 7 }, false,
      { killSwitchOn: true, killSwitchReason: 'Manual stop', killSwitchMode: 'cancel' }, 0],
  ])('%s', async (_name, record, before, after, reported) => {
    if (before) ts.useTradingState.setState({ killSwitchOn: true, killSwitchReason: 'before', killSwitchSetAt: 1, stoppedExchanges: {} });
    killSwitch = record;
    await ts.useTradingState.getState().refreshKillSwitch();
    await ts.useTradingState.getState().refreshKillSwitch();
    expect(ts.useTradingState.getState()).toMatchObject(after);
    expect(reports(), JSON.stringify(reports())).toHaveLength(reported);
  });

  it('takes a readable record whole', async () => {
    killSwitch = stopped;
    await ts.useTradingState.getState().refreshKillSwitch();
    expect(ts.useTradingState.getState()).toMatchObject({ killSwitchOn: true, killSwitchReason: 'A stops all', killSwitchMode: 'flatten' });
    expect(Object.keys(ts.useTradingState.getState().stoppedExchanges)).toEqual(['binance#live#a-1']);
  });
});

describe('God State read from the backend', () => {
  it.each([
    ['"active" as text never lifts the limits', { active: 'true', expires_at_ms: 9e12 }, false],
    ['an expiry of the wrong type is no expiry to trust', { active: true, expires_at_ms: 'never' }, false],
  ])('%s', async (_name, record, active) => {
    godMode = record;
    await ts.useTradingState.getState().refreshGodMode();
    await ts.useTradingState.getState().refreshGodMode();
    expect(ts.useTradingState.getState().godMode.active).toBe(active);
    expect(reports(), JSON.stringify(reports())).toHaveLength(1);
  });

  // Lifted limits reach the agent's every turn: they hold only until their end.
  it.each([
    ['a release sent with 0 for no end (as every release is) is taken', { active: false, expires_at_ms: 0, reason: 'manually deactivated' }],
    ['a state on whose end has passed is over', { active: true, expires_at_ms: Date.now() - 60_000, reason: 'x' }],
  ])('%s', async (_name, record) => {
    ts.useTradingState.setState({ godMode: { active: true, expires_at_ms: Date.now() + 600_000, reason: 'on' } });
    godMode = record;
    await ts.useTradingState.getState().refreshGodMode();
    expect(ts.useTradingState.getState().godMode.active).toBe(false);
    expect(warn).not.toHaveBeenCalled();
  });

  it('an activation answered with a flag of the wrong type is a failure', async () => {
    postReply = { ok: 'yes', god_mode: { active: 'true', expires_at_ms: 9e12 } };
    godMode = { active: false };
    expect(await ts.useTradingState.getState().activateGodMode(10)).toBe(false);
    expect(ts.useTradingState.getState().godMode.active).toBe(false);
  });

  it("a stop's report of the wrong shape is read as far as it goes", async () => {
    postReply = { ok: true, actions: { cancelled: '3', closed: 'all', skipped: [1, 2] } };
    expect(await cloud.pushKillSwitchToCloud(true, 'x')).toEqual({ ok: true, actions: { skipped: [1, 2] } });
  });
});

describe('the readers on random JSON', () => {
  const json = fc.jsonValue({ maxDepth: 6 });
  const keys = fc.constantFrom('active', 'reason', 'set_at_ms', 'mode', 'per_exchange', 'expires_at_ms', 'ok', 'actions', 'god_mode', 'kill_switch');
  const record = fc.oneof(json, fc.dictionary(keys, fc.oneof(json, fc.dictionary(keys, json))));
  it.each([
    ['the kill switch', () => cloud.fetchKillSwitchFromCloud()],
    ['God State', () => cloud.fetchGodModeFromCloud()],
    ['a stop reply', () => cloud.pushKillSwitchToCloud(true, 'x')],
    ['a God State reply', () => cloud.pushGodModeToCloud(true, 1, 'x')],
  ])('%s never throws', async (_name, read) => {
    await fc.assert(fc.asyncProperty(record, async (value) => {
      killSwitch = value;
      godMode = value;
      postReply = value;
      await read();
    }));
  });
});

describe('the record readers on random JSON: every member sound, or refused and reported', () => {
  const now = Date.now();
  const json = fc.jsonValue({ maxDepth: 2 });
  const times = fc.constantFrom(now, now / 1000, now * 1000, now * 1e6, now + 5 * 3_600_000, now + 30 * 60_000, now - 60_000, 0, -1, 1e300, '2026-01-01', 'soon');
  const member = fc.oneof(json, times, fc.constantFrom(true, false, 'true', 'false', 0, 1, null, 'cancel', 'flatten', [true], { active: true }));
  const entryOf = (keys: string[]) => fc.record(Object.fromEntries(keys.map((k) => [k, member])), { requiredKeys: [] });
  const killEntry = entryOf(['active', 'reason', 'set_at_ms', 'mode']);
  const killRecord = fc.oneof(
    json,
    killEntry,
    fc.tuple(killEntry, fc.dictionary(fc.constantFrom('binance#live#a-1', 'okx#paper', 'x'), fc.oneof(killEntry, fc.constant(null), json))).map(([e, per]) => ({ ...e, per_exchange: per })),
  );
  const godRecord = fc.oneof(json, entryOf(['active', 'reason', 'expires_at_ms']));
  const isRecord = (v: unknown): v is Record<string, unknown> => typeof v === 'object' && v !== null && !Array.isArray(v);
  const reported = () => warn.mock.calls.length > 0;
  const fresh = () => {
    schema.resetReadReports();
    warn.mockClear();
  };

  /** Checks one read entry against what came; true when a member that came is not in it. */
  function soundEntry(came: Record<string, unknown>, read: Record<string, unknown>, time: string, latest: number): boolean {
    let dropped = false;
    if (read.active !== undefined) expect(read.active === came.active || (read.active === false && came.active === true)).toBe(true);
    for (const key of ['reason', 'mode']) {
      if (read[key] === undefined) dropped ||= came[key] !== undefined;
      else expect(read[key]).toBe(came[key]);
      if (read[key] !== undefined) expect(read[key] === null || typeof read[key] === 'string').toBe(true);
    }
    const ms = read[time];
    if (ms === undefined || ms === null) dropped ||= came[time] !== undefined && came[time] !== null && !(typeof came[time] === 'number' && came[time] <= 0);
    else {
      expect(Number.isInteger(ms)).toBe(true);
      expect(ms as number).toBeGreaterThanOrEqual(Date.UTC(2000, 0, 1));
      expect(ms as number).toBeLessThanOrEqual(latest);
    }
    return dropped;
  }

  it('kill switch: a flag only as sent, times within the margin, texts as sent; the rest refused and reported', () => {
    fc.assert(fc.property(killRecord, fc.boolean(), (value, local) => {
      fresh();
      const read = local ? cloud.readLocalKillSwitch(value) : cloud.readKillSwitchRecord(value);
      if (read === null) {
        expect(reported()).toBe(true);
        return;
      }
      expect(isRecord(value)).toBe(true);
      const came = value as Record<string, unknown>;
      if (local) expect(typeof read.active).toBe('boolean');
      const latest = Date.now() + 3_600_000;
      let dropped = soundEntry(came, read as Record<string, unknown>, 'set_at_ms', latest);
      expect(read.active).toBe(came.active);
      const per = (read as { per_exchange?: Record<string, unknown> }).per_exchange;
      if (per !== undefined) {
        for (const [key, entry] of Object.entries(per)) {
          const sent = (came.per_exchange as Record<string, unknown>)[key];
          if (entry === null) expect(sent).toBeNull();
          else {
            dropped = soundEntry(sent as Record<string, unknown>, entry as Record<string, unknown>, 'set_at_ms', latest) || dropped;
            expect((entry as { active?: unknown }).active).toBe((sent as { active?: unknown }).active);
          }
        }
      }
      if (dropped) expect(reported()).toBe(true);
    }));
  });

  it('God State: on only until an end within two hours, texts as sent; the rest refused and reported', () => {
    fc.assert(fc.property(godRecord, fc.boolean(), (value, local) => {
      fresh();
      const read = local ? cloud.readLocalGodMode(value) : cloud.readGodModeRecord(value);
      if (read === null) {
        expect(reported()).toBe(true);
        return;
      }
      const came = value as Record<string, unknown>;
      if (local) expect(typeof read.active).toBe('boolean');
      const dropped = soundEntry(came, read as Record<string, unknown>, 'expires_at_ms', Date.now() + 2 * 3_600_000);
      if (read.active && typeof read.expires_at_ms === 'number') expect(read.expires_at_ms).toBeGreaterThan(Date.now());
      if (dropped) expect(reported()).toBe(true);
    }));
  });
});
