import { act, render, screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { HEADER_LEVELS, useHeaderLevel } from '../src/core/headerLevel';
import { playSound } from '../src/core/sounds';
import { App } from '../src/shell/App';
import { UpdateButton } from '../src/shell/update';
import {
  checkForUpdate,
  installUpdate,
  resetUpdaterForTests,
  restartApp,
  startUpdateTimer,
  useUpdater,
  type UpdateState,
} from '../src/shell/update/updater';
import { WAIT } from './support/wait';
import { installFakeShell, type CommandHandler, type FakeShell } from './support/fakeShell';
import { deferred } from './support/deferred';

vi.mock('../src/core/sounds', () => ({ playSound: vi.fn() }));
// The online check asks hosts outside the machine.
vi.mock('../src/shell/gate/online', async (original) => ({
  ...(await original<typeof import('../src/shell/gate/online')>()),
  startOnlineCheck: () => () => undefined,
}));

const CHECK = 'plugin:updater|check';
const INSTALL = 'plugin:updater|download_and_install';
const RESTART = 'plugin:process|restart';
const CLOSE = 'plugin:resources|close';

let nextRid = 1;
function release(version = '2.3.69', body: string | null = 'Faster charts.') {
  return { rid: nextRid++, currentVersion: '2.3.68', version, date: '2026-12-01T10:00:00Z', body, rawJson: { version } };
}

let shell: FakeShell;
const calls = (command: string) => shell.calls.filter((c) => c.command === command);
const snapshot = () => {
  const { state, version, releaseNotes, error } = useUpdater.getState();
  return { state, version, releaseNotes, error };
};

function desktop(handlers: Record<string, CommandHandler> = {}) {
  shell = installFakeShell({ [CLOSE]: () => null, [RESTART]: () => null, [INSTALL]: () => null, ...handlers });
  return shell;
}

beforeEach(() => {
  resetUpdaterForTests();
  useHeaderLevel.getState().setLevel(0);
  vi.mocked(playSound).mockClear();
});
afterEach(() => {
  vi.useRealTimers();
});

describe('checkForUpdate', () => {
  it.each([
    ['a release with notes', () => release('2.3.69', 'Faster charts.\nFewer clicks.'),
      { state: 'available', version: '2.3.69', releaseNotes: 'Faster charts.\nFewer clicks.', error: null }, 1],
    ['a release without notes', () => release('2.3.69', null),
      { state: 'available', version: '2.3.69', releaseNotes: '', error: null }, 1],
    ['no newer release', () => null,
      { state: 'idle', version: null, releaseNotes: null, error: null }, 0],
    ['a failure with a message', () => { throw 'update check failed: 404 Not Found'; },
      { state: 'error', version: null, releaseNotes: null, error: 'update check failed: 404 Not Found' }, 0],
    ['a failure without a message', () => { throw ''; },
      { state: 'error', version: null, releaseNotes: null, error: 'Update check failed' }, 0],
    ['an answer that is no update handle', () => ({ version: 7 }),
      { state: 'error', version: null, releaseNotes: null, error: 'Update check failed' }, 0],
  ])('%s', async (_label, answer, expected, notifies) => {
    const gate = deferred();
    desktop({ [CHECK]: async () => { await gate.promise; return answer(); } });
    const done = checkForUpdate();
    expect(useUpdater.getState().state).toBe('checking');
    gate.resolve(null);
    await done;
    expect(snapshot()).toEqual(expected);
    expect(calls(CHECK)).toEqual([{ command: CHECK, args: {} }]);
    expect(vi.mocked(playSound).mock.calls).toEqual(Array(notifies).fill(['notify']));
  });

  it('a later check that finds nothing drops the offer and frees its handle; install then does nothing', async () => {
    const first = release();
    let answer: unknown = first;
    desktop({ [CHECK]: () => answer });
    await checkForUpdate();
    expect(useUpdater.getState().state).toBe('available');
    answer = null;
    await checkForUpdate();
    expect(snapshot()).toEqual({ state: 'idle', version: null, releaseNotes: null, error: null });
    expect(calls(CLOSE).map((c) => c.args)).toEqual([{ rid: first.rid }]);
    await installUpdate();
    expect(calls(INSTALL)).toEqual([]);
    expect(useUpdater.getState().state).toBe('idle');
  });

  it('a newer check replaces the offer: its handle is the one installed, the old one is freed', async () => {
    const [older, newer] = [release('2.3.69'), release('2.3.70')];
    const answers = [older, newer];
    desktop({ [CHECK]: () => answers.shift() });
    await checkForUpdate();
    await checkForUpdate();
    expect(snapshot()).toMatchObject({ state: 'available', version: '2.3.70' });
    expect(calls(CLOSE).map((c) => c.args)).toEqual([{ rid: older.rid }]);
    expect(vi.mocked(playSound)).toHaveBeenCalledTimes(2);
    await installUpdate();
    expect(calls(INSTALL).map((c) => c.args)).toEqual([{ rid: newer.rid }]);
  });

  it('after an error the next check starts again and can find the release', async () => {
    const answers: Array<() => unknown> = [() => { throw 'update check failed: the update server did not answer in time'; }, () => release()];
    desktop({ [CHECK]: () => answers.shift()!() });
    await checkForUpdate();
    expect(useUpdater.getState().state).toBe('error');
    await checkForUpdate();
    expect(snapshot()).toEqual({ state: 'available', version: '2.3.69', releaseNotes: 'Faster charts.', error: 'update check failed: the update server did not answer in time' });
  });

  it.each<UpdateState>(['downloading', 'ready'])('is skipped while the state is %s', async (state) => {
    desktop({ [CHECK]: () => null });
    useUpdater.getState().setState(state);
    await checkForUpdate();
    expect(calls(CHECK)).toEqual([]);
    expect(useUpdater.getState().state).toBe(state);
  });
});

describe('installUpdate', () => {
  it('downloads, then restarts only once the install resolved; a second press meanwhile starts nothing', async () => {
    const offer = release();
    const install = deferred();
    desktop({ [CHECK]: () => offer, [INSTALL]: () => install.promise });
    await checkForUpdate();
    const first = installUpdate();
    expect(useUpdater.getState().state).toBe('downloading');
    await installUpdate();
    await checkForUpdate();
    expect(calls(INSTALL).map((c) => c.args)).toEqual([{ rid: offer.rid }]);
    expect(calls(CHECK)).toHaveLength(1);
    expect(calls(RESTART)).toEqual([]);
    install.resolve(null);
    await first;
    expect(calls(RESTART)).toEqual([{ command: RESTART, args: undefined }]);
    expect(useUpdater.getState().state).toBe('ready');
    // Installed: pressing again installs nothing.
    await installUpdate();
    expect(calls(INSTALL)).toHaveLength(1);
  });

  it.each([
    ['an install failure with its message', { [INSTALL]: () => { throw 'update signature does not name version 2.3.69'; } },
      'update signature does not name version 2.3.69', 0],
    ['an install failure without one', { [INSTALL]: () => { throw ''; } }, 'Update install failed', 0],
    ['a failed restart after the install', { [RESTART]: () => { throw 'restart failed: no such file'; } },
      'restart failed: no such file', 1],
  ])('%s ends in error', async (_label, handlers, message, restarts) => {
    desktop({ [CHECK]: () => release(), ...handlers });
    await checkForUpdate();
    await installUpdate();
    expect(snapshot()).toMatchObject({ state: 'error', error: message });
    expect(calls(RESTART)).toHaveLength(restarts);
  });

  it('without an offered update does nothing', async () => {
    desktop();
    await installUpdate();
    expect(shell.calls).toEqual([]);
    expect(useUpdater.getState().state).toBe('idle');
  });
});

describe('startUpdateTimer', () => {
  it('checks every six hours by default until stopped', async () => {
    vi.useFakeTimers();
    desktop({ [CHECK]: () => null });
    const stop = startUpdateTimer();
    await vi.advanceTimersByTimeAsync(21_599_999);
    expect(calls(CHECK)).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(calls(CHECK)).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(21_600_000);
    expect(calls(CHECK)).toHaveLength(2);
    stop();
    stop();
    await vi.advanceTimersByTimeAsync(5 * 21_600_000);
    expect(calls(CHECK)).toHaveLength(2);
  });

  it('takes its own period', async () => {
    vi.useFakeTimers();
    desktop({ [CHECK]: () => null });
    const stop = startUpdateTimer(1000);
    await vi.advanceTimersByTimeAsync(3000);
    expect(calls(CHECK)).toHaveLength(3);
    stop();
  });
});

describe('in a plain browser', () => {
  it('nothing checks, installs, restarts or arms a timer, and no button shows', async () => {
    vi.useFakeTimers();
    const stop = startUpdateTimer();
    expect(vi.getTimerCount()).toBe(0);
    stop();
    await checkForUpdate();
    await installUpdate();
    await restartApp();
    expect(snapshot()).toEqual({ state: 'idle', version: null, releaseNotes: null, error: null });
    const { container } = render(<UpdateButton />);
    expect(container).toBeEmptyDOMElement();
    expect(playSound).not.toHaveBeenCalled();
  });
});

describe('UpdateButton', () => {
  const pill = () => screen.queryByTitle('Orbeline 2.3.69 is available');

  it.each<[UpdateState, string | null]>([
    ['idle', null],
    ['checking', null],
    ['error', null],
    ['available', 'Update 2.3.69'],
    ['downloading', 'Downloading...'],
    ['ready', 'Restart to update'],
  ])('in state %s shows %s', (state, text) => {
    useUpdater.setState({ state, version: '2.3.69', releaseNotes: '' });
    render(<UpdateButton />);
    if (text === null) expect(pill()).toBeNull();
    else expect(pill()).toHaveTextContent(text);
  });

  it('keeps only its icon from the overflow level on', () => {
    useUpdater.setState({ state: 'available', version: '2.3.69', releaseNotes: '' });
    render(<UpdateButton />);
    act(() => useHeaderLevel.getState().setLevel(HEADER_LEVELS.overflow - 1));
    expect(pill()).toHaveTextContent('Update 2.3.69');
    act(() => useHeaderLevel.getState().setLevel(HEADER_LEVELS.overflow));
    expect(pill()).toHaveTextContent('');
    expect(pill()?.querySelector('svg')).not.toBeNull();
  });

  it('opens the dialog; release notes are plain text with their line breaks', async () => {
    const notes = 'Line one\n<b>not bold</b> [not a link](https://example.com) <a href="https://example.com">x</a>';
    useUpdater.setState({ state: 'available', version: '2.3.69', releaseNotes: notes });
    render(<UpdateButton />);
    await userEvent.click(pill()!);
    const dialog = screen.getByRole('dialog');
    expect(within(dialog).getByRole('heading')).toHaveTextContent('Update available');
    expect(dialog).toHaveTextContent('Orbeline 2.3.69 is ready to install');
    const box = within(dialog).getByTestId('update-notes');
    expect(box.textContent).toBe(notes);
    expect(box.querySelector('b, a')).toBeNull();
    expect(box).toHaveClass('whitespace-pre-wrap', 'max-h-40', 'overflow-y-auto');
    expect(dialog.lastElementChild?.textContent).toMatch(/Your conversations and settings are preserved\.$/);
  });

  it('a release without notes has no notes box', async () => {
    useUpdater.setState({ state: 'available', version: '2.3.69', releaseNotes: '' });
    render(<UpdateButton />);
    await userEvent.click(pill()!);
    expect(screen.getByRole('dialog')).toBeInTheDocument();
    expect(screen.queryByTestId('update-notes')).toBeNull();
  });

  it('"Download and install" keeps the dialog on the download; the pill turns to downloading, then the program restarts', async () => {
    const install = deferred();
    desktop({ [CHECK]: () => release(), [INSTALL]: () => install.promise });
    await checkForUpdate();
    render(<UpdateButton />);
    await userEvent.click(pill()!);
    await userEvent.click(screen.getByRole('button', { name: 'Download and install' }));
    expect(within(screen.getByRole('dialog')).getByRole('status')).toHaveTextContent('Downloading update...');
    expect(screen.queryByRole('button', { name: 'Download and install' })).toBeNull();
    expect(pill()).toHaveTextContent('Downloading...');
    await act(async () => install.resolve(null));
    await waitFor(() => expect(calls(RESTART)).toHaveLength(1));
    expect(pill()).toHaveTextContent('Restart to update');
  });

  it.each([
    ['the install', { [INSTALL]: () => { throw 'update signature does not name version 2.3.69'; } },
      'update signature does not name version 2.3.69', 'Download and install', INSTALL],
    ['the restart', { [RESTART]: () => { throw 'restart failed: no such file'; } }, 'restart failed: no such file', 'Restart and install', RESTART],
  ])('a failure of %s stays in the dialog and the header with its error; Retry tries that step again', async (_label, handlers, message, press, retried) => {
    desktop({ [CHECK]: () => release(), ...handlers });
    await checkForUpdate();
    if (press === 'Restart and install') act(() => useUpdater.getState().setState('ready'));
    render(<UpdateButton />);
    await userEvent.click(pill()!);
    await userEvent.click(screen.getByRole('button', { name: press }));
    const dialog = screen.getByRole('dialog');
    expect(await within(dialog).findByRole('alert')).toHaveTextContent(message);
    expect(pill()).toHaveTextContent('Update install failed');
    const before = calls(retried).length;
    await userEvent.click(within(dialog).getByRole('button', { name: 'Retry' }));
    await waitFor(() => expect(calls(retried)).toHaveLength(before + 1));
    expect(within(screen.getByRole('dialog')).getByRole('alert')).toHaveTextContent(message);
  });

  it('the dialog closes when the offer goes away', async () => {
    useUpdater.setState({ state: 'available', version: '2.3.69', releaseNotes: '' });
    render(<UpdateButton />);
    await userEvent.click(pill()!);
    act(() => useUpdater.getState().setError('offline'));
    expect(screen.queryByRole('dialog')).toBeNull();
    act(() => useUpdater.getState().setAvailable('2.3.69', ''));
    expect(screen.queryByRole('dialog')).toBeNull();
  });
});

describe('App root', () => {
  // The header comes with the workstation, which the root loads lazily beside the chart stage and
  // the agent: loading them can take longer than any wait on a busy machine, so it is done here.
  beforeAll(async () => {
    await Promise.all([
      import('../src/shell/layout/Workstation'),
      import('../src/charts/stage/MarketStageHost'),
      import('../src/shell/root/agentServices'),
    ]);
  });

  it('checks at mount and shows the offered update', async () => {
    // The header is part of the workstation, which is there once someone is signed in.
    desktop({
      [CHECK]: () => release(),
      auth_session: () => ({ email: 'ana@example.com', name: 'Ana', picture: null, expires_at_unix: 0, expires_in_seconds: 3600 }),
    });
    render(<App />);
    expect(await screen.findByText('Update 2.3.69', undefined, WAIT)).toBeVisible();
    expect(calls(CHECK)).toHaveLength(1);
  });
});
