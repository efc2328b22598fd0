// The model at start-up: config.toml's model wins; without one, the shell takes the picker's, so
// the picker and the agent server name the same model from the first sign-in on.
import { afterEach, describe, expect, it, vi } from 'vitest';
import { DEFAULT_MODEL, useModelStore } from '../src/account/models';
import { restoreTradingConfig } from '../src/shell/root/startup';
import { installFakeShell, type FakeShell } from './support/fakeShell';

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
