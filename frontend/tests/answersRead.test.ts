// Answers of the shell and the backend that were cast or read by hand, now read through their
// schemas: what a reader refuses is reported and changes nothing.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { parseBacktestResult } from '../src/agent/toolResults';
import { backtestMarksOf } from '../src/charts/replay/store';
import { godModeStatus, activateGodMode } from '../src/core/bridge/risk';
import { getCloudMt5Status, provisionCloudMt5, stopCloudMt5 } from '../src/core/bridge/mt5';
import { getLocalAgentRules, listAllLocalAgentRules, saveLocalAgentRules } from '../src/core/bridge/agent';
import { resetReadReports } from '../src/core/schema';
import { useExchangeCatalog } from '../src/exchanges/catalog';
import { brokerStillConnecting } from '../src/shell/dashboard/reentry';
import { useVoiceInput } from '../src/shell/settings/voiceInput';
import { installFakeShell } from './support/fakeShell';

let warn: ReturnType<typeof vi.spyOn>;
const notes = (): string[] => warn.mock.calls.map((c: unknown[]) => String(c[0]));

beforeEach(() => {
  resetReadReports();
  warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined);
});
afterEach(() => vi.restoreAllMocks());

describe("the shell's answers", () => {
  it('God State without its flag is no answer', async () => {
    installFakeShell({ risk_god_mode_status: () => ({ active: 'true', expires_at_ms: Date.now() + 60_000 }), risk_activate_god_mode: () => ({}) });
    await expect(godModeStatus()).rejects.toThrow('god_state_unreadable');
    await expect(activateGodMode(10)).rejects.toThrow('god_state_unreadable');
    expect(notes()).toContain('[local God State] skipped 1 unreadable record');
  });

  it('a cloud MetaTrader reply whose flag is no boolean is a failure, and a status of the wrong shape is none', async () => {
    installFakeShell({
      api_post: () => ({ ok: 'yes', error: 7 }),
      api_get: () => ({ ok: true, active: 'yes', workers: 5 }),
    });
    expect(await provisionCloudMt5('exness', '1', 'p', 's', 'demo')).toEqual({ ok: false, error: 'unreadable_reply' });
    expect(await stopCloudMt5('exness', 'demo')).toEqual({ ok: false, error: 'unreadable_reply' });
    expect(await getCloudMt5Status()).toEqual({ ok: true, active: false, workers: [] });
    expect(notes()).toContain('[cloud MetaTrader reply] skipped 1 unreadable record');
  });

  it('agent rules of the wrong shape are none', async () => {
    const good = { scope_key: 'okx', rules: 'no leverage', updated_at_ms: 5 };
    installFakeShell({
      get_agent_rules: () => ({ scope_key: 1, rules: ['x'] }),
      save_agent_rules: () => 'saved',
      list_all_agent_rules: () => [good, { scope_key: 'kraken', rules: 5 }],
    });
    expect(await getLocalAgentRules('okx')).toBeNull();
    expect(await saveLocalAgentRules('x', 'okx')).toBeNull();
    expect(await listAllLocalAgentRules()).toEqual([good]);
    expect(notes().filter((n) => n.startsWith('[agent rules]')).length).toBeGreaterThan(0);
  });
});

describe("the backend's flags", () => {
  it.each<[string, unknown, boolean]>([
    ['"false" as text', 'false', false],
    ['1', 1, false],
    ['true', true, true],
  ])('the dictation flag %s', async (_name, enabled, on) => {
    installFakeShell({ api_get: () => ({ ok: true, features: { voice_input: { enabled } } }) });
    useVoiceInput.setState({ serverEnabled: false, enabled: false, localEnabled: true });
    await useVoiceInput.getState().syncServerStatus();
    expect(useVoiceInput.getState().serverEnabled).toBe(on);
    expect(notes().includes('[dictation flag] skipped 1 unreadable record')).toBe(typeof enabled !== 'boolean');
  });

  it.each<[string, unknown, boolean]>([
    ['"false" as text keeps what was known', 'false', false],
    ['absent is off', undefined, false],
    ['true', true, true],
  ])('the cTrader sign-in flag %s', async (_name, flag, on) => {
    vi.stubGlobal('fetch', async () => new Response(JSON.stringify({ ok: true, version: 1, exchanges: [], ctrader_oauth: flag }), { status: 200 }));
    useExchangeCatalog.setState({ ctraderSignIn: false, loadedAt: null });
    await useExchangeCatalog.getState().load();
    expect(useExchangeCatalog.getState().ctraderSignIn).toBe(on);
    vi.unstubAllGlobals();
  });
});

describe('figures in answers', () => {
  it("a backtest trade whose result is no number is left out and reported, not read as 1 or 5", () => {
    const trade = (pnl_pct: unknown) => ({ side: 'long', entry_time: '2026-01-01', exit_time: '2026-01-02', pnl_pct });
    const result = parseBacktestResult({ name: 'x', trades: [trade(true), trade([5]), trade('2.5'), trade(-1)] })!;
    expect(result.tradeRows.map((r) => (r as { pnl_pct: unknown }).pnl_pct)).toEqual([2.5, -1]);
    expect(backtestMarksOf(result)?.trades.map((t) => t.pnl_pct)).toEqual([2.5, -1]);
    expect(notes()).toContain('[backtest trades] skipped 2 unreadable records');
  });

  it.each<[string, unknown, boolean]>([
    ['no total', undefined, true],
    ['a total of 0', 0, true],
    ['a total that is no number', 'n/a', false],
    ['a total of [0]', [0], false],
    ['a total above 0', 5, false],
  ])('a broker reconnecting with %s is still connecting only when the total reads as none', (_name, total, connecting) => {
    const account = { reconnecting: true, ...(total === undefined ? {} : { total_usd: total }) };
    expect(brokerStillConnecting({ margin: true, reentry: false, accountError: null, positionsError: null, account })).toBe(connecting);
  });
});
