// Request primitives of the bridge. The browser path talks to the service's API origin with the
// browser's bearer token; the desktop path invokes the shell's proxy commands, which carry the
// user's session themselves.
import { browserToken, getBackendConfig } from '../backend';
import { apiBase } from '../endpoints';
import { invoke, isDesktop } from '../shellBridge';
import { clearBackoff, isBackedOff, parseExchangePath, stepBackoff } from './backoff';

/** A hung request must not hold a polled panel for ever (its next tick waits for this one). */
export const REQUEST_TIMEOUT_MS = 15_000;

export function inDesktop(): boolean {
  return isDesktop();
}

export function getWebAuthToken(): string | null {
  return browserToken() || null;
}

/** Paths always start with "/", so a relative path can never change the host part of the URL. */
export function withSlash(path: string): string {
  return path.startsWith('/') ? path : `/${path}`;
}

export function apiUrl(path: string): string {
  return apiBase.replace(/\/$/, '') + withSlash(path);
}

export function isObject(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

export interface RawReply {
  status: number;
  ok: boolean;
  text: string;
}

export interface SendOptions {
  method?: string;
  body?: unknown;
  token?: string | null;
  timeoutMs?: number;
}

/**
 * One HTTP exchange, body included, within the time-out. Rejects on a network failure or when
 * the time runs out; any HTTP status resolves.
 */
export async function send(url: string, { method = 'GET', body, token, timeoutMs = REQUEST_TIMEOUT_MS }: SendOptions = {}): Promise<RawReply> {
  const headers: Record<string, string> = {};
  if (token) headers.Authorization = `Bearer ${token}`;
  if (body !== undefined) headers['Content-Type'] = 'application/json';
  const controller = new AbortController();
  let timer: ReturnType<typeof setTimeout> | undefined;
  const expired = new Promise<never>((_, reject) => {
    timer = setTimeout(() => {
      reject(new Error(`${method} ${url} timed out after ${Math.round(timeoutMs / 1000)} s`));
      controller.abort();
    }, timeoutMs);
  });
  const exchange = (async () => {
    const res = await fetch(url, {
      method,
      headers,
      body: body === undefined ? undefined : JSON.stringify(body),
      signal: controller.signal,
    });
    return { status: res.status, ok: res.ok, text: await res.text() };
  })();
  exchange.catch(() => undefined); // a late failure after the time-out is nobody's business
  try {
    return await Promise.race([exchange, expired]);
  } finally {
    clearTimeout(timer);
  }
}

function parseJson(text: string): unknown {
  return JSON.parse(text);
}

function errorField(reply: unknown): string | null {
  const error = isObject(reply) ? reply.error : undefined;
  return typeof error === 'string' && error !== '' ? error : null;
}

/** Browser GET: the parsed reply on 2xx, null on anything else; never rejects. */
export async function webApiGetJson<T = unknown>(path: string): Promise<T | null> {
  const account = parseExchangePath(path);
  if (account && isBackedOff(account, Date.now())) return null;
  try {
    const reply = await send(apiUrl(path), { token: getWebAuthToken() });
    if (account) {
      if (reply.ok) clearBackoff(account);
      else if (reply.status === 409 && errorField(safeJson(reply.text)) === 'connecting') stepBackoff(account, Date.now());
    }
    if (!reply.ok) return null;
    return parseJson(reply.text) as T;
  } catch (err) {
    console.warn(`[webApiGetJson] ${path} failed:`, err);
    return null;
  }
}

function safeJson(text: string): unknown {
  try {
    return parseJson(text);
  } catch {
    return null;
  }
}

/** Browser POST: the parsed reply on 2xx; rejects with the reply's error, "HTTP {status}" or the network error. */
export async function webApiPostJson<T = unknown>(path: string, body: unknown): Promise<T> {
  const reply = await send(apiUrl(path), { method: 'POST', body, token: getWebAuthToken() });
  const parsed = reply.text === '' ? {} : (safeJson(reply.text) ?? {});
  if (!reply.ok) throw new Error(errorField(parsed) ?? `HTTP ${reply.status}`);
  return parsed as T;
}

/** Browser DELETE: true on 2xx, false otherwise; never rejects. */
export async function webApiDelete(path: string): Promise<boolean> {
  try {
    return (await send(apiUrl(path), { method: 'DELETE', token: getWebAuthToken() })).ok;
  } catch {
    return false;
  }
}

/** Authenticated POST on either path; resolves with the parsed reply whatever the status. */
export async function apiPost<T = unknown>(path: string, body: unknown = {}): Promise<T> {
  if (isDesktop()) return invoke<T>('api_post', { path: withSlash(path), body });
  const reply = await send(apiUrl(path), { method: 'POST', body, token: getWebAuthToken() });
  try {
    return parseJson(reply.text) as T;
  } catch {
    throw new Error(`POST ${withSlash(path)} → HTTP ${reply.status}: the reply is not JSON`);
  }
}

/** A shell command's list; [] when the command fails or answers anything else. */
export async function invokeList<T>(command: string, args: Record<string, unknown> = {}): Promise<T[]> {
  try {
    const rows = await invoke<unknown>(command, args);
    return Array.isArray(rows) ? (rows as T[]) : [];
  } catch {
    return [];
  }
}

/** Authenticated GET on the desktop path (the shell's `api_get`). */
export function apiGet<T = unknown>(path: string): Promise<T> {
  return invoke<T>('api_get', { path: withSlash(path) });
}

/** GET of a backend path: `api_get` on the desktop, else the backend-mode base with its token. */
export async function backendGetJson<T = unknown>(path: string): Promise<T> {
  if (isDesktop()) return apiGet<T>(path);
  return backendRequest<T>('GET', path, undefined, 10_000);
}

/** POST of a JSON body to a backend path: `api_post` on the desktop. */
export async function backendPostJson<T = unknown>(path: string, body: unknown): Promise<T> {
  if (isDesktop()) return invoke<T>('api_post', { path: withSlash(path), body });
  return backendRequest<T>('POST', path, body, 12_000);
}

async function backendRequest<T>(method: string, path: string, body: unknown, timeoutMs: number): Promise<T> {
  const config = getBackendConfig();
  const base = (config.apiBaseUrl ?? apiBase).replace(/\/$/, '');
  const reply = await send(base + withSlash(path), { method, body, token: config.authToken, timeoutMs });
  try {
    return parseJson(reply.text) as T;
  } catch {
    throw new Error(`${method} ${withSlash(path)} → HTTP ${reply.status}: the reply is not JSON`);
  }
}

const OPENABLE = new Set(['http:', 'https:', 'mailto:']);

/** The link if it may be handed to a browser; a javascript: or file: link never is. */
function openableUrl(url: unknown): string | null {
  if (typeof url !== 'string') return null;
  try {
    return OPENABLE.has(new URL(url).protocol) ? url : null;
  } catch {
    return null;
  }
}

/** Opens a link outside the app: the system browser on the desktop, a new tab in a browser. */
export function openUrl(url: string): void {
  const safe = openableUrl(url);
  if (safe === null) {
    console.warn('[openUrl] failed:', new Error(`only http, https and mailto links can be opened: ${String(url)}`));
    return;
  }
  if (isDesktop()) {
    invoke('open_external_url', { url: safe }).catch((err: unknown) => console.warn('[openUrl] failed:', err));
    return;
  }
  // No opener: the opened page must not be able to navigate ours.
  window.open(safe, '_blank', 'noopener');
}
