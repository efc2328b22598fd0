// The signed-in user for the whole front end. On the desktop the shell holds the session and
// reports changes through `auth-changed` and `auth-error`; in a plain browser a bearer token in
// browser storage and the backend's /me stand in for it.
import { create } from 'zustand';
import {
  AUTH_TOKEN_KEY, SESSION_KEY, browserToken, getBackendConfig, setCurrentUserEmail as setScopedUser,
} from '../core/backend';
import { REQUEST_TIMEOUT_MS, apiGet, inDesktop, isObject, send, webApiPostJson, withSlash } from '../core/bridge/http';
import { apiBase, siteBase } from '../core/endpoints';
import { hasStoredLanguage as hasChosenLanguage, setLanguageChangeHook as setLanguageUploader, useI18n } from '../core/i18n/store';
import { callTarget } from '../core/live/targets';
import { invoke, listen, type Unlisten } from '../core/shellBridge';
import { readStorage, removeStorage, writeStorage } from '../core/storage';
import { resetUserStores, settleBeforeSignOut } from '../core/userChange';

export interface SessionSummary {
  email: string;
  name: string | null;
  picture: string | null;
  expires_at_unix: number;
  expires_in_seconds: number;
}

export interface AuthState {
  session: SessionSummary | null;
  initialized: boolean;
  busy: boolean;
  error: string | null;
  unreachable: boolean;
  refresh(): Promise<void>;
  signIn(): Promise<void>;
  signUp(): Promise<void>;
  signOut(): Promise<void>;
  _bind(): Promise<Unlisten[]>;
}

export const authTiming = {
  startCapMs: 8_000,
  periodicMs: 5 * 60_000,
  expiringSeconds: 600,
  focusGapMs: 5_000,
  browserRetryMs: 5_000,
  watchdogMs: 120_000,
  watchdogFocusMs: 5_000,
};

const BROWSER_SESSION_SECONDS = 2_592_000;

/** Page navigation, replaceable in tests. */
export const authNavigation = {
  go(url: string): void {
    window.location.assign(url);
  },
};

// ---------------------------------------------------------------------------------------------
// Error texts

const ERROR_ROWS: ReadonlyArray<[RegExp, string, string]> = [
  [/session expired/, 'auth.err_session_expired', 'Your session has ended. Please sign in again.'],
  [/access_denied|cancel/, 'auth.err_cancelled', 'Sign-in was cancelled. Please try again.'],
  [/invalid_grant|expired|state mismatch|invalid state|code verifier|pkce/, 'auth.err_link_expired', 'That sign-in link has expired. Please try again.'],
  [/open (the )?browser/, 'auth.err_browser', 'We could not open your browser. Please try again.'],
  [/returned 5\d\d|timed? ?out|network|connect|dns|error sending request|unreachable|offline/, 'auth.err_unreachable', 'We could not reach Orbeline. Check your connection and try again.'],
];

export function authErrorMessage(text: string | null | undefined): { key: string; fallback: string } | null {
  if (!text) return null;
  const lower = text.toLowerCase();
  for (const [pattern, key, fallback] of ERROR_ROWS) if (pattern.test(lower)) return { key, fallback };
  return { key: 'auth.err_generic', fallback: 'Sign-in did not finish. Please try again.' };
}

export function authErrorText(reason: unknown): string {
  if (typeof reason === 'string') return reason;
  if (reason instanceof Error) return reason.message;
  return 'Unexpected error.';
}

// ---------------------------------------------------------------------------------------------
// Account language

export async function pushAccountLanguage(language: string): Promise<void> {
  if (inDesktop()) await invoke('api_post', { path: '/me/language', body: { language } });
  else await webApiPostJson('/me/language', { language });
}

export function syncAccountLanguage(user: unknown): void {
  setLanguageUploader(pushAccountLanguage);
  if (!isObject(user)) return;
  if (user.language_set === true && typeof user.language === 'string' && user.language !== '') {
    useI18n.getState().adoptAccountLanguage(user.language);
  } else if (hasChosenLanguage()) {
    pushAccountLanguage(useI18n.getState().language).catch(() => undefined);
  }
}

// ---------------------------------------------------------------------------------------------
// Browser path helpers

function nowSeconds(): number {
  return Math.floor(Date.now() / 1000);
}

function sessionFromUser(user: Record<string, unknown>): SessionSummary {
  const str = (v: unknown) => (typeof v === 'string' ? v : null);
  return {
    email: str(user.email) ?? '',
    name: str(user.name),
    picture: str(user.picture),
    expires_at_unix: nowSeconds() + BROWSER_SESSION_SECONDS,
    expires_in_seconds: BROWSER_SESSION_SECONDS,
  };
}

/** The cached user of "orbeline.session": the object itself or its `user` field. */
function cachedUser(): Record<string, unknown> | null {
  const raw = readStorage(SESSION_KEY);
  if (raw === null) return null;
  try {
    const parsed: unknown = JSON.parse(raw);
    if (!isObject(parsed)) return null;
    const user = isObject(parsed.user) ? parsed.user : parsed;
    return typeof user.email === 'string' && user.email !== '' ? user : null;
  } catch {
    return null;
  }
}

/** A `token` in the page address becomes the stored token and leaves the address. */
function takeTokenFromAddress(): void {
  const url = new URL(window.location.href);
  const token = url.searchParams.get('token');
  if (token === null) return;
  writeStorage(AUTH_TOKEN_KEY, token);
  url.searchParams.delete('token');
  const query = url.searchParams.toString();
  window.history.replaceState(window.history.state, '', url.pathname + (query ? `?${query}` : ''));
}

function loadSignedInData(): void {
  callTarget('cloudSync', (t) => t.pullFromCloud());
  callTarget('riskSettings', (t) => t.load());
  callTarget('connections', (t) => t.refresh());
}

// ---------------------------------------------------------------------------------------------
// Store

// Every refresh, shell event and sign-out moves this on; a refresh answer that finds it moved
// is older than what the store already shows and is dropped.
let epoch = 0;
let retryTimer: ReturnType<typeof setTimeout> | null = null;

function scheduleRetry(): void {
  if (retryTimer !== null) return;
  retryTimer = setTimeout(() => {
    retryTimer = null;
    void useAuthStore.getState().refresh();
  }, authTiming.browserRetryMs);
}

async function desktopRefresh(started: number): Promise<void> {
  try {
    const summary = await invoke<SessionSummary | null>('auth_session');
    if (started !== epoch) {
      useAuthStore.setState({ initialized: true });
      return;
    }
    useAuthStore.setState({ session: summary ?? null, error: null, initialized: true });
  } catch (err) {
    if (started !== epoch) {
      useAuthStore.setState({ initialized: true });
      return;
    }
    useAuthStore.setState({ error: authErrorText(err), initialized: true });
  }
}

function applyBrowserUser(user: Record<string, unknown>): void {
  const session = sessionFromUser(user);
  useAuthStore.setState({ session, error: null, initialized: true, busy: false, unreachable: false });
  setScopedUser(session.email);
  loadSignedInData();
}

async function browserRefresh(started: number): Promise<void> {
  let failed = false;
  let settled = false;
  try {
    takeTokenFromAddress();
    const token = browserToken();
    if (token) {
      const base = (getBackendConfig().apiBaseUrl ?? apiBase).replace(/\/$/, '');
      const reply = await send(base + withSlash('/me'), { token, timeoutMs: REQUEST_TIMEOUT_MS });
      if (started !== epoch) {
        useAuthStore.setState({ initialized: true });
        return;
      }
      if (reply.ok) {
        const answer: unknown = JSON.parse(reply.text);
        const user = isObject(answer) && isObject(answer.user) ? answer.user : isObject(answer) ? answer : {};
        syncAccountLanguage(user);
        applyBrowserUser(user);
        return;
      }
      if (reply.status === 401 || reply.status === 403) {
        removeStorage(AUTH_TOKEN_KEY);
        removeStorage(SESSION_KEY);
      } else failed = true;
    }
    const cached = cachedUser();
    if (cached) {
      applyBrowserUser(cached);
      settled = true;
    }
  } catch (err) {
    console.warn('[auth web refresh] failed:', err);
    failed = true;
  }
  if (settled) return;
  if (started !== epoch) {
    useAuthStore.setState({ initialized: true });
    return;
  }
  if (failed) {
    useAuthStore.setState((s) => ({ initialized: true, busy: false, unreachable: s.session === null }));
    scheduleRetry();
    return;
  }
  useAuthStore.setState({ session: null, initialized: true, busy: false, unreachable: false });
}

async function startSignIn(command: 'auth_sign_in' | 'auth_sign_up', page: string): Promise<void> {
  if (!inDesktop()) {
    const here = window.location.href;
    authNavigation.go(`${siteBase.replace(/\/$/, '')}${page}${here ? `?redirect=${encodeURIComponent(here)}` : ''}`);
    return;
  }
  useAuthStore.setState({ busy: true, error: null });
  try {
    await invoke(command);
    startWatchdog();
  } catch (err) {
    useAuthStore.setState({ busy: false, error: authErrorText(err) });
  }
}

export const useAuthStore = create<AuthState>()((set) => ({
  session: null,
  initialized: false,
  busy: false,
  error: null,
  unreachable: false,

  async refresh() {
    epoch += 1;
    const started = epoch;
    if (inDesktop()) await desktopRefresh(started);
    else await browserRefresh(started);
  },

  signIn: () => startSignIn('auth_sign_in', '/login'),
  signUp: () => startSignIn('auth_sign_up', '/signup'),

  async signOut() {
    // What the user changed and not yet saved goes out first, within a bounded wait.
    await settleBeforeSignOut();
    epoch += 1;
    if (!inDesktop()) {
      removeStorage(AUTH_TOKEN_KEY);
      removeStorage(SESSION_KEY);
      set({ session: null });
      authNavigation.go(`${siteBase.replace(/\/$/, '')}/login`);
      return;
    }
    set({ busy: true });
    try {
      await invoke('auth_sign_out');
      set({ session: null });
    } catch (err) {
      set({ error: authErrorText(err) });
    } finally {
      set({ busy: false });
    }
  },

  async _bind() {
    if (!inDesktop()) return [];
    const stopChanged = await listen('auth-changed', (payload) => {
      epoch += 1;
      set({ session: isObject(payload) ? (payload as unknown as SessionSummary) : null, busy: false, error: null });
    });
    const stopError = await listen('auth-error', (payload) => {
      epoch += 1;
      set({ busy: false, error: typeof payload === 'string' ? payload : authErrorText(payload) });
    });
    return [stopChanged, stopError];
  },
}));

// ---------------------------------------------------------------------------------------------
// Sign-in watchdog: a sign-in abandoned in the browser must not leave the gate busy for ever.

let stopWatchdog: (() => void) | null = null;

function startWatchdog(): void {
  stopWatchdog?.();
  const check = () => {
    const { busy, session } = useAuthStore.getState();
    if (busy && session === null) useAuthStore.setState({ busy: false });
  };
  const focusTimers = new Set<ReturnType<typeof setTimeout>>();
  const onFocus = () => {
    const timer = setTimeout(() => {
      focusTimers.delete(timer);
      check();
    }, authTiming.watchdogFocusMs);
    focusTimers.add(timer);
  };
  const deadline = setTimeout(() => {
    check();
    stop();
  }, authTiming.watchdogMs);
  window.addEventListener('focus', onFocus);
  const unsubscribe = useAuthStore.subscribe((s) => {
    if (!s.busy) stop();
  });
  function stop() {
    clearTimeout(deadline);
    for (const timer of focusTimers) clearTimeout(timer);
    focusTimers.clear();
    window.removeEventListener('focus', onFocus);
    unsubscribe();
    if (stopWatchdog === stop) stopWatchdog = null;
  }
  stopWatchdog = stop;
  if (!useAuthStore.getState().busy) stop();
}

// ---------------------------------------------------------------------------------------------
// Start-up binding

type UserHook = (email: string | null) => void;
let connectedCacheHook: UserHook | null = null;

/** The exchange connection cache follows the signed-in user. */
export function setConnectedCacheUserHook(hook: UserHook | null): void {
  connectedCacheHook = hook;
}

// The user the stores were last filled for; undefined until the binding first learns who it is.
let heldUser: string | null | undefined;

function userChanged(email: string | null): void {
  const previous = heldUser;
  heldUser = email;
  setScopedUser(email);
  // Another user, or none: every store forgets the previous one before the new user's loads start.
  if (previous !== undefined && previous !== email) resetUserStores();
  try {
    connectedCacheHook?.(email);
  } catch (err) {
    console.warn('[auth] connection cache hook failed:', err);
  }
}

// Profile switches run one after another, so a quick sign-out after a sign-in cannot leave the
// agent server on the wrong profile.
let profileQueue: Promise<void> = Promise.resolve();

/**
 * Switches the shell's profile and restarts the local agent server on it. The server is stopped
 * whatever the switch answered (it must not go on with the previous user's profile) and started
 * again only after a successful switch.
 */
function switchProfile(command: 'activate_user_profile' | 'deactivate_user_profile'): Promise<void> {
  profileQueue = profileQueue.then(async () => {
    let switched = true;
    try {
      await invoke(command);
    } catch (err) {
      switched = false;
      console.error(`[auth] ${command} failed:`, err);
    }
    try {
      await invoke('stop_app_server');
    } catch (err) {
      console.error('[auth] stop_app_server failed:', err);
      return;
    }
    if (!switched) return;
    try {
      await invoke('start_app_server');
    } catch (err) {
      console.error('[auth] start_app_server failed:', err);
    }
  });
  return profileQueue;
}

/**
 * Settles once the profile switches asked for so far are done, the agent server's restart included:
 * a read of the user's own state.db made after it reads the profile of the user signed in now, and a
 * socket opened before then would reach the previous user's server, which is about to stop.
 */
export function profileSwitched(): Promise<void> {
  return profileQueue;
}

function readAccountLanguage(): void {
  apiGet<unknown>('/me').then(
    (answer) => syncAccountLanguage(isObject(answer) && isObject(answer.user) ? answer.user : null),
    () => setLanguageUploader(pushAccountLanguage),
  );
}

let firstAnswer: Promise<void> = Promise.resolve();

/**
 * Settles once the binding's first session answer came in (the start-up cap does not count), by
 * which time the user's storage scope is set.
 */
export function firstSessionAnswer(): Promise<void> {
  return firstAnswer;
}

export async function bindAuth(): Promise<Array<() => void>> {
  const store = useAuthStore;
  const stops = await store.getState()._bind();

  let cap: ReturnType<typeof setTimeout> | undefined;
  const capped = new Promise<void>((resolve) => {
    cap = setTimeout(() => {
      if (!store.getState().initialized) store.setState({ initialized: true });
      resolve();
    }, authTiming.startCapMs);
  });
  const first = store.getState().refresh();
  firstAnswer = first.catch(() => undefined);
  await Promise.race([first, capped]);
  clearTimeout(cap);

  const periodic = setInterval(() => {
    const { session } = store.getState();
    if (session && session.expires_in_seconds < authTiming.expiringSeconds) void store.getState().refresh();
  }, authTiming.periodicMs);

  let lastFocusRefresh = -Infinity;
  const onFocus = () => {
    const now = Date.now();
    if (now - lastFocusRefresh < authTiming.focusGapMs) return;
    lastFocusRefresh = now;
    void store.getState().refresh();
  };
  window.addEventListener('focus', onFocus);

  // Another page of this browser signed in or out: the pages share the stored token, so this page
  // leaves its user at once (before any of its requests goes out with the other user's token) and
  // asks who is signed in now.
  const onStorage = (event: StorageEvent) => {
    if (inDesktop() || (event.key !== null && event.key !== AUTH_TOKEN_KEY && event.key !== SESSION_KEY)) return;
    if (store.getState().session) store.setState({ session: null });
    void store.getState().refresh();
  };
  window.addEventListener('storage', onStorage);

  store.subscribe((state, previous) => {
    const email = state.session?.email;
    const before = previous.session?.email;
    if (state.session && email !== before) {
      userChanged(email ?? null);
      if (inDesktop()) {
        readAccountLanguage();
        void switchProfile('activate_user_profile');
      }
    } else if (!state.session && previous.session) {
      userChanged(null);
      if (inDesktop()) void switchProfile('deactivate_user_profile');
    }
  });

  const { session } = store.getState();
  if (!session) heldUser ??= null;
  if (session) {
    userChanged(session.email);
    if (inDesktop()) {
      invoke('activate_user_profile').catch((err: unknown) => console.error('[auth] activate_user_profile failed:', err));
    }
  }

  return [...stops, () => clearInterval(periodic), () => {
    window.removeEventListener('focus', onFocus);
    window.removeEventListener('storage', onStorage);
  }];
}

/** For tests: a fresh start (no epoch moves, no retry, no watchdog, an empty profile queue). */
export function resetAuthModule(): void {
  if (retryTimer !== null) clearTimeout(retryTimer);
  retryTimer = null;
  stopWatchdog?.();
  profileQueue = Promise.resolve();
  connectedCacheHook = null;
  heldUser = undefined;
  firstAnswer = Promise.resolve();
}
