// The TradingView, reminder and alert-channel panels against the fake backend, on the browser path
// (bearer token) and on the desktop path (the shell's api_* commands).
import { act, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterAll, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { startFakeBackend, type FakeBackend, type FakeRoute } from './support/fakeBackend';
import { installFakeShell } from './support/fakeShell';
import { WAIT } from './support/wait';

let backend: FakeBackend;
let panels: typeof import('../src/shell/settings');
let confirm: typeof import('../src/core/window/confirm');
let api: typeof import('../src/shell/settings/alertApi');

async function scenario(routes: FakeRoute[]): Promise<void> {
  await backend.scenario({ routes });
}
const requests = (method: string, path?: string) => backend.requests().filter((r) => r.method === method && (path === undefined || r.path === path));

beforeAll(async () => {
  backend = await startFakeBackend();
  window.__ORBELINE_CONFIG__ = { apiBase: backend.url };
  vi.resetModules();
  panels = await import('../src/shell/settings');
  confirm = await import('../src/core/window/confirm');
  api = await import('../src/shell/settings/alertApi');
});

afterAll(async () => {
  delete window.__ORBELINE_CONFIG__;
  await backend.close();
});

beforeEach(() => {
  localStorage.setItem('orbeline.auth-token', 'web-token');
  act(() => confirm.useConfirm.getState().close(false));
});

const HOOK = { url: 'https://hooks.example.com/in', secret: 'whsec_123', enabled: true, last_status: '204' };
const SETTINGS = { webhook: HOOK, events: { alerts: true, trades: false, safety: true } };
const getChannels = (body: unknown, status = 200): FakeRoute => ({ method: 'GET', path: '/alerts/channels', status, body });

describe('alert error codes', () => {
  it.each([
    ['webhook url must be https_only', 'https_only'],
    ['HTTP 400: {"error":"private_address: 10.0.0.8"}', 'private_address'],
    ['invalid url', 'invalid'],
    ['rate_limited: invalid retry', 'invalid'],
    ['HTTP 500', 'failed'],
  ])('%s → %s', (text, code) => {
    expect(api.alertErrorCode(text)).toBe(code);
  });
});

describe('alert channels', () => {
  function mount() {
    return render(<><panels.AlertChannelSettings /><confirm.ConfirmDialog /></>);
  }

  it('a failed load says so', async () => {
    await scenario([getChannels({ error: 'down' }, 500)]);
    mount();
    expect(await screen.findByText('Could not load your alert settings. Try again in a moment.')).toBeInTheDocument();
    expect(requests('GET', '/alerts/channels')[0]?.headers?.authorization).toBe('Bearer web-token');
  });

  it('without a webhook shows only the address field and Save', async () => {
    await scenario([getChannels({ events: {} })]);
    mount();
    await screen.findByText('Webhook');
    expect(screen.getByRole('textbox')).toHaveValue('');
    expect(screen.getByRole('button', { name: 'Save' })).toBeDisabled();
    expect(screen.queryByText(/Signing secret/)).toBeNull();
    expect(screen.queryByRole('button', { name: 'Send a test alert' })).toBeNull();
  });

  it.each([
    ['204', null],
    ['500', 'The last delivery failed (500).'],
    ['timeout', 'The last delivery failed (timeout).'],
    [null, null],
  ])('last_status %j shows %j', async (status, line) => {
    await scenario([getChannels({ ...SETTINGS, webhook: { ...HOOK, last_status: status } })]);
    mount();
    await screen.findByText('whsec_123');
    if (line) expect(screen.getByText(line)).toHaveClass('text-neg');
    else expect(screen.queryByText(/The last delivery failed/)).toBeNull();
  });

  it('Save is off for the saved address and saves a new one trimmed', async () => {
    const user = userEvent.setup();
    await scenario([
      getChannels(SETTINGS),
      { method: 'POST', path: '/alerts/channels/webhook', body: { ...SETTINGS, webhook: { ...HOOK, url: 'https://new.example.com/h' } } },
    ]);
    mount();
    const field = await screen.findByRole('textbox');
    expect(field).toHaveValue('https://hooks.example.com/in');
    expect(screen.getByRole('button', { name: 'Save' })).toBeDisabled();
    await user.type(field, '   ');
    expect(screen.getByRole('button', { name: 'Save' })).toBeDisabled();
    await user.clear(field);
    await user.type(field, '  https://new.example.com/h  ');
    await user.click(screen.getByRole('button', { name: 'Save' }));
    expect(await screen.findByText('Webhook saved.')).toHaveClass('text-pos');
    expect(requests('POST', '/alerts/channels/webhook').map((r) => r.body)).toEqual([{ url: 'https://new.example.com/h' }]);
    expect(screen.getByRole('button', { name: 'Save' })).toBeDisabled();
  });

  it.each([
    ['https_only', 'The address must start with https://'],
    ['private_address: 192.168.1.4', 'That address is on a private network. Use a public https address.'],
    ['invalid', 'That is not a valid web address.'],
    ['rate_limited', 'Too many tries in a minute. Try again shortly.'],
    ['boom', 'Something went wrong. Try again in a moment.'],
  ])('a save failing with %j shows %j and keeps the settings', async (error, text) => {
    const user = userEvent.setup();
    await scenario([getChannels(SETTINGS), { method: 'POST', path: '/alerts/channels/webhook', status: 400, body: { error } }]);
    mount();
    const field = await screen.findByRole('textbox');
    await user.clear(field);
    await user.type(field, 'http://10.0.0.1/x');
    await user.click(screen.getByRole('button', { name: 'Save' }));
    expect(await screen.findByText(text)).toHaveClass('text-neg');
    expect(screen.getByText('whsec_123')).toBeInTheDocument();
    expect(field).toHaveValue('http://10.0.0.1/x');
  });

  it('switches post their preference; the test reports full or partial delivery; remove asks and empties the field', async () => {
    const user = userEvent.setup();
    await scenario([
      getChannels(SETTINGS),
      { method: 'POST', path: '/alerts/channels/prefs', body: { ...SETTINGS, events: { ...SETTINGS.events, trades: true } } },
      { method: 'POST', path: '/alerts/channels/test', responses: [{ body: { ...SETTINGS, sent: { webhook: true } } }, { body: { ...SETTINGS, sent: { webhook: false } } }] },
      { method: 'DELETE', path: '/alerts/channels/webhook', status: 204 },
    ]);
    mount();
    await user.click(await screen.findByRole('switch', { name: 'Trades Didizaza Duvizeze makes' }));
    await waitFor(() => expect(screen.getByRole('switch', { name: 'Trades Didizaza Duvizeze makes' })).toHaveAttribute('aria-checked', 'true'));
    await user.click(screen.getByRole('switch', { name: 'Send alerts to the webhook' }));
    await waitFor(() => expect(requests('POST', '/alerts/channels/prefs')).toHaveLength(2));
    expect(requests('POST', '/alerts/channels/prefs').map((r) => r.body)).toEqual([{ events: { trades: true } }, { webhook_enabled: false }]);

    await user.click(screen.getByRole('button', { name: 'Send a test alert' }));
    expect(await screen.findByText('Test alert sent.')).toBeInTheDocument();
    await user.click(screen.getByRole('button', { name: 'Send a test alert' }));
    expect(await screen.findByText('The test did not arrive everywhere. Check the address and try again.')).toBeInTheDocument();

    await scenario([getChannels({ events: SETTINGS.events }), { method: 'DELETE', path: '/alerts/channels/webhook', status: 204 }]);
    await user.click(screen.getByRole('button', { name: 'Remove the webhook?' }));
    const question = await screen.findByRole('dialog', { name: 'Remove the webhook?' });
    await user.click(within(question).getByRole('button', { name: 'Confirm' }));
    await waitFor(() => expect(screen.queryByText('whsec_123')).toBeNull(), WAIT);
    expect(screen.getByRole('textbox')).toHaveValue('');
    expect(requests('DELETE', '/alerts/channels/webhook')).toHaveLength(1);
  });
});

describe('TradingView', () => {
  const EVENTS = [
    { id: 'e1', at: '2026-12-14T09:30:00Z', status: 'awaiting_approval', text: 'BTC crossed 100k', order: { side: 'buy', quantity: 0.1, symbol: 'BTCUSDT', cashMode: 'paper' } },
    { id: 'e2', at: '2026-12-14T09:00:00Z', status: 'failed', text: 'ETH alert' },
    { id: 'e3', at: '2026-12-14T08:00:00Z', status: 'refused', text: 'SOL alert', outcome: 'Daily loss limit reached', order: { side: 'sell', quantity: 3, symbol: 'SOLUSDT', cashMode: 'live' } },
    { id: 'e4', at: '2026-12-14T07:00:00Z', status: 'something', text: '<b>raw</b>' },
  ];

  function mount() {
    return render(<><panels.TradingViewSettings /><confirm.ConfirmDialog /></>);
  }

  it('shows the address, triggers and events with their status texts and colours', async () => {
    await scenario([
      { path: '/tradingview/hook', body: { url: 'https://api.example.com/tv/abc' } },
      { path: '/tradingview/events', body: { events: EVENTS } },
      { path: '/tradingview/triggers', body: { triggers: [{ id: 't1', label: 'Buy 0.1 BTC on my alert' }] } },
    ]);
    mount();
    expect(await screen.findByText('https://api.example.com/tv/abc')).toBeInTheDocument();
    expect(await screen.findByText('Buy 0.1 BTC on my alert')).toBeInTheDocument();
    const card = (id: string) => document.querySelector(`[data-event="${id}"]`) as HTMLElement;
    await waitFor(() => expect(card('e1')).not.toBeNull());
    expect(within(card('e1')).getByText('Waiting for your approval')).toHaveClass('text-accent');
    expect(card('e1')).toHaveTextContent('Buy 0.1 BTCUSDT on paper (demo)');
    expect(within(card('e2')).getByText('Order not placed')).toHaveClass('text-fg-3');
    expect(within(card('e3')).getByText('Order not placed')).toHaveClass('text-neg');
    expect(card('e3')).toHaveTextContent('Sell 3 SOLUSDT on live');
    expect(card('e3')).toHaveTextContent('Daily loss limit reached');
    expect(within(card('e4')).getByText('Received')).toBeInTheDocument();
    expect(card('e4')).toHaveTextContent('<b>raw</b>');
    expect(within(card('e2')).queryByRole('button')).toBeNull();
  });

  it('empty lists and a failed address load', async () => {
    await scenario([
      { path: '/tradingview/hook', status: 500, body: { error: 'down' } },
      { path: '/tradingview/events', body: {} },
      { path: '/tradingview/triggers', status: 500, body: {} },
    ]);
    mount();
    expect(await screen.findByText('Could not load your address. Try again in a moment.')).toBeInTheDocument();
    expect(screen.getByRole('button', { name: 'Copy' })).toBeDisabled();
    expect(screen.getByRole('button', { name: 'Replace address' })).toBeDisabled();
    expect(screen.getByText('No alerts yet.')).toBeInTheDocument();
    expect(screen.getByText('None yet. Alerts are recorded and you are told about them.')).toBeInTheDocument();
  });

  it('approving disables both buttons until the answer, then reloads the events', async () => {
    const user = userEvent.setup();
    await scenario([
      { path: '/tradingview/hook', body: { url: 'https://api.example.com/tv/abc' } },
      { path: '/tradingview/events', responses: [{ body: { events: EVENTS.slice(0, 1) } }, { body: { events: [{ ...EVENTS[0], status: 'placed' }] } }] },
      { path: '/tradingview/triggers', body: { triggers: [] } },
      { method: 'POST', path: '/tradingview/events/e1/approve', held: true, body: { event: { ...EVENTS[0], status: 'placed' } } },
    ]);
    mount();
    await user.click(await screen.findByRole('button', { name: 'Approve' }));
    await waitFor(() => expect(requests('POST', '/tradingview/events/e1/approve')).toHaveLength(1), WAIT);
    expect(screen.getByRole('button', { name: 'Approve' })).toBeDisabled();
    expect(screen.getByRole('button', { name: 'Reject' })).toBeDisabled();
    await fetch(`${backend.url}/__fake/release`, { method: 'POST' });
    expect(await screen.findByText('Order placed')).toHaveClass('text-pos');
    expect(screen.queryByRole('button', { name: 'Approve' })).toBeNull();
  });

  it('replacing asks first and shows the new address; copy shows Copied', async () => {
    const user = userEvent.setup();
    const written: string[] = [];
    Object.defineProperty(navigator, 'clipboard', { configurable: true, value: { writeText: async (t: string) => void written.push(t) } });
    await scenario([
      { path: '/tradingview/hook', body: { url: 'https://api.example.com/tv/abc' } },
      { method: 'POST', path: '/tradingview/hook/rotate', body: { url: 'https://api.example.com/tv/new' } },
    ]);
    mount();
    await screen.findByText('https://api.example.com/tv/abc');
    await user.click(screen.getByRole('button', { name: 'Copy' }));
    expect(await screen.findByRole('button', { name: 'Copied' })).toBeInTheDocument();
    expect(written).toEqual(['https://api.example.com/tv/abc']);
    await user.click(screen.getByRole('button', { name: 'Replace address' }));
    const question = await screen.findByRole('dialog', { name: 'Replace the address?' });
    await user.click(within(question).getByRole('button', { name: 'Cancel' }));
    expect(requests('POST', '/tradingview/hook/rotate')).toHaveLength(0);
    await user.click(screen.getByRole('button', { name: 'Replace address' }));
    await user.click(await screen.findByRole('button', { name: 'Confirm' }));
    expect(await screen.findByText('https://api.example.com/tv/new')).toBeInTheDocument();
  });
});

describe('desktop path', () => {
  it('goes through api_get, api_post and api_delete with ids URL-encoded', async () => {
    const user = userEvent.setup();
    const shell = installFakeShell({
      api_get: ({ path } = {}) => {
        if (path === '/tradingview/hook') return { url: 'https://api.example.com/tv/abc' };
        if (path === '/tradingview/events') return { events: [{ id: 'a/b?c', at: 0, status: 'awaiting_approval', text: 'x' }] };
        if (path === '/tradingview/triggers') return { triggers: [{ id: 't 1/2', label: 'On alert' }] };
        throw 'HTTP 404';
      },
      api_post: () => ({ event: { id: 'a/b?c', status: 'rejected' } }),
      api_delete: () => null,
    });
    render(<panels.TradingViewSettings />);
    await user.click(await screen.findByRole('button', { name: 'Reject' }));
    await user.click(screen.getByRole('button', { name: 'Remove' }));
    await waitFor(() => expect(screen.queryByText('On alert')).toBeNull());
    expect(shell.calls.filter((c) => c.command !== 'api_get').map((c) => [c.command, c.args?.path])).toEqual([
      ['api_post', '/tradingview/events/a%2Fb%3Fc/reject'],
      ['api_delete', '/tradingview/triggers/t%201%2F2'],
    ]);
    expect(shell.calls.find((c) => c.command === 'api_post')?.args?.body).toEqual({});
  });

  it('alert-channel failures keep their code inside the shell error text; remove takes the command result', async () => {
    const user = userEvent.setup();
    installFakeShell({
      api_get: () => SETTINGS,
      api_post: () => {
        throw 'HTTP 422: {"error":"private_address"}';
      },
      api_delete: () => ({ events: SETTINGS.events }),
    });
    render(<><panels.AlertChannelSettings /><confirm.ConfirmDialog /></>);
    const field = await screen.findByRole('textbox');
    await user.clear(field);
    await user.type(field, 'https://10.1.1.1/x');
    await user.click(screen.getByRole('button', { name: 'Save' }));
    expect(await screen.findByText('That address is on a private network. Use a public https address.')).toBeInTheDocument();
    await user.click(screen.getByRole('button', { name: 'Remove the webhook?' }));
    await user.click(await screen.findByRole('button', { name: 'Confirm' }));
    await waitFor(() => expect(screen.queryByText('whsec_123')).toBeNull());
    expect(field).toHaveValue('');
  });
});

describe('reminders', () => {
  it.each([
    ['a missing value counts as on', { preferences: {} }, 200, 'true', null],
    ['off when saved off', { preferences: { morning: false } }, 200, 'false', null],
    ['a failed load', { error: 'down' }, 500, 'true', 'Something went wrong. Try again in a moment.'],
  ])('%s', async (_name, body, status, checked, error) => {
    await scenario([{ path: '/push/preferences', status, body }]);
    render(<panels.ReminderSettings />);
    const sw = screen.getByRole('switch', { name: 'Morning update' });
    expect(sw).toBeDisabled();
    if (error) {
      expect(await screen.findByText(error)).toBeInTheDocument();
      expect(sw).toBeDisabled();
    } else {
      await waitFor(() => expect(sw).toBeEnabled());
    }
    expect(sw).toHaveAttribute('aria-checked', checked);
  });

  it('saves a change, and puts the switch back when the save fails', async () => {
    await scenario([
      { path: '/push/preferences', body: { preferences: { morning: true } } },
      { method: 'POST', path: '/push/preferences', responses: [{ body: { preferences: { morning: false } } }, { status: 500, body: { error: 'x' } }] },
    ]);
    render(<panels.ReminderSettings />);
    const sw = screen.getByRole('switch', { name: 'Morning update' });
    await waitFor(() => expect(sw).toBeEnabled());
    fireEvent.click(sw);
    expect(sw).toHaveAttribute('aria-checked', 'false');
    await waitFor(() => expect(sw).toBeEnabled());
    expect(requests('POST', '/push/preferences').map((r) => r.body)).toEqual([{ morning: false }]);
    fireEvent.click(sw);
    expect(sw).toHaveAttribute('aria-checked', 'true');
    expect(await screen.findByText('Something went wrong. Try again in a moment.')).toBeInTheDocument();
    expect(sw).toHaveAttribute('aria-checked', 'false');
  });
});
