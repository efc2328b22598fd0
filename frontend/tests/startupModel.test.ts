// The model at start-up: config.toml's model wins; without one, the shell takes the picker's, so
// the picker and the agent server name the same model from the first sign-in on.
import fc from 'fast-check';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { DEFAULT_MODEL, useModelStore } from '../src/account/models';
import { resetReadReports } from '../src/core/schema';
import { useTradingState } from '../src/core/tradingState';
import { restoreTradingConfig } from '../src/shell/root/startup';
import { installFakeShell, type FakeShell } from './support/fakeShell';

fc.configureGlobal({ seed: Number(process.env.FAST_CHECK_SEED ?? 20261214), numRuns: Number(process.env.FC_RUNS ?? 100) });

let shell: FakeShell | null = null;
afterEach(() => {
  shell?.uninstall();
  shell = null;
});

describe('the model at start-up', () => {
  it.each([
    ['no model in config.toml', null, DEFAULT_MODEL, [DEFAULT_MODEL]],
    ['an empty model', '', DEFAULT_MODEL, [DEFAULT_MODEL]],
    ['a model in config.toml', 'claude-sonnet-5', 'claude-sonnet-5', []],
  ] as const)('%s: the picker shows %s', async (_case, model, shown, told) => {
    useModelStore.setState({ slug: DEFAULT_MODEL, defaultSlug: DEFAULT_MODEL, chatSlug: null });
    const config = { leverage_cap: 1, allow_short: false, paper_mode: true, active_exchange: '', model };
    shell = installFakeShell({ trading_config: () => config, set_model: (args) => (args as { model: string }).model });
    await restoreTradingConfig();
    await vi.waitFor(() => expect(useModelStore.getState().defaultSlug).toBe(shown));
    const sent = () => shell!.calls.filter((c) => c.command === 'set_model').map((c) => (c.args as { model: string }).model);
    if (told.length > 0) await vi.waitFor(() => expect(sent()).toEqual(told));
    else expect(sent()).toEqual([]);
  });
});

describe('a trading configuration the page cannot fully read', () => {
  function deep(depth: number): unknown {
    let value: unknown = 'bottom';
    for (let i = 0; i < depth; i += 1) value = { inner: value };
    return value;
  }

  // name, the shell's answer, the mode and exchange after start-up, the model, reports
  it.each<[string, unknown, boolean, string, string, string[]]>([
    ['no record at all', null, false, 'okx', DEFAULT_MODEL, ['[trading config] skipped 1 unreadable record']],
    ['a list', [{ paper_mode: true }], false, 'okx', DEFAULT_MODEL, ['[trading config] skipped 1 unreadable record']],
    [
      'members of the wrong type are dropped, the readable ones applied',
      { leverage_cap: 'ten', allow_short: 'yes', paper_mode: 'true', active_exchange: 5, active_exchange_account_id: { id: 1 }, model: 'claude-sonnet-5' },
      false, 'okx', 'claude-sonnet-5', [],
    ],
    [
      'extra members and deep nesting change nothing',
      { leverage_cap: 2, allow_short: true, paper_mode: true, active_exchange: 'Binance', model: 'claude-sonnet-5', extra: deep(5000) },
      true, 'binance', 'claude-sonnet-5', [],
    ],
  ])('%s', async (_name, answer, paper, exchange, model, reported) => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    resetReadReports();
    useModelStore.setState({ slug: DEFAULT_MODEL, defaultSlug: DEFAULT_MODEL, chatSlug: null });
    useTradingState.setState({ paperMode: false, activeExchange: 'okx', activeExchangeAccountId: '', leverageCap: 1, allowShort: false });
    shell = installFakeShell({ trading_config: () => answer, set_model: (args) => (args as { model: string }).model });
    await restoreTradingConfig();
    await vi.waitFor(() => expect(useModelStore.getState().defaultSlug).toBe(model));
    const state = useTradingState.getState();
    expect([state.paperMode, state.activeExchange]).toEqual([paper, exchange]);
    expect(typeof state.leverageCap).toBe('number');
    expect(typeof state.allowShort).toBe('boolean');
    expect(warn.mock.calls.map((c) => String(c[0])).filter((t) => t.includes('unreadable'))).toEqual(reported);
    warn.mockRestore();
  });
});

describe('the trading configuration on random JSON', () => {
  it('never throws out of start-up, and leaves the mode a boolean and the exchange a text', async () => {
    const json = fc.jsonValue({ maxDepth: 4 });
    const names = fc.constantFrom('paper_mode', 'active_exchange', 'active_exchange_account_id', 'leverage_cap', 'allow_short', 'allowed_exchanges', 'model', 'toString', '__proto__');
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    shell = installFakeShell({ set_model: (args) => (args as { model: string }).model });
    await fc.assert(fc.asyncProperty(fc.oneof(json, fc.dictionary(names, json)), async (answer) => {
      shell!.handle('trading_config', () => answer);
      await restoreTradingConfig();
      const state = useTradingState.getState();
      expect(typeof state.paperMode).toBe('boolean');
      expect(typeof state.activeExchange).toBe('string');
      expect(typeof state.activeExchangeAccountId).toBe('string');
      expect(typeof state.leverageCap).toBe('number');
    }));
    warn.mockRestore();
  });
});
