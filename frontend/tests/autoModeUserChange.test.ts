// The run history follows the signed-in user: each user who signs in gets the runs of their own
// profile's state.db as soon as the shell has switched to it, not at the next start of the program.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeShell, type FakeShell } from './support/fakeShell';
import { runEndNotes } from './support/runEndNotes';

const summary = (email: string) => ({ email, name: email, picture: null, expires_at_unix: 4_000_000_000, expires_in_seconds: 86_400 });
const ANN = 'ann@orbeline.test';
const BOB = 'bob@orbeline.test';

const row = (id: string, fields: Record<string, unknown> = {}) => ({
  id, started_at_ms: Date.now() - 60_000, phase: 'running', goal_description: '{"auto_run":1,"goal":{"max_loss_usd":100},"account_id":null}',
  start_equity_usd: 1000, iterations: 2,
  cash_mode: 'test', exchange: 'binance', origin_session_id: null, thread_id: `th-${id}`, ...fields,
});

// Each user's state.db; the shell reads the one of the profile it has open.
const HISTORY: Record<string, unknown[]> = {
  [ANN]: [row('ann-live'), row('ann-done', { phase: 'complete', stop_reason: 'time limit reached', ended_at_ms: 5 })],
  [BOB]: [row('bob-live'), row('bob-old', { phase: 'halted', stop_reason: 'user halted' })],
};

let shell: FakeShell;
let user: string | null;
let openProfile: string | null;
let started: string[];
let auth: typeof import('../src/account/auth');
let runStore: typeof import('../src/automode/runStore');
let startup: typeof import('../src/automode/startup');
const unbind: Array<() => void> = [];

beforeEach(async () => {
  user = ANN;
  openProfile = ANN;
  started = [];
  shell = installFakeShell({
    auth_session: () => (user === null ? null : summary(user)),
    // The profile changes only when the page asks: a history read before then would be the last user's.
    activate_user_profile: () => void (openProfile = user),
    deactivate_user_profile: () => void (openProfile = null),
    stop_app_server: () => null,
    start_app_server: () => null,
    insomnia_run_list: () => (openProfile ? HISTORY[openProfile] : []),
    insomnia_run_save: () => null,
    ...runEndNotes().handlers,
  });
  vi.resetModules();
  auth = await import('../src/account/auth');
  runStore = await import('../src/automode/runStore');
  startup = await import('../src/automode/startup');
  runStore.setRunDriverLoader(async () => ({ start: (run) => void started.push(run.id), stop: () => undefined, reset: () => undefined }));
  unbind.push(...(await auth.bindAuth()));
  await auth.firstSessionAnswer();
});

afterEach(() => {
  for (const stop of unbind.splice(0)) stop();
  auth.resetAuthModule();
  shell.uninstall();
});

const ids = () => runStore.useAutoRunStore.getState().runs.map((r) => r.id).sort();
const signInAs = (email: string | null) => {
  user = email;
  shell.emit('auth-changed', email === null ? null : summary(email));
};

describe('run history on a change of user', () => {
  it("loads the new user's runs from their own profile and resumes their live run", async () => {
    await startup.startAutoMode();
    expect(ids()).toEqual(['ann-done', 'ann-live']);

    signInAs(BOB);
    expect(ids()).toEqual([]);
    await vi.waitFor(() => expect(ids()).toEqual(['bob-live', 'bob-old']));
    await runStore.driverSettled();
    expect(started).toEqual(['ann-live', 'bob-live']);
    // Read after the switch to Bob's profile, and only then.
    const commands = shell.calls.map((c) => c.command);
    const switched = commands.lastIndexOf('activate_user_profile');
    expect(commands.lastIndexOf('insomnia_run_list')).toBeGreaterThan(switched);
    expect(commands.slice(0, switched).filter((c) => c === 'insomnia_run_list')).toHaveLength(1);
  });

  it('reads nothing while signed out and the returning user gets their runs back', async () => {
    await startup.startAutoMode();
    signInAs(null);
    expect(ids()).toEqual([]);
    signInAs(ANN);
    await vi.waitFor(() => expect(ids()).toEqual(['ann-done', 'ann-live']));
    expect(shell.calls.filter((c) => c.command === 'insomnia_run_list')).toHaveLength(2);
  });

  it('drops the read of a user who left before their profile was open', async () => {
    await startup.startAutoMode();
    let openBob: () => void = () => undefined;
    shell.handle('activate_user_profile', () => new Promise<void>((go) => (openBob = () => go(void (openProfile = BOB)))));
    const activations = () => shell.calls.filter((c) => c.command === 'activate_user_profile').length;
    const before = activations();
    signInAs(BOB);
    await vi.waitFor(() => expect(activations()).toBe(before + 1));
    shell.handle('activate_user_profile', () => void (openProfile = user));
    signInAs(ANN);
    openBob();
    await vi.waitFor(() => expect(ids()).toEqual(['ann-done', 'ann-live']));
    await runStore.driverSettled();
    expect(ids()).not.toContain('bob-live');
    expect(started).not.toContain('bob-live');
  });
});
