// The Agent Rules, Memory, Risk & Safety and God State tabs with the real stores. Rules and
// memories go through a fake shell (the desktop path, where both copies exist); the risk limits
// through the fake backend on the browser path.
import { act, fireEvent, render, renderHook, screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterAll, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import type { MemoryRow } from '../src/core/bridge/types';
import type { ExchangeConnection } from '../src/exchanges/connections';
import { startFakeBackend, type FakeBackend } from './support/fakeBackend';
import { installFakeShell, type FakeShell } from './support/fakeShell';
import { WAIT } from './support/wait';
import { deferred } from './support/deferred';

let backend: FakeBackend;
let rulesEditor: typeof import('../src/shell/settings/rulesEditor');
let options: typeof import('../src/shell/settings/accountOptions');
let memoryList: typeof import('../src/shell/settings/memoryList');
let tabs: {
  AgentRulesTab: typeof import('../src/shell/settings/AgentRulesTab').AgentRulesTab;
  MemoryTab: typeof import('../src/shell/settings/MemoryTab').MemoryTab;
  RiskSafetyTab: typeof import('../src/shell/settings/RiskSafetyTab').RiskSafetyTab;
  GodStateTab: typeof import('../src/shell/settings/GodStateTab').GodStateTab;
};
let exchanges: typeof import('../src/exchanges/connections');
let trading: typeof import('../src/core/tradingState');
let risk: typeof import('../src/agent/riskSettings');
let currencies: typeof import('../src/core/venues/accountCurrency');
let confirm: typeof import('../src/core/window/confirm');

async function scenario(value: unknown): Promise<void> {
  await backend.scenario(value);
}

beforeAll(async () => {
  backend = await startFakeBackend();
  window.__ORBELINE_CONFIG__ = { apiBase: backend.url };
  vi.resetModules();
  rulesEditor = await import('../src/shell/settings/rulesEditor');
  options = await import('../src/shell/settings/accountOptions');
  memoryList = await import('../src/shell/settings/memoryList');
  tabs = {
    AgentRulesTab: (await import('../src/shell/settings/AgentRulesTab')).AgentRulesTab,
    MemoryTab: (await import('../src/shell/settings/MemoryTab')).MemoryTab,
    RiskSafetyTab: (await import('../src/shell/settings/RiskSafetyTab')).RiskSafetyTab,
    GodStateTab: (await import('../src/shell/settings/GodStateTab')).GodStateTab,
  };
  exchanges = await import('../src/exchanges/connections');
  trading = await import('../src/core/tradingState');
  risk = await import('../src/agent/riskSettings');
  currencies = await import('../src/core/venues/accountCurrency');
  confirm = await import('../src/core/window/confirm');
  // A failed cloud request is not tried again here.
  (await import('../src/agent/cloudState')).cloudStateTiming.retryDelaysMs = [];
});

afterAll(async () => {
  delete window.__ORBELINE_CONFIG__;
  await backend.close();
});

beforeEach(() => {
  exchanges.useExchanges.setState({ connected: [], loaded: true });
  trading.useTradingState.setState({ activeExchange: '', activeExchangeAccountId: '', paperMode: true, godMode: { active: false, expires_at_ms: null, reason: '' }, godModeError: null });
  currencies.useAccountCurrencies.setState({ currencies: {} });
  act(() => confirm.useConfirm.getState().close(false));
});

const account = (exchange: string, testnet: boolean, extra: Partial<ExchangeConnection> = {}) => ({ exchange, testnet, ...extra }) as ExchangeConnection;

// ---------------------------------------------------------------------------------------------
// Agent rules

interface RulesShell {
  shell: FakeShell;
  localSaves: Array<{ rules: unknown; scopeKey: unknown }>;
  pushes: unknown[];
}

/** Local and cloud answers per scope; a function is asked on each call. */
function rulesShell(
  local: (scope: string) => unknown,
  cloud: (accountKey: string | null) => unknown,
  { localSaveFails = false, pushFails = false } = {},
): RulesShell {
  const localSaves: RulesShell['localSaves'] = [];
  const pushes: unknown[] = [];
  const shell = installFakeShell({
    get_agent_rules: (args) => local(String(args?.scopeKey)),
    save_agent_rules: (args) => {
      localSaves.push({ rules: args?.rules, scopeKey: args?.scopeKey });
      if (localSaveFails) throw 'database is locked';
      return { scope_key: args?.scopeKey, rules: args?.rules, updated_at_ms: 1 };
    },
    api_get: (args) => {
      const path = String(args?.path);
      const key = new URL(path, 'http://x').searchParams.get('account_key');
      return cloud(key);
    },
    api_post: (args) => {
      pushes.push(args?.body);
      if (pushFails) throw 'HTTP 502';
      return { ok: true };
    },
  });
  return { shell, localSaves, pushes };
}

const cloudRules = (rules: string | null) => ({ agent_rules: rules === null ? null : { rules } });

describe('rules scope keys', () => {
  it.each<[string, boolean, string | null | undefined, string]>([
    ['binance', true, '12345', 'binance:test:12345'],
    ['binance', true, undefined, 'binance:test:default'],
    ['binance', true, '', 'binance:test:default'],
    ['okx', false, 'main', 'okx:live:main'],
    ['mt5', false, null, 'mt5:live:default'],
  ])('%s paper=%s account %j → %s', (exchange, paper, id, key) => {
    expect(options.rulesScopeKey(exchange, paper, id)).toBe(key);
  });

  it.each<[string, boolean, string | null | undefined, string]>([
    ['binance', true, 'acc1', 'binance:demo:acc1'],
    ['kraken', false, undefined, 'kraken:live:'],
  ])('memory key of %s paper=%s account %j → %s', (exchange, paper, id, key) => {
    expect(options.memoryAccountKey(exchange, paper, id)).toBe(key);
  });
});

describe('the rules editor', () => {
  const A = 'binance:test:a';
  const B = 'okx:live:default';

  it('a scope change empties and locks the editor; late answers for the old scope are ignored', async () => {
    const answers: Record<string, { local: ReturnType<typeof deferred<unknown>>; cloud: ReturnType<typeof deferred<unknown>> }> = {
      [A]: { local: deferred(), cloud: deferred() },
      [B]: { local: deferred(), cloud: deferred() },
    };
    const fake = rulesShell((scope) => answers[scope]?.local.promise, (key) => answers[key ?? '']?.cloud.promise);
    const { result, rerender } = renderHook(({ scope }) => rulesEditor.useRulesEditor(scope), { initialProps: { scope: A } });
    expect(result.current).toMatchObject({ text: '', usable: false });

    rerender({ scope: B });
    await act(async () => {
      answers[A]!.local.resolve({ scope_key: A, rules: 'A local', updated_at_ms: 1 });
      answers[A]!.cloud.resolve(cloudRules('A cloud'));
      await answers[A]!.cloud.promise;
    });
    expect(result.current).toMatchObject({ text: '', usable: false });

    // B has rules nowhere: usable and empty, never A's text.
    await act(async () => {
      answers[B]!.local.resolve(null);
      answers[B]!.cloud.resolve(cloudRules(null));
      await answers[B]!.cloud.promise;
    });
    await waitFor(() => expect(result.current).toMatchObject({ text: '', usable: true }), WAIT);
    expect(fake.localSaves).toEqual([]);
  });

  it('a cloud answer after the user began typing keeps the typing and still updates the local copy', async () => {
    const cloud = deferred<unknown>();
    const fake = rulesShell(() => ({ scope_key: A, rules: 'old', updated_at_ms: 1 }), () => cloud.promise);
    const { result } = renderHook(() => rulesEditor.useRulesEditor(A));
    await waitFor(() => expect(result.current).toMatchObject({ text: 'old', usable: true }), WAIT);
    act(() => result.current.edit('my new rule'));
    await act(async () => {
      cloud.resolve(cloudRules('from another device'));
      await cloud.promise;
    });
    await waitFor(() => expect(fake.localSaves).toEqual([{ rules: 'from another device', scopeKey: A }]), WAIT);
    expect(result.current.text).toBe('my new rule');
  });

  it('an untouched editor takes the cloud text', async () => {
    rulesShell(() => null, () => cloudRules('cloud only'));
    const { result } = renderHook(() => rulesEditor.useRulesEditor(A));
    await waitFor(() => expect(result.current).toMatchObject({ text: 'cloud only', usable: true }), WAIT);
  });

  it('cuts input to 8000 characters', () => {
    rulesShell(() => null, () => cloudRules(null));
    const { result } = renderHook(() => rulesEditor.useRulesEditor(A));
    act(() => result.current.edit('x'.repeat(9000)));
    expect(result.current.text).toHaveLength(8000);
  });

  it.each<[string, string, string, string | undefined]>([
    ['an account', B, B, B],
    ['the global rules', 'global', 'global', undefined],
  ])('saves %s trimmed under the same key locally and in the cloud', async (_case, scope, localKey, accountKey) => {
    const fake = rulesShell(() => null, () => cloudRules(''));
    const { result } = renderHook(() => rulesEditor.useRulesEditor(scope));
    await waitFor(() => expect(result.current.usable).toBe(true), WAIT);
    act(() => result.current.edit('  \n Never trade on Fridays.  \n'));
    await act(() => result.current.save());
    expect(fake.localSaves.at(-1)).toEqual({ rules: 'Never trade on Fridays.', scopeKey: localKey });
    expect(fake.pushes).toEqual([{ rules: 'Never trade on Fridays.', account_key: accountKey }]);
    expect(result.current.outcome).toBe('saved');
  });

  it.each<[string, { localSaveFails?: boolean; pushFails?: boolean }, string]>([
    ['both copies written', {}, 'saved'],
    ['the local write failed while the push worked', { localSaveFails: true }, 'failed'],
    ['the push failed', { pushFails: true }, 'failed'],
  ])('%s: %s', async (_case, faults, outcome) => {
    rulesShell(() => null, () => cloudRules(''), faults);
    const { result } = renderHook(() => rulesEditor.useRulesEditor(B));
    await waitFor(() => expect(result.current.usable).toBe(true), WAIT);
    act(() => result.current.edit('rule'));
    await act(() => result.current.save());
    expect(result.current.outcome).toBe(outcome);
  });
});

describe('the Agent Rules tab', () => {
  it('opens on the active account, shows its example and counts the pasted text', async () => {
    const fake = rulesShell(() => null, () => cloudRules(null));
    exchanges.useExchanges.setState({ connected: [account('binance', true, { accountId: 'acc1' }), account('binanceusdm', true, { accountId: 'acc1' })] });
    trading.useTradingState.setState({ activeExchange: 'binance', activeExchangeAccountId: 'acc1', paperMode: true });
    render(<tabs.AgentRulesTab />);
    const editor = screen.getByRole('textbox');
    expect(editor).toBeDisabled();
    expect(editor).toHaveAttribute('placeholder', 'Loading your rules...');
    await waitFor(() => expect(editor).toBeEnabled(), WAIT);
    expect(fake.shell.calls.find((c) => c.command === 'get_agent_rules')?.args).toEqual({ scopeKey: 'binance:test:acc1' });
    expect(editor.getAttribute('placeholder')).toMatch(/^e\.g\. Specific rules for Binance:\n- Never hold perpetual/);
    expect(screen.getByRole('button', { name: 'Save Account Rules' })).toBeEnabled();
    fireEvent.change(editor, { target: { value: 'y'.repeat(9000) } });
    expect(editor).toHaveValue('y'.repeat(8000));
    expect(document.querySelector('[data-rules-counter]')?.textContent).toBe('8000/8000');
    // Every account is a scope here, the futures sub-accounts too.
    await userEvent.setup().click(screen.getByRole('button', { name: /Binance PAPER/ }));
    expect(screen.getAllByRole('option').map((o) => o.textContent?.replace(/PAPER|LIVE|Active/g, ''))).toEqual([
      'Global Rules (All Accounts)', 'Binance', 'Binance USDM',
    ]);
  });
});

// ---------------------------------------------------------------------------------------------
// Memory

const memory = (id: number, content: string, category: string, exchange: string | null, accountId: string | null = null): MemoryRow => ({
  id, content, category, created_at_ms: Date.UTC(2026, 11, id), access_count: 0, exchange, account_id: accountId, cloud_id: `c-${id}`,
});

describe('memory lists', () => {
  const PAPER = { key: 'binance:demo:acc1', label: 'Binance (acc1)', exchange: 'binance', isPaper: true, accountId: 'acc1', isActiveAccount: false };
  const LIVE = { ...PAPER, key: 'binance:live:acc1', isPaper: false };
  const ROWS = [
    memory(1, 'BTC breaks out above the range', 'live:insight', 'binance', 'acc1'),
    memory(2, 'Prefers limit orders', 'preference', 'binance', 'acc1'),
    memory(3, 'Sold btc into strength', 'paper:decision', 'binance', 'acc1'),
    memory(4, 'Other account', 'note', 'okx', 'acc9'),
    memory(5, 'Long BTC on pullbacks', 'Paper:Strategy', 'binance', null),
    memory(6, 'ETH funding flipped', 'decision', 'BINANCE', null),
  ];

  it.each<[string, typeof PAPER, number[], Array<[string, number]>]>([
    ['a paper account hides live: memories', PAPER, [2, 3, 5, 6], [['preference', 1], ['decision', 2], ['strategy', 1]]],
    ['a live account hides paper: memories and shows the insight tag', LIVE, [1, 2, 6], [['insight', 1], ['preference', 1], ['decision', 1]]],
  ])('%s', (_case, option, ids, chips) => {
    const mine = memoryList.accountMemories(ROWS, option);
    expect(mine.map((m) => m.id)).toEqual(ids);
    expect(memoryList.categoryChips(mine).map((c) => [c.category, c.count])).toEqual(chips);
  });

  it.each<[string, string | null, string, number[]]>([
    ['search ignores case', null, 'btc', [1, 3, 5]],
    ['a chip and the search together', 'decision', 'BTC', [3]],
    ['a blank search keeps everything', null, '  ', [1, 2, 3, 4, 5, 6]],
  ])('%s', (_case, category, search, ids) => {
    expect(memoryList.filterMemories(ROWS, category, search).map((m) => m.id)).toEqual(ids);
  });
});

describe('the Memory tab', () => {
  function memoryShell(rows: MemoryRow[], deleteAnswer: () => unknown): FakeShell {
    return installFakeShell({
      list_all_memories: () => rows,
      delete_memory: deleteAnswer,
      api_post: () => ({ ok: true }),
    });
  }

  beforeEach(() => {
    exchanges.useExchanges.setState({ connected: [account('binance', true, { accountId: 'acc1' }), account('okx', false)] });
    trading.useTradingState.setState({ activeExchange: 'binance', activeExchangeAccountId: 'acc1', paperMode: true });
  });

  const ROWS = [
    memory(1, 'BTC support at 90k', 'paper:insight', 'binance', 'acc1'),
    memory(2, 'Sold btc into strength', 'decision', 'binance', 'acc1'),
    memory(3, 'ETH funding flipped', 'decision', 'binance', 'acc1'),
    memory(4, 'Prefers BTC limit entries', 'preference', 'binance', 'acc1'),
    memory(5, 'OKX only', 'note', 'okx', null),
  ];

  it('searches within the account while the All chip keeps counting every memory of it', async () => {
    const shell = memoryShell(ROWS, () => 'c-1');
    render(<tabs.MemoryTab />);
    await screen.findByText('BTC support at 90k', {}, WAIT);
    expect(shell.calls.find((c) => c.command === 'list_all_memories')?.args).toEqual({ category: null, limit: 200, exchange: null, accountId: null });
    await userEvent.setup().type(screen.getByRole('searchbox'), 'btc');
    expect([...document.querySelectorAll('[data-memory-id]')].map((e) => e.getAttribute('data-memory-id'))).toEqual(['1', '2', '4']);
    expect(screen.getByRole('button', { name: 'All (4)' })).toBeInTheDocument();
    expect(screen.getByRole('button', { name: 'decision (2)' })).toBeInTheDocument();
  });

  it.each<[string, () => unknown, boolean]>([
    ['a deleted memory leaves the list', () => 'c-2', false],
    ['a memory that could not be deleted stays, with a notice', () => { throw 'no such memory'; }, true],
  ])('%s', async (_case, answer, stays) => {
    const shell = memoryShell(ROWS, answer);
    render(<><tabs.MemoryTab /><confirm.ConfirmDialog /></>);
    const entry = (await screen.findByText('Sold btc into strength', {}, WAIT)).closest('li') as HTMLElement;
    const user = userEvent.setup();
    await user.click(within(entry).getByRole('button', { name: 'Delete memory' }));
    await user.click(within(screen.getByRole('dialog', { name: 'Delete memory?' })).getByRole('button', { name: 'Delete' }));
    await waitFor(() => expect(shell.calls.some((c) => c.command === 'delete_memory')).toBe(true), WAIT);
    if (stays) {
      await within(entry).findByRole('alert', {}, WAIT);
      expect(screen.getByText('Sold btc into strength')).toBeInTheDocument();
    } else {
      await waitFor(() => expect(screen.queryByText('Sold btc into strength')).toBeNull(), WAIT);
    }
    expect(shell.calls.find((c) => c.command === 'delete_memory')?.args).toEqual({ memoryId: 2 });
  });

  it('declining the question deletes nothing', async () => {
    const shell = memoryShell(ROWS, () => 'c-2');
    render(<><tabs.MemoryTab /><confirm.ConfirmDialog /></>);
    const entry = (await screen.findByText('Sold btc into strength', {}, WAIT)).closest('li') as HTMLElement;
    const user = userEvent.setup();
    await user.click(within(entry).getByRole('button', { name: 'Delete memory' }));
    await user.click(within(screen.getByRole('dialog', { name: 'Delete memory?' })).getByRole('button', { name: 'Cancel' }));
    expect(shell.calls.some((c) => c.command === 'delete_memory')).toBe(false);
    expect(screen.getByText('Sold btc into strength')).toBeInTheDocument();
  });
});

// ---------------------------------------------------------------------------------------------
// Risk & Safety

describe('the Risk & Safety tab', () => {
  const fieldOf = (name: string) => within(document.querySelector(`[data-field="${name}"]`) as HTMLElement);
  const values = () => ['daily_loss_usd', 'max_single_trade_usd', 'max_exposure_usd'].map((f) => (fieldOf(f).getByRole('textbox') as HTMLInputElement).value);
  const symbols = () => ['daily_loss_usd', 'max_single_trade_usd', 'max_exposure_usd'].map((f) => document.querySelector(`[data-field="${f}"] span`)?.textContent);
  const riskPosts = () => backend.requests().filter((r) => r.method === 'POST' && r.path === '/state/risk-settings');

  async function mount(account: unknown, riskSettings: unknown = null, riskDefaults: unknown = {}) {
    await scenario({ account: { riskSettings, riskDefaults } });
    risk.useRiskSettings.setState({ settings: { exchange_rules: {}, configured: false }, loaded: false });
    exchanges.useExchanges.setState({ connected: [account as ExchangeConnection] });
    render(<tabs.RiskSafetyTab />);
    await waitFor(() => expect(document.querySelector('[data-field="daily_loss_usd"]')).not.toBeNull(), WAIT);
  }

  it.each<[string, ExchangeConnection, string | null, string[], string]>([
    ['a live account without stored rules', account('kraken', false), 'EUR', ['200', '100', '1000'], '€'],
    ['a paper account without stored rules', account('binance', true), null, ['500', '250', '2500'], '$'],
  ])('%s shows the mode defaults in the account currency', async (_case, acct, currency, shown, symbol) => {
    if (currency) currencies.recordAccountCurrency(acct.exchange, Boolean(acct.testnet), null, currency);
    await mount(acct);
    expect(values()).toEqual(shown);
    expect(symbols()).toEqual([symbol, symbol, symbol]);
  });

  it('refuses a cleared field with the minimum of 1 in the rule currency and sends nothing', async () => {
    currencies.recordAccountCurrency('kraken', false, null, 'EUR');
    await mount(account('kraken', false));
    fireEvent.change(fieldOf('daily_loss_usd').getByRole('textbox'), { target: { value: '' } });
    await userEvent.setup().click(screen.getByRole('button', { name: 'Save settings' }));
    expect(screen.getByRole('alert')).toHaveTextContent('Each limit must be a number of at least €1.');
    expect(riskPosts()).toEqual([]);
  });

  const EUR_RULE = { daily_loss_usd: 200, max_single_trade_usd: 60, max_exposure_usd: 1000, currency: 'EUR' };

  it.each<[string, Record<string, unknown>, string, string, boolean]>([
    ['lowering a limit below the account minimum is refused', EUR_RULE, 'max_single_trade_usd', '40', false],
    ['a stored value below the minimum may stay while another field changes', { ...EUR_RULE, max_single_trade_usd: 40 }, 'daily_loss_usd', '300', true],
  ])('%s', async (_case, stored, field, typed, accepted) => {
    await mount(account('kraken', false), { exchange_rules: { 'kraken:live': stored }, configured: true }, {
      'kraken:live': { limits: null, enforced: null, currency: 'EUR', minimum: 50 },
    });
    await waitFor(() => expect(values()[1]).toBe(String(stored.max_single_trade_usd)), WAIT);
    fireEvent.change(fieldOf(field).getByRole('textbox'), { target: { value: typed } });
    // The limit info arrives on its own; the minimum check needs it.
    await waitFor(() => expect(backend.requests().some((r) => r.path === '/state/risk-defaults')).toBe(true), WAIT);
    const user = userEvent.setup();
    await user.click(screen.getByRole('button', { name: 'Save settings' }));
    if (accepted) {
      await screen.findByText('Settings saved.', {}, WAIT);
      expect(riskPosts()).toHaveLength(1);
    } else {
      expect(screen.getByRole('alert')).toHaveTextContent('at least €50.');
      expect(riskPosts()).toEqual([]);
    }
  });

  it('shows the dollar value of a EUR limit and warns only on the fields that can block the smallest order', async () => {
    await mount(account('kraken', false), { exchange_rules: { 'kraken:live': { daily_loss_usd: 3, max_single_trade_usd: 4, max_exposure_usd: 200, currency: 'EUR' } }, configured: true }, {
      'kraken:live': { limits: null, enforced: null, currency: 'EUR', minimum: 1, usdPerUnit: 1.08, smallestOrder: 5 },
    });
    await waitFor(() => expect(fieldOf('max_exposure_usd').queryByText('about $216')).not.toBeNull(), WAIT);
    expect(fieldOf('max_single_trade_usd').getByRole('status')).toHaveTextContent('Below the smallest order this account can place (€5)');
    expect(fieldOf('daily_loss_usd').queryByRole('status')).toBeNull();
    expect(fieldOf('max_exposure_usd').queryByRole('status')).toBeNull();
    expect(fieldOf('daily_loss_usd').getByText('about $3.24')).toBeInTheDocument();
  });

  // Stored limits that cannot be read are not shown as if they were the account's: the tab says so
  // and saves nothing, since a save of one field would send defaults for the other two.
  it.each<[string, unknown]>([
    ['an answer that is a list', [{ settings: { exchange_rules: {} } }]],
    ['settings as text', { settings: 'kraken:live' }],
    ['rules as a list', { settings: { exchange_rules: [{ daily_loss_usd: 30 }], configured: true } }],
  ])('stored limits that cannot be read (%s): said so, nothing sent, reported once', async (_case, body) => {
    const { resetReadReports } = await import('../src/core/schema');
    resetReadReports();
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    await scenario({ routes: [{ path: '/state/risk-settings', body }] });
    risk.useRiskSettings.setState({ settings: { exchange_rules: {}, configured: false }, loaded: false, read: false });
    exchanges.useExchanges.setState({ connected: [account('kraken', false)] });
    render(<tabs.RiskSafetyTab />);
    const note = await screen.findByText(/Your saved limits could not be read/, {}, WAIT);
    expect(note).toBeInTheDocument();
    expect(screen.queryByText(/failed to render/)).toBeNull();
    fireEvent.change(fieldOf('daily_loss_usd').getByRole('textbox'), { target: { value: '40' } });
    expect(screen.getByRole('button', { name: 'Save settings' })).toBeDisabled();
    // Trying again with the settings readable now lifts the note and lets a save through.
    await scenario({ account: { riskSettings: { exchange_rules: { 'kraken:live': { daily_loss_usd: 30, max_single_trade_usd: 20, max_exposure_usd: 300 } } } } });
    await userEvent.setup().click(screen.getByRole('button', { name: 'Retry' }));
    await waitFor(() => expect(screen.queryByText(/Your saved limits could not be read/)).toBeNull(), WAIT);
    // What was typed over limits not read is gone: the stored ones are shown.
    await waitFor(() => expect(values()).toEqual(['30', '20', '300']), WAIT);
    expect(screen.getByRole('button', { name: 'Save settings' })).toBeEnabled();
    expect(riskPosts()).toEqual([]);
    expect(warn.mock.calls.map((c) => String(c[0])).filter((t) => t.includes('unreadable'))).toHaveLength(1);
    warn.mockRestore();
  });

  it('opens on the active account and moves to the first remaining one after it is disconnected', async () => {
    const okx = account('okx', false, { accountId: 'main' });
    const bybit = account('bybit', true);
    // A second live OKX account: the ids tell the two apart.
    const okxSub = account('okx', false, { accountId: 'sub' });
    await scenario({ account: {} });
    risk.useRiskSettings.setState({ settings: { exchange_rules: {}, configured: false }, loaded: true });
    exchanges.useExchanges.setState({ connected: [bybit, okx, okxSub] });
    trading.useTradingState.setState({ activeExchange: 'okx', activeExchangeAccountId: 'main', paperMode: false });
    render(<tabs.RiskSafetyTab />);
    const card = () => document.querySelector('[data-tab-content="risk"] .rounded-xl')?.textContent ?? '';
    expect(card()).toContain('OKX (main)');
    act(() => exchanges.useExchanges.setState({ connected: [bybit] }));
    await waitFor(() => expect(card()).toContain('Bybit'), WAIT);
    expect(values()).toEqual(['500', '250', '2500']);
  });
});

// ---------------------------------------------------------------------------------------------
// God State

describe('the God State tab', () => {
  it('without accounts the durations and Activate are disabled', () => {
    render(<tabs.GodStateTab />);
    expect(screen.getByText('Connect an exchange account')).toBeInTheDocument();
    for (const name of ['15m', '30m', '60m', 'Activate for 30 min']) expect(screen.getByRole('button', { name })).toBeDisabled();
  });

  it('activates for the chosen 15 minutes after a dangerous confirmation', async () => {
    const activateGodMode = vi.fn(async () => true);
    trading.useTradingState.setState({ activateGodMode });
    exchanges.useExchanges.setState({ connected: [account('binance', true)] });
    render(<><tabs.GodStateTab /><confirm.ConfirmDialog /></>);
    const user = userEvent.setup();
    await user.click(screen.getByRole('button', { name: '15m' }));
    await user.click(screen.getByRole('button', { name: 'Activate for 15 min' }));
    const question = screen.getByRole('dialog', { name: 'Activate God State?' });
    expect(question).toHaveTextContent('bypassed for 15 minutes');
    expect(confirm.useConfirm.getState().danger).toBe(true);
    await user.click(within(question).getByRole('button', { name: 'Activate (15m)' }));
    await waitFor(() => expect(activateGodMode).toHaveBeenCalledExactlyOnceWith(15), WAIT);
  });

  it('while active it offers early deactivation behind a confirmation', async () => {
    const deactivateGodMode = vi.fn(async () => true);
    trading.useTradingState.setState({ deactivateGodMode, godMode: { active: true, expires_at_ms: Date.UTC(2026, 11, 14, 18, 30), reason: 'x' }, godModeError: 'The backend did not answer.' });
    exchanges.useExchanges.setState({ connected: [account('binance', true)] });
    render(<><tabs.GodStateTab /><confirm.ConfirmDialog /></>);
    expect(document.querySelector('[data-god-status="active"]')?.textContent).toMatch(/^active · expires /);
    expect(screen.getByRole('alert')).toHaveTextContent('The backend did not answer.');
    const user = userEvent.setup();
    await user.click(screen.getByRole('button', { name: 'Deactivate now' }));
    await user.click(within(screen.getByRole('dialog', { name: 'Deactivate God State?' })).getByRole('button', { name: 'Deactivate Now' }));
    await waitFor(() => expect(deactivateGodMode).toHaveBeenCalledOnce(), WAIT);
  });
});
