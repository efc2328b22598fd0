// The App root's start-up order for the kill switch: no refresh runs before sign-in tells whose
// stops are kept, so a stop the backend never took is neither missed nor released at start.
import { act, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { userHash } from '../src/core/backend';
import { useI18n } from '../src/core/i18n/store';
import { UNSYNCED_STOPS_KEY, useTradingState } from '../src/core/tradingState';
import { App } from '../src/shell/App';
import { installFakeShell, type FakeShell } from './support/fakeShell';
import { WAIT } from './support/wait';

vi.mock('../src/core/sounds', () => ({ playSound: vi.fn(), installSoundHooks: vi.fn() }));
// The online check asks hosts outside the machine.
vi.mock('../src/shell/gate/online', async (original) => ({
  ...(await original<typeof import('../src/shell/gate/online')>()),
  startOnlineCheck: () => () => undefined,
}));

let shell: FakeShell;
afterEach(() => shell?.uninstall());

const EMAIL = 'ana@example.com';

describe('start-up', () => {
  it('refreshes the kill switch only once the user is known, and keeps that user\'s unsynced stop', async () => {
    localStorage.setItem(`${UNSYNCED_STOPS_KEY}.${userHash(EMAIL)}`, JSON.stringify({
      global: { reason: 'panic', setAt: 1_000, mode: 'cancel', localTook: true }, accounts: {},
    }));
    let answer: (session: unknown) => void = () => undefined;
    const pushed: unknown[] = [];
    shell = installFakeShell({
      auth_session: () => new Promise((resolve) => { answer = resolve; }),
      risk_kill_switch_status: () => ({ active: true, reason: 'panic', set_at_ms: 1_000 }),
      risk_set_kill_switch: (args) => ({ active: Boolean(args?.active), reason: null, set_at_ms: null }),
      api_get: (args) => (args?.path === '/state/kill-switch' ? { kill_switch: { active: false, per_exchange: {} } } : {}),
      api_post: (args) => {
        if (args?.path === '/state/kill-switch') pushed.push(args.body);
        return { ok: true };
      },
    });
    render(<App />);
    await vi.waitFor(() => expect(shell.calls.some((c) => c.command === 'auth_session')).toBe(true), WAIT);
    // The mount's effects have run; none of them asked for the kill switch yet.
    expect(shell.calls.filter((c) => c.command.startsWith('risk_'))).toEqual([]);

    answer({ email: EMAIL, name: 'Ana', picture: null, expires_at_unix: 0, expires_in_seconds: 3600 });
    await vi.waitFor(() => expect(pushed).toContainEqual(expect.objectContaining({ active: true, reason: 'panic' })), WAIT);
    expect(useTradingState.getState()).toMatchObject({ killSwitchOn: true, killSwitchReason: 'panic' });
    expect(shell.calls.filter((c) => c.command === 'risk_set_kill_switch')).toEqual([]);
  });

  it('mounts only the gate layer while nobody is signed in, and the workstation at sign-in', async () => {
    shell = installFakeShell({ auth_session: () => null });
    const { container } = render(<App />);
    useI18n.setState({ chosen: true });
    const signIn = await screen.findByTestId('sign-in-screen', undefined, WAIT);
    expect(container.querySelector('header')).toBeNull();
    expect(container.textContent).not.toMatch(/Refresh/);
    // Seen, so its animations run; under the chooser they are held.
    expect(signIn.closest('[data-covered]')).toBeNull();
    act(() => useI18n.setState({ chosen: false }));
    expect(screen.getByTestId('sign-in-screen').closest('[data-covered]')).not.toBeNull();
    act(() => useI18n.setState({ chosen: true }));

    act(() => shell.emit('auth-changed', { email: EMAIL, name: 'Ana', picture: null, expires_at_unix: 0, expires_in_seconds: 3600 }));
    // The workstation is the root's first child, ahead of the gate and the chooser.
    await vi.waitFor(() => expect(container.firstElementChild?.firstElementChild?.querySelector('header')).not.toBeNull(), WAIT);
    expect(screen.queryByTestId('sign-in-screen')).toBeNull();
    expect(container.querySelector('header')?.closest('[data-covered]')).toBeNull();
  });
});
