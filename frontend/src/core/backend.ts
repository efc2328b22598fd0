import { apiBase } from './endpoints';
import { isDesktop } from './shellBridge';
import { readStorage } from './storage';

export interface BackendConfig {
  /** local: the page reaches the backend only through the shell; remote: directly. */
  mode: 'local' | 'remote';
  /** Always ends in "/"; null in local mode. */
  apiBaseUrl: string | null;
  authToken: string | null;
}

export const BACKEND_OVERRIDE_KEY = 'orbeline.backend';
export const AUTH_TOKEN_KEY = 'orbeline.auth-token';
export const SESSION_KEY = 'orbeline.session';

const LOOPBACK_HOSTS = new Set(['127.0.0.1', 'localhost', '[::1]']);

/**
 * A hand-set backend override receives the bearer token, so it must be https, or plain http only
 * to this machine (a local fake or development backend).
 */
function overrideBase(value: string): string | null {
  if (!value.startsWith('https://') && !value.startsWith('http://')) return null;
  let url: URL;
  try {
    url = new URL(value);
  } catch {
    return null;
  }
  if (url.protocol === 'http:' && !LOOPBACK_HOSTS.has(url.hostname)) return null;
  return value.endsWith('/') ? value : value + '/';
}

/** The browser's bearer token: "orbeline.auth-token", else the stored session's token. */
export function browserToken(): string | null {
  const token = readStorage(AUTH_TOKEN_KEY);
  if (token) return token;
  const session = readStorage(SESSION_KEY);
  if (!session) return null;
  try {
    const parsed: unknown = JSON.parse(session);
    const field = parsed && typeof parsed === 'object' ? (parsed as { token?: unknown }).token : undefined;
    return typeof field === 'string' ? field : null;
  } catch {
    return null;
  }
}

const LOCAL: BackendConfig = { mode: 'local', apiBaseUrl: null, authToken: null };

/** Read at every request, never cached: a change of storage applies to the next request. */
export function getBackendConfig(): BackendConfig {
  const stored = readStorage(BACKEND_OVERRIDE_KEY);
  if (stored === 'local') return { ...LOCAL };
  const override = stored === null ? null : overrideBase(stored);
  if (override) return { mode: 'remote', apiBaseUrl: override, authToken: browserToken() };
  if (isDesktop()) return { ...LOCAL };
  const base = apiBase.endsWith('/') ? apiBase : apiBase + '/';
  return { mode: 'remote', apiBaseUrl: base, authToken: browserToken() };
}

let currentUserEmail: string | null = null;

declare global {
  interface Window {
    __VORN_USER_EMAIL__?: string;
  }
}

export function setCurrentUserEmail(email: string | null | undefined): void {
  currentUserEmail = email || null;
  if (typeof window === 'undefined') return;
  if (currentUserEmail) window.__VORN_USER_EMAIL__ = currentUserEmail;
  else delete window.__VORN_USER_EMAIL__;
}

export function getCurrentUserEmail(): string | null {
  return currentUserEmail;
}

/** Java-style string hash of the e-mail, as it is stored (case and blanks count), in base 36. */
export function userHash(email: string): string {
  let h = 0;
  for (let i = 0; i < email.length; i += 1) h = (Math.imul(h, 31) + email.charCodeAt(i)) | 0;
  return Math.abs(h).toString(36);
}

/** A storage key that belongs to the signed-in user, so two accounts on one machine share nothing. */
export function userScopedKey(key: string): string {
  return currentUserEmail === null ? key : `${key}.${userHash(currentUserEmail)}`;
}
