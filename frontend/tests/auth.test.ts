// The auth store and its start-up binding: the desktop path against the fake shell, the browser
// path against the fake backend.
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { nodeSockets, startFakeAgent, type FakeAgent } from './support/fakeAgent';
import { startFakeBackend, type FakeBackend, type FakeRoute } from './support/fakeBackend';
import { installFakeShell, type CommandHandler, type FakeShell } from './support/fakeShell';
import { WAIT } from './support/wait';
import { deferred } from './support/deferred';

type Auth = typeof import('../src/account/auth');
let auth: Auth;
let backendModule: typeof import('../src/core/backend');
let i18n: typeof import('../src/core/i18n/store');

const ALICE = { email: 'alice@example.com', name: 'Alice', picture: null, expires_at_unix: 2_000_000_000, expires_in_seconds: 3000 };
const BOB = { ...ALICE, email: 'bob@example.com', name: 'Bob' };

beforeEach(async () => {
  vi.resetModules();
  auth = await import('../src/account/auth');
  backendModule = await import('../src/core/backend');
  i18n = await import('../src/core/i18n/store');
  // Fresh modules: the dictionaries are read as the page reads them after its first paint.
  await (await import('../src/core/i18n/dictionaries')).loadAllDictionaries();
});

// Every binding ends with its test, so no focus handler of an earlier test hears a later one.
const bindings: Array<() => void> = [];
async function bind(): Promise<Array<() => void>> {
  const stops = await auth.bindAuth();
  bindings.push(...stops);
  return stops;
}

afterEach(() => {
  for (const stop of bindings.splice(0)) stop();
  auth.resetAuthModule();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe('authErrorMessage', () => {
  it.each([
    ['could not open browser: no handler', 'auth.err_browser'],
    ['Could not open the browser', 'auth.err_browser'],
    ['no PKCE verifier — was sign-in initiated from this process?', 'auth.err_link_expired'],
    ['token exchange returned 502 Bad Gateway', 'auth.err_unreachable'],
    ['token exchange returned 400', 'auth.err_generic'],
    ['session expired. Please sign in again.', 'auth.err_session_expired'],
    ['access_denied', 'auth.err_cancelled'],
    // Row 2 comes before row 3.
    ['the user cancelled after the link expired', 'auth.err_cancelled'],
    ['invalid_grant', 'auth.err_link_expired'],
    ['State mismatch', 'auth.err_link_expired'],
    ['request timed out', 'auth.err_unreachable'],
    ['timeout', 'auth.err_unreachable'],
    ['DNS lookup failed', 'auth.err_unreachable'],
    ['error sending request for url', 'auth.err_unreachable'],
    ['something odd', 'auth.err_generic'],
  ])('%j → %s', (text, key) => {
    expect(auth.authErrorMessage(text)?.key).toBe(key);
  });

  it('gives nothing for no text, and English fallbacks with every key', () => {
    expect(auth.authErrorMessage('')).toBeNull();
    expect(auth.authErrorMessage(null)).toBeNull();
    expect(auth.authErrorMessage('offline')).toEqual({
      key: 'auth.err_unreachable', fallback: 'We could not reach Orbeline. Check your connection and try again.',
    });
  });

  it.each([
    ['text', 'plain', 'plain'],
    ['error', new Error('boom'), 'boom'],
    ['number', 42, 'Unexpected error.'],
    ['nothing', undefined, 'Unexpected error.'],
  ])('authErrorText of a %s', (_case, value, text) => {
    expect(auth.authErrorText(value)).toBe(text);
  });
});

describe('desktop path', () => {
  let shell: FakeShell;
  let errors: string[];

  function desktop(handlers: Record<string, CommandHandler>) {
    shell = installFakeShell({
      activate_user_profile: () => '/profiles/x',
      deactivate_user_profile: () => null,
      stop_app_server: () => null,
      start_app_server: () => null,
      api_get: () => ({ user: { email: 'x', language_set: false } }),
      api_post: () => ({ ok: true }),
      ...handlers,
    });
    errors = [];
    vi.spyOn(console, 'error').mockImplementation((...args: unknown[]) => void errors.push(args.map(String).join(' ')));
  }

  const commands = (...only: string[]) => shell.calls.map((c) => c.command).filter((c) => only.length === 0 || only.includes(c));
  const PROFILE = ['activate_user_profile', 'deactivate_user_profile', 'stop_app_server', 'start_app_server'];

  afterEach(() => shell?.uninstall());

  it('refresh takes the summary, and on failure keeps the user with the error', async () => {
    let answer: () => unknown = () => ALICE;
    desktop({ auth_session: () => answer() });
    await auth.useAuthStore.getState().refresh();
    expect(auth.useAuthStore.getState()).toMatchObject({ session: ALICE, error: null, initialized: true });
    answer = () => {
      throw 'keyring locked';
    };
    await auth.useAuthStore.getState().refresh();
    expect(auth.useAuthStore.getState()).toMatchObject({ session: ALICE, error: 'keyring locked' });
  });

  it('a signed-in start activates the profile once and restarts nothing', async () => {
    desktop({ auth_session: () => ALICE });
    const stops = await bind();
    expect(auth.useAuthStore.getState()).toMatchObject({ initialized: true, session: ALICE });
    await vi.waitFor(() => expect(commands('activate_user_profile')).toHaveLength(1), WAIT);
    expect(commands(...PROFILE, 'api_get')).toEqual(['activate_user_profile']);
    expect(backendModule.getCurrentUserEmail()).toBe(ALICE.email);
    for (const stop of stops) stop();
    expect(shell.listenerCount('auth-changed')).toBe(0);
  });

  it('caps the first refresh at 8 s, and a slow answer still runs the user change', async () => {
    vi.useFakeTimers();
    const slow = deferred<unknown>();
    desktop({ auth_session: () => slow.promise });
    const bound = bind();
    await vi.advanceTimersByTimeAsync(7_999);
    expect(auth.useAuthStore.getState().initialized).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    await bound;
    expect(auth.useAuthStore.getState()).toMatchObject({ initialized: true, session: null });
    slow.resolve(ALICE);
    vi.useRealTimers();
    await vi.waitFor(() => expect(commands('start_app_server')).toHaveLength(1), WAIT);
    expect(commands(...PROFILE)).toEqual(['activate_user_profile', 'stop_app_server', 'start_app_server']);
    expect(commands('api_get')).toHaveLength(1);
  });

  it('a quick first refresh leaves the cap nothing to do', async () => {
    vi.useFakeTimers();
    desktop({ auth_session: () => null });
    await bind();
    const seen: boolean[] = [];
    auth.useAuthStore.subscribe((s) => seen.push(s.initialized));
    await vi.advanceTimersByTimeAsync(8_000);
    expect(seen).toEqual([]);
    expect(auth.useAuthStore.getState()).toMatchObject({ initialized: true, session: null });
  });

  it('follows sign-in, a change of user and sign-out, one profile switch after the other', async () => {
    desktop({ auth_session: () => null, auth_sign_out: () => {
      shell.emit('auth-changed', null);
      return null;
    } });
    await bind();
    shell.emit('auth-changed', ALICE);
    shell.emit('auth-changed', BOB);
    await auth.useAuthStore.getState().signOut();
    await vi.waitFor(() => expect(commands(...PROFILE)).toHaveLength(9), WAIT);
    expect(commands(...PROFILE)).toEqual([
      'activate_user_profile', 'stop_app_server', 'start_app_server',
      'activate_user_profile', 'stop_app_server', 'start_app_server',
      'deactivate_user_profile', 'stop_app_server', 'start_app_server',
    ]);
    expect(commands('api_get')).toHaveLength(2);
    expect(backendModule.getCurrentUserEmail()).toBeNull();
    // A new summary of the same user changes nothing.
    shell.emit('auth-changed', BOB);
    shell.emit('auth-changed', { ...BOB, expires_in_seconds: 10 });
    await vi.waitFor(() => expect(commands(...PROFILE)).toHaveLength(12), WAIT);
  });

  it('runs the store resets at once on every change of user, with the new user scoped, and never for the same user', async () => {
    const registry = await import('../src/core/userChange');
    const resets: Array<string | null> = [];
    const remove = registry.registerUserReset('probe', () => resets.push(backendModule.getCurrentUserEmail()));
    try {
      desktop({ auth_session: () => ALICE });
      await bind();
      // The first user the page learns of finds the stores as they started.
      expect(resets).toEqual([]);
      shell.emit('auth-changed', { ...ALICE, expires_in_seconds: 10 });
      expect(resets).toEqual([]);
      shell.emit('auth-changed', null);
      expect(resets).toEqual([null]);
      shell.emit('auth-changed', BOB);
      expect(resets).toEqual([null, BOB.email]);
      shell.emit('auth-changed', ALICE);
      expect(resets).toEqual([null, BOB.email, ALICE.email]);
    } finally {
      remove();
    }
  });

  it('a refresh answer that started before a sign-out does not bring the user back', async () => {
    const pending = deferred<unknown>();
    let next: () => unknown = () => null;
    desktop({ auth_session: () => next() });
    await bind();
    shell.emit('auth-changed', ALICE);
    await vi.waitFor(() => expect(commands('start_app_server')).toHaveLength(1), WAIT);
    next = () => pending.promise;
    const refreshing = auth.useAuthStore.getState().refresh();
    shell.emit('auth-changed', null);
    pending.resolve(ALICE);
    await refreshing;
    expect(auth.useAuthStore.getState().session).toBeNull();
    await vi.waitFor(() => expect(commands('start_app_server')).toHaveLength(2), WAIT);
    expect(commands('activate_user_profile')).toHaveLength(1);
  });

  it('an older refresh answer loses to a later one', async () => {
    const first = deferred<unknown>();
    const answers = [() => first.promise, () => BOB];
    desktop({ auth_session: () => answers.shift()?.() });
    const older = auth.useAuthStore.getState().refresh();
    await auth.useAuthStore.getState().refresh();
    first.resolve(ALICE);
    await older;
    expect(auth.useAuthStore.getState().session).toEqual(BOB);
  });

  it('a failed profile switch still stops the agent server, starts none and says why', async () => {
    desktop({ auth_session: () => null, activate_user_profile: () => {
      throw 'no session — cannot activate profile';
    } });
    await bind();
    shell.emit('auth-changed', ALICE);
    await vi.waitFor(() => expect(commands('stop_app_server')).toHaveLength(1), WAIT);
    await vi.waitFor(() => expect(errors.some((e) => e.startsWith('[auth]') && e.includes('no session'))).toBe(true), WAIT);
    expect(commands('start_app_server')).toEqual([]);
  });

  it('a message sent while the agent server restarts for the new user reaches the new server', async () => {
    const before = await startFakeAgent();
    const after = await startFakeAgent();
    let running: FakeAgent | null = before;
    let framesBefore: Array<Record<string, unknown>> = [];
    const activation = deferred<unknown>();
    desktop({
      auth_session: () => null,
      activate_user_profile: () => activation.promise,
      stop_app_server: () => {
        if (running === before) framesBefore = before.frames();
        running?.stop();
        running = null;
        return null;
      },
      start_app_server: () => {
        running ??= after;
        return { url: running.url };
      },
    });
    localStorage.setItem('orbeline.cloud-agent', 'off');
    try {
      await bind();
      const { appServerClient } = await import('../src/agent/appServerClient');
      const { useAgentStream } = await import('../src/agent/agentStream');
      appServerClient.configure({ createSocket: nodeSockets });
      // The page warms the connection before sign-in, on the server started for nobody.
      await appServerClient.ensureReady();
      shell.emit('auth-changed', ALICE);
      const sent = useAgentStream.getState().sendUserMessage('hello');
      activation.resolve('/profiles/alice');
      await sent;
      await vi.waitFor(() => expect(after.frames().filter((f) => f.method === 'turn/start')).toHaveLength(1), WAIT);
      expect(JSON.stringify(after.frames().find((f) => f.method === 'turn/start')?.params)).toContain('hello');
      expect(framesBefore.filter((f) => f.method === 'thread/start' || f.method === 'turn/start')).toEqual([]);
      expect(useAgentStream.getState().items.filter((i) => i.kind === 'error')).toEqual([]);
      appServerClient.shutdown();
    } finally {
      before.stop();
      after.stop();
      localStorage.removeItem('orbeline.cloud-agent');
    }
  });

  it('a failed /me read still lets later language picks reach the account', async () => {
    desktop({ auth_session: () => null, api_get: () => {
      throw 'HTTP 500';
    } });
    await bind();
    shell.emit('auth-changed', ALICE);
    await vi.waitFor(() => expect(commands('api_get')).toHaveLength(1), WAIT);
    await vi.waitFor(() => {
      i18n.useI18n.getState().setLanguage('fr');
      expect(shell.calls.filter((c) => c.command === 'api_post').at(-1)?.args).toEqual({ path: '/me/language', body: { language: 'fr' } });
    }, WAIT);
  });

  it.each([
    ['a language set on the account is adopted', { language_set: true, language: 'de' }, false, 'de', []],
    ['a language chosen on this device is sent', { language_set: false }, true, 'es', ['es']],
    ['nothing chosen anywhere: nothing sent', { language_set: false }, false, 'en', []],
  ])('%s', async (_case, user, chosenHere, language, sent) => {
    desktop({});
    if (chosenHere) i18n.useI18n.getState().setLanguage('es');
    else i18n.useI18n.setState({ language: 'en', chosen: false });
    auth.syncAccountLanguage(user);
    await Promise.resolve();
    expect(i18n.useI18n.getState().language).toBe(language);
    expect(shell.calls.filter((c) => c.command === 'api_post').map((c) => (c.args?.body as { language: string }).language)).toEqual(sent);
  });

  it('refreshes every 5 minutes only a summary that arrived near its expiry, and on focus at most every 5 s', async () => {
    vi.useFakeTimers();
    let summary: unknown = { ...ALICE, expires_in_seconds: 3000 };
    desktop({ auth_session: () => summary });
    await bind();
    const count = () => commands('auth_session').length;
    await vi.advanceTimersByTimeAsync(10 * 60_000);
    expect(count()).toBe(1);
    window.dispatchEvent(new Event('focus'));
    window.dispatchEvent(new Event('focus'));
    await vi.advanceTimersByTimeAsync(0);
    expect(count()).toBe(2);
    summary = { ...ALICE, expires_in_seconds: 300 };
    await vi.advanceTimersByTimeAsync(5_000);
    window.dispatchEvent(new Event('focus'));
    await vi.advanceTimersByTimeAsync(5 * 60_000);
    expect(count()).toBe(4);
  });

  describe('sign-in watchdog', () => {
    beforeEach(() => {
      vi.useFakeTimers();
      desktop({ auth_session: () => null, auth_sign_in: () => null, auth_sign_up: () => null });
    });

    it('gives up after 120 s without focus', async () => {
      await auth.useAuthStore.getState().signIn();
      expect(auth.useAuthStore.getState().busy).toBe(true);
      await vi.advanceTimersByTimeAsync(119_999);
      expect(auth.useAuthStore.getState().busy).toBe(true);
      await vi.advanceTimersByTimeAsync(1);
      expect(auth.useAuthStore.getState().busy).toBe(false);
    });

    it('gives up 5 s after the window gets focus back', async () => {
      await auth.useAuthStore.getState().signUp();
      window.dispatchEvent(new Event('focus'));
      await vi.advanceTimersByTimeAsync(4_999);
      expect(auth.useAuthStore.getState().busy).toBe(true);
      await vi.advanceTimersByTimeAsync(1);
      expect(auth.useAuthStore.getState().busy).toBe(false);
    });

    it('stops once the sign-in ends, and a later sign-in starts a fresh one', async () => {
      await bind();
      await auth.useAuthStore.getState().signIn();
      shell.emit('auth-error', 'access_denied');
      expect(auth.useAuthStore.getState()).toMatchObject({ busy: false, error: 'access_denied' });
      await auth.useAuthStore.getState().signIn();
      expect(auth.useAuthStore.getState()).toMatchObject({ busy: true, error: null });
      await vi.advanceTimersByTimeAsync(100_000);
      // The first watchdog's deadline would have fallen here.
      expect(auth.useAuthStore.getState().busy).toBe(true);
      shell.emit('auth-changed', ALICE);
      await vi.advanceTimersByTimeAsync(120_000);
      expect(auth.useAuthStore.getState()).toMatchObject({ busy: false, session: ALICE });
    });

    it('a failed start ends busy with its error', async () => {
      shell.handle('auth_sign_in', () => {
        throw 'could not open browser: none';
      });
      await auth.useAuthStore.getState().signIn();
      expect(auth.useAuthStore.getState()).toMatchObject({ busy: false, error: 'could not open browser: none' });
    });
  });
});

describe('browser path', () => {
  let backend: FakeBackend;
  const user = { email: 'web@example.com', name: 'Web', language_set: false };

  beforeAll(async () => {
    backend = await startFakeBackend();
  });
  afterAll(() => backend.close());

  async function scenario(routes: FakeRoute[], account: Record<string, unknown> = {}) {
    await backend.scenario({ routes, account });
    localStorage.setItem('orbeline.backend', backend.url);
  }
  const meRequests = () => backend.requests().filter((r) => r.path === '/me');

  it('takes a token from the address, reads /me and removes the token from the address', async () => {
    await scenario([], { user });
    history.replaceState(null, '', '/app?token=tok-9&tab=chat');
    await auth.useAuthStore.getState().refresh();
    expect(auth.useAuthStore.getState()).toMatchObject({
      session: { email: 'web@example.com', name: 'Web', picture: null, expires_in_seconds: 2_592_000 },
      initialized: true, unreachable: false, busy: false,
    });
    expect(localStorage.getItem('orbeline.auth-token')).toBe('tok-9');
    expect(location.pathname + location.search).toBe('/app?tab=chat');
    expect(meRequests()[0]?.headers?.authorization).toBe('Bearer tok-9');
    expect(backendModule.getCurrentUserEmail()).toBe('web@example.com');
  });

  it.each([401, 403])('a %i answer removes the stored token and session', async (status) => {
    await scenario([{ path: '/me', status, body: { error: 'no' } }]);
    localStorage.setItem('orbeline.auth-token', 'old');
    localStorage.setItem('orbeline.session', JSON.stringify({ user }));
    await auth.useAuthStore.getState().refresh();
    expect(auth.useAuthStore.getState()).toMatchObject({ session: null, initialized: true, unreachable: false });
    expect(localStorage.getItem('orbeline.auth-token')).toBeNull();
    expect(localStorage.getItem('orbeline.session')).toBeNull();
  });

  it('a 500 answer with a cached user shows that user and schedules no retry', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    await scenario([{ path: '/me', status: 500, body: { error: 'down' } }]);
    localStorage.setItem('orbeline.session', JSON.stringify({ token: 'from-session', user: { email: 'cached@example.com' } }));
    await auth.useAuthStore.getState().refresh();
    expect(auth.useAuthStore.getState()).toMatchObject({ session: { email: 'cached@example.com' }, unreachable: false });
    expect(meRequests()[0]?.headers?.authorization).toBe('Bearer from-session');
    await vi.advanceTimersByTimeAsync(15_000);
    expect(meRequests()).toHaveLength(1);
  });

  it('an unreachable backend with no user held sets unreachable and retries every 5 s', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    const calls: string[] = [];
    vi.spyOn(globalThis, 'fetch').mockImplementation(async (input) => {
      calls.push(String(input));
      throw new TypeError('Failed to fetch');
    });
    localStorage.setItem('orbeline.backend', 'http://127.0.0.1:9/');
    localStorage.setItem('orbeline.auth-token', 't');
    await auth.useAuthStore.getState().refresh();
    expect(auth.useAuthStore.getState()).toMatchObject({ session: null, unreachable: true, initialized: true });
    expect(calls).toHaveLength(1);
    // A second failing refresh in the meantime adds no second timer.
    await auth.useAuthStore.getState().refresh();
    await vi.advanceTimersByTimeAsync(5_000);
    expect(calls).toHaveLength(3);
    await vi.advanceTimersByTimeAsync(5_000);
    expect(calls).toHaveLength(4);
  });

  it('sign-in, sign-up and sign-out go to the web site', async () => {
    const visited: string[] = [];
    vi.spyOn(auth.authNavigation, 'go').mockImplementation((url) => void visited.push(url));
    history.replaceState(null, '', '/app?x=1');
    localStorage.setItem('orbeline.auth-token', 't');
    await auth.useAuthStore.getState().signIn();
    await auth.useAuthStore.getState().signUp();
    await auth.useAuthStore.getState().signOut();
    const here = encodeURIComponent('http://localhost:3000/app?x=1');
    expect(visited.map((u) => u.replace(/^https?:\/\/[^/]+/, ''))).toEqual([`/login?redirect=${here}`, `/signup?redirect=${here}`, '/login']);
    expect(localStorage.getItem('orbeline.auth-token')).toBeNull();
    expect(await bind().then((stops) => stops.length)).toBe(2);
  });
});
