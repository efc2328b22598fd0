// The settings modal's tab choice and the General tab's sections, with the real stores; the
// backend is the fake of tests/fakes on the browser path.
import { act, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import type { ExchangeConnection } from '../src/exchanges/connections';
import { startFakeBackend, type FakeBackend } from './support/fakeBackend';
import { installFakeShell } from './support/fakeShell';
import { WAIT } from './support/wait';

let backend: FakeBackend;
let settings: typeof import('../src/shell/settings');
let general: typeof import('../src/shell/settings/GeneralTab');
let countdown: typeof import('../src/shell/settings/countdown');
let exchanges: typeof import('../src/exchanges/connections');
let trading: typeof import('../src/core/tradingState');
let gate: typeof import('../src/agent/approvalGate');

async function scenario(value: unknown): Promise<void> {
  await backend.scenario(value);
}

beforeAll(async () => {
  backend = await startFakeBackend();
  window.__ORBELINE_CONFIG__ = { apiBase: backend.url };
  vi.resetModules();
  settings = await import('../src/shell/settings');
  general = await import('../src/shell/settings/GeneralTab');
  countdown = await import('../src/shell/settings/countdown');
  exchanges = await import('../src/exchanges/connections');
  trading = await import('../src/core/tradingState');
  gate = await import('../src/agent/approvalGate');
});

afterAll(async () => {
  delete window.__ORBELINE_CONFIG__;
  await backend.close();
});

beforeEach(() => {
  exchanges.useExchanges.setState({ connected: [], loaded: true });
  trading.useTradingState.setState({ activeExchange: '', activeExchangeAccountId: '', paperMode: true });
});

const selectedTab = () => screen.getByRole('tab', { selected: true }).getAttribute('data-tab');
const panel = () => screen.getByRole('tabpanel');

describe('choosing a tab', () => {
  it('a tab asked for while the modal is closed is shown at the next opening', () => {
    const view = render(<settings.SettingsModal open={false} onClose={() => undefined} />);
    act(() => settings.switchSettingsTab('memory'));
    view.rerender(<settings.SettingsModal open onClose={() => undefined} />);
    expect(selectedTab()).toBe('memory');
    expect(panel().querySelector('[data-tab-content="memory"]')).not.toBeNull();
  });

  it('two instances keep their own tab across closing and opening', async () => {
    const user = userEvent.setup();
    function Both({ a, b }: { a: boolean; b: boolean }) {
      return (
        <>
          <div data-testid="a"><settings.SettingsModal open={a} onClose={() => undefined} /></div>
          <div data-testid="b"><settings.SettingsModal open={b} onClose={() => undefined} /></div>
        </>
      );
    }
    const view = render(<Both a b={false} />);
    await user.click(screen.getByRole('tab', { name: 'God State' }));
    view.rerender(<Both a={false} b={false} />);
    view.rerender(<Both a={false} b />);
    expect(selectedTab()).toBe('general');
    view.rerender(<Both a b={false} />);
    expect(selectedTab()).toBe('god');
  });

  it.each([
    ['an unknown id leaves the content empty', 'nonsense', 'nonsense', true],
    ['an empty detail changes nothing', '', 'general', false],
  ])('%s', (_case, detail, tab, empty) => {
    render(<settings.SettingsModal open onClose={() => undefined} />);
    act(() => settings.switchSettingsTab(detail));
    expect(screen.getByRole('dialog').querySelector('[data-settings-tab]')?.getAttribute('data-settings-tab')).toBe(tab);
    expect(panel().childElementCount === 0).toBe(empty);
  });
});

describe('the About tab', () => {
  it('names the version the program runs as and the build', async () => {
    const { BUILD_REVISION } = await import('../src/core/buildInfo');
    render(<settings.SettingsModal open onClose={() => undefined} />);
    act(() => settings.switchSettingsTab('about'));
    expect(screen.getByTestId('about-version')).toHaveTextContent(/^Version \d+\.\d+\.\d+ \(build [0-9a-f]{7}\)$/);
    // In the desktop program the shell's version wins: it is the one running after an update.
    const shell = installFakeShell({ 'plugin:app|version': () => '9.9.9' });
    render(<settings.SettingsModal open onClose={() => undefined} />);
    act(() => settings.switchSettingsTab('about'));
    await waitFor(() => expect(screen.getAllByTestId('about-version')[1]).toHaveTextContent(`Version 9.9.9 (build ${BUILD_REVISION.slice(0, 7)})`), WAIT);
    shell.uninstall();
  });
});

describe('connected accounts of the General tab', () => {
  const ACCOUNTS: ExchangeConnection[] = [
    { exchange: 'binance', testnet: true, accountId: 'acc1' } as ExchangeConnection,
    { exchange: 'binanceusdm', testnet: true, accountId: 'acc1' } as ExchangeConnection,
    { exchange: 'binancecoinm', testnet: false } as ExchangeConnection,
    { exchange: 'okx', testnet: false, accountName: 'Swing book' } as ExchangeConnection,
  ];

  it('lists every account but the futures sub-accounts, with titles, badges and the active mark', () => {
    exchanges.useExchanges.setState({ connected: ACCOUNTS });
    trading.useTradingState.setState({ activeExchange: 'okx', activeExchangeAccountId: '', paperMode: false });
    render(<general.ConnectedAccountsSection onManage={() => undefined} />);
    const rows = document.querySelectorAll('[data-account-row]');
    expect([...rows].map((r) => r.textContent)).toEqual([
      'BinancePAPERBinance',
      'Swing bookLIVEOKXActive',
    ]);
    expect(rows[1]?.hasAttribute('data-active')).toBe(true);
  });

  it('says so when nothing is connected', () => {
    render(<general.ConnectedAccountsSection onManage={() => undefined} />);
    expect(screen.getByText('No accounts connected yet.')).toBeInTheDocument();
  });
});

describe('the holiday-look row', () => {
  afterEach(() => {
    vi.useRealTimers();
  });

  it.each([
    ['in season', '2026-12-20T12:00:00Z', true],
    ['on 6 January', '2027-01-06T10:00:00Z', true],
    ['in July', '2026-07-01T12:00:00Z', false],
  ])('%s: shown %s', (_case, when, shown) => {
    vi.useFakeTimers({ toFake: ['Date'] });
    vi.setSystemTime(new Date(when));
    render(<general.GeneralTab onManageExchanges={() => undefined} />);
    expect(screen.queryByRole('switch', { name: 'Turn the holiday look on or off' }) !== null).toBe(shown);
  });
});

describe('the auto-approve countdown', () => {
  it.each<[number | null, number]>([
    [100, 60], [2.4, 3], [2.6, 3], [59.5, 60], [null, 10], [Number.NaN, 10], [0, 3], [30, 30],
  ])('%s is committed as %s', (value, committed) => {
    expect(countdown.commitCountdown(value)).toBe(committed);
  });

  it.each<[string, string, number, number | null]>([
    ['100 is cut to 60', '100', 10, 60],
    ['2.4 is raised to 3', '2.4', 10, 3],
    ['an empty field gives 3', '', 10, 3],
    ['the configured value sends nothing', '15', 15, null],
  ])('%s', async (_case, typed, configured, sent) => {
    const setConfig = vi.fn((patch: Partial<import('../src/agent/approvalGate').ApprovalConfig>) => {
      gate.useApprovalGate.setState((s) => ({ config: { ...s.config, ...patch } }));
    });
    gate.useApprovalGate.setState({ config: { ...gate.DEFAULT_APPROVAL_CONFIG, auto_approve: true, auto_approve_countdown_s: configured }, setConfig });
    render(<general.OrderApprovalSection />);
    const field = within(document.querySelector('[data-countdown]') as HTMLElement).getByRole('textbox');
    fireEvent.focus(field);
    fireEvent.change(field, { target: { value: typed } });
    fireEvent.blur(field);
    if (sent === null) expect(setConfig).not.toHaveBeenCalled();
    else expect(setConfig).toHaveBeenCalledExactlyOnceWith({ auto_approve_countdown_s: sent });
    await waitFor(() => expect(field).toHaveValue(String(sent ?? configured)), WAIT);
  });

  it('follows a countdown changed elsewhere, and the switch turns auto-approve off', async () => {
    const user = userEvent.setup();
    const setConfig = vi.fn();
    gate.useApprovalGate.setState({ config: { ...gate.DEFAULT_APPROVAL_CONFIG, auto_approve: true, auto_approve_countdown_s: 10 }, setConfig });
    render(<general.OrderApprovalSection />);
    act(() => gate.useApprovalGate.setState({ config: { ...gate.DEFAULT_APPROVAL_CONFIG, auto_approve: true, auto_approve_countdown_s: 25 } }));
    expect(screen.getByRole('textbox')).toHaveValue('25');
    expect(screen.getByText('Card auto-approves after 25s countdown')).toBeInTheDocument();
    await user.click(screen.getByRole('switch', { name: 'Auto-approve' }));
    expect(setConfig).toHaveBeenCalledWith({ auto_approve: false });
  });
});

describe('the Order Approval section on settings that cannot be read', () => {
  // The defaults shown then are not the user's: the section says so and takes no change that could
  // not be saved, until a read succeeds.
  it.each<[string, unknown]>([
    ['an answer that is a list', [{ config: { auto_approve: true } }]],
    ['settings as a list', { config: [{ auto_approve: true }] }],
    ['settings as text', { config: 'auto' }],
  ])('%s: said so, the switch takes no change, nothing sent; a read later shows the stored ones', async (_case, body) => {
    const { resetReadReports } = await import('../src/core/schema');
    resetReadReports();
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    await scenario({ routes: [{ path: '/state/approval-config', body }] });
    gate.useApprovalGate.setState({ config: { ...gate.DEFAULT_APPROVAL_CONFIG }, loaded: false, unread: false });
    render(<general.OrderApprovalSection />);
    await act(() => gate.useApprovalGate.getState().loadConfig());
    expect(screen.getByText(/Your approval settings could not be read/)).toBeInTheDocument();
    expect(screen.getByRole('switch', { name: 'Auto-approve' })).toBeDisabled();
    await scenario({ settings: { approvalConfig: { auto_approve: true, auto_approve_countdown_s: 5 } } });
    await userEvent.setup().click(screen.getByRole('button', { name: 'Retry' }));
    expect(await screen.findByText('Card auto-approves after 5s countdown', {}, WAIT)).toBeInTheDocument();
    expect(screen.queryByText(/Your approval settings could not be read/)).toBeNull();
    expect(screen.getByRole('switch', { name: 'Auto-approve' })).toBeEnabled();
    expect(backend.requests().filter((r) => r.method === 'POST')).toEqual([]);
    expect(warn.mock.calls.map((c) => String(c[0])).filter((t) => t.includes('unreadable'))).toEqual(['[approvalGate settings] skipped 1 unreadable record']);
    warn.mockRestore();
  });
});

describe('the approval gate store', () => {
  it('lays the backend copy over the defaults and saves the whole configuration', async () => {
    await scenario({ settings: { approvalConfig: { auto_approve: true, extra: 'kept' } } });
    vi.resetModules();
    const fresh = await import('../src/agent/approvalGate');
    await fresh.useApprovalGate.getState().loadConfig();
    expect(fresh.useApprovalGate.getState().config).toEqual({ ...fresh.DEFAULT_APPROVAL_CONFIG, auto_approve: true, extra: 'kept' });
    fresh.useApprovalGate.getState().setConfig({ auto_approve_countdown_s: 20 });
    fresh.useApprovalGate.getState().setConfig({ auto_approve_countdown_s: 30 });
    await vi.waitFor(async () => {
      const state = await (await fetch(`${backend.url}/__fake/settings`)).json();
      expect(state.approvalConfig).toEqual({ ...fresh.DEFAULT_APPROVAL_CONFIG, auto_approve: true, auto_approve_countdown_s: 30, extra: 'kept' });
    }, WAIT);
    // The two quick changes went out as one save.
    expect(backend.requests().filter((r) => r.method === 'POST' && r.path === '/state/approval-config')).toHaveLength(1);
  });
});

describe('the approval gate store before it has read the configuration', () => {
  it('saves a change only over the user’s own configuration, and nothing while it cannot be read', async () => {
    const stored = { auto_approve: true, auto_approve_countdown_s: 5 };
    await scenario({ routes: [{ path: '/state/approval-config', responses: [{ status: 500, body: {} }, { status: 200, body: { config: stored } }] }] });
    vi.resetModules();
    const fresh = await import('../src/agent/approvalGate');
    fresh.approvalGateTiming.saveDelayMs = 0;
    const requests = (method: string) => backend.requests().filter((r) => r.method === method && r.path === '/state/approval-config');
    fresh.useApprovalGate.getState().setConfig({ auto_approve_countdown_s: 20 });
    await vi.waitFor(() => expect(requests('GET')).toHaveLength(1), WAIT);
    fresh.useApprovalGate.getState().setConfig({ auto_approve_countdown_s: 25 });
    await vi.waitFor(() => expect(requests('POST')).toHaveLength(1), WAIT);
    expect(requests('POST')[0]?.body).toEqual({ ...fresh.DEFAULT_APPROVAL_CONFIG, auto_approve: true, auto_approve_countdown_s: 25 });
    expect(fresh.useApprovalGate.getState()).toMatchObject({ loaded: true, config: { auto_approve: true, auto_approve_countdown_s: 25 } });
  });
});

describe('voice input', () => {
  const voice = () => settings.useVoiceInput;
  afterEach(() => {
    vi.unstubAllGlobals();
  });

  function stubRecorder(present: boolean) {
    vi.stubGlobal('MediaRecorder', present ? class {} : undefined);
    Object.defineProperty(navigator, 'mediaDevices', { configurable: true, value: present ? { getUserMedia: async () => ({}) } : undefined });
  }

  it.each<[string, boolean, boolean, string | null]>([
    ['absent while the backend offers no speech input', false, true, null],
    ['offered and supported', true, true, 'enabled'],
    ['offered without a media recorder', true, false, 'Unavailable'],
  ])('%s', (_case, offered, recorder, expected) => {
    stubRecorder(recorder);
    voice().setState({ serverEnabled: offered, localEnabled: true, enabled: offered });
    render(<general.VoiceInputSection />);
    const toggle = screen.queryByRole('switch', { name: 'Toggle voice input' });
    if (expected === null) {
      expect(toggle).toBeNull();
      return;
    }
    expect(toggle?.hasAttribute('disabled')).toBe(expected === 'Unavailable');
    expect(screen.queryByText('Unavailable') !== null).toBe(expected === 'Unavailable');
  });

  it.each<[string, unknown, boolean | 'unchanged']>([
    ['voice_transcription is read first', { voice_transcription: { enabled: true }, voice_input: { enabled: false } }, true],
    ['voice_input when there is no transcription entry', { voice_input: { enabled: false } }, false],
    ['a missing entry changes nothing', { other: { enabled: true } }, 'unchanged'],
  ])('the feature answer: %s', async (_case, features, expected) => {
    await scenario({ settings: { features } });
    voice().setState({ serverEnabled: true, localEnabled: true, enabled: true });
    await voice().getState().syncServerStatus();
    const want = expected === 'unchanged' ? true : expected;
    expect(voice().getState()).toMatchObject({ serverEnabled: want, enabled: want });
  });

  it('a failed feature request changes nothing, also on the desktop path', async () => {
    installFakeShell({ api_get: () => { throw 'HTTP 503'; } });
    voice().setState({ serverEnabled: true, localEnabled: false, enabled: false });
    await voice().getState().syncServerStatus();
    expect(voice().getState()).toMatchObject({ serverEnabled: true, enabled: false });
  });

  it('keeps the choices in browser storage as "1" and "0"', () => {
    voice().setState({ serverEnabled: true });
    voice().getState().setEnabled(false);
    expect(localStorage.getItem('orbeline.voice.enabled')).toBe('0');
    expect(voice().getState().enabled).toBe(false);
    voice().getState().setEnabled(true);
    voice().getState().markDisclosed();
    expect([localStorage.getItem('orbeline.voice.enabled'), localStorage.getItem('orbeline.voice.disclosed')]).toEqual(['1', '1']);
    expect(voice().getState()).toMatchObject({ enabled: true, disclosed: true });
  });

  it("keeps each user's choice and consent under that user's own keys, read when the page learns who is signed in", async () => {
    const { useAuthStore } = await import('../src/account/auth');
    const { userHash } = await import('../src/core/backend');
    // (earlier cases load the modules afresh: this one's store is the one beside this auth store)
    const { useVoiceInput } = await import('../src/shell/settings/voiceInput');
    const voice = () => useVoiceInput;
    const session = (email: string) => ({ email, name: email, picture: null, expires_at_unix: 4e9, expires_in_seconds: 1e5 });
    try {
      useAuthStore.setState({ session: session('a@orbeline.test') });
      voice().getState().setEnabled(false);
      voice().getState().markDisclosed();
      expect(localStorage.getItem(`orbeline.voice.enabled.${userHash('a@orbeline.test')}`)).toBe('0');
      useAuthStore.setState({ session: session('b@orbeline.test') });
      expect(voice().getState()).toMatchObject({ localEnabled: true, disclosed: false });
      useAuthStore.setState({ session: session('a@orbeline.test') });
      expect(voice().getState()).toMatchObject({ localEnabled: false, disclosed: true });
    } finally {
      useAuthStore.setState({ session: null });
    }
  });
});
