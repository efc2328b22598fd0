// Whether a person is at the screen (reported to the shell, and sent as "x-client-active" on our
// own authorised requests to the backend), and which areas of the app received input (posted to
// the backend once a minute).
import { apiPost } from './bridge/http';
import { invoke, isDesktop } from './shellBridge';
import { INPUT_EVENTS } from './inputEvents';
import { registerUserReset } from './userChange';

export const ACTIVITY_WINDOW_MS = 300_000;
export const ACTIVITY_RECHECK_MS = 30_000;
export const CLIENT_ACTIVE_HEADER = 'x-client-active';
export const ATTENTION_REPORT_MS = 60_000;
export const ATTENTION_MOVE_SAMPLE_MS = 5_000;
export const ATTENTION_MAX_AREAS = 6;

export const ATTENTION_AREAS = [
  'chat', 'trading', 'chart', 'sentinel', 'auto_mode', 'connections', 'settings', 'support', 'markets',
  'portfolio', 'trade_history', 'journal',
] as const;
export type AttentionArea = (typeof ATTENTION_AREAS)[number];
const AREAS: ReadonlySet<string> = new Set(ATTENTION_AREAS);

export function isAttentionArea(value: unknown): value is AttentionArea {
  return typeof value === 'string' && AREAS.has(value);
}

const LISTEN = { capture: true, passive: true } as const;

let lastInputAt = Date.now();
let activityInstalled = false;
let reported: boolean | null = null;

export function isClientActive(now = Date.now()): boolean {
  const visible = typeof document === 'undefined' || document.visibilityState !== 'hidden';
  return visible && now - lastInputAt < ACTIVITY_WINDOW_MS;
}

function reportToShell(): void {
  if (!isDesktop()) return;
  const active = isClientActive();
  if (active === reported) return;
  reported = active;
  invoke('set_client_active', { active }).catch(() => {
    // forgotten, so the next check reports again
    if (reported === active) reported = null;
  });
}

function requestUrl(input: RequestInfo | URL): string {
  if (typeof input === 'string') return input;
  if (input instanceof URL) return input.href;
  return input.url;
}

function originOf(url: string): string | null {
  try {
    return new URL(url, window.location.href).origin;
  } catch {
    return null;
  }
}

export function installClientActivity(origins: readonly string[]): void {
  if (activityInstalled || typeof window === 'undefined') return;
  activityInstalled = true;
  const wanted = new Set(origins.map(originOf).filter((o): o is string => o !== null && o !== 'null'));

  const onInput = () => {
    lastInputAt = Date.now();
    reportToShell();
  };
  for (const name of INPUT_EVENTS) window.addEventListener(name, onInput, LISTEN);
  document.addEventListener('visibilitychange', reportToShell);
  setInterval(reportToShell, ACTIVITY_RECHECK_MS);
  reportToShell();

  const original = window.fetch.bind(window);
  window.fetch = (input: RequestInfo | URL, init?: RequestInit) => {
    let nextInput = input;
    let nextInit = init;
    try {
      const origin = originOf(requestUrl(input));
      if (origin !== null && wanted.has(origin)) {
        const fromRequest = init?.headers === undefined && input instanceof Request;
        const headers = new Headers(fromRequest ? (input as Request).headers : init?.headers);
        if (headers.has('authorization')) {
          headers.set(CLIENT_ACTIVE_HEADER, isClientActive() ? '1' : '0');
          if (fromRequest) nextInput = new Request(input as Request, { headers });
          else nextInit = { ...init, headers };
        }
      }
    } catch {
      nextInput = input;
      nextInit = init;
    }
    return original(nextInput, nextInit);
  };
}

// ---------------------------------------------------------------------------------------------
// Attention

export type AttentionProvider = () => AttentionArea | string | null | undefined;

const providers: AttentionProvider[] = [];
const touched = new Set<AttentionArea>();
let attentionInstalled = false;
let lastSampledMove = -Infinity;

// The areas one user touched are theirs: the next user's first report names only their own.
registerUserReset('touched', () => touched.clear());

export function registerAttentionProvider(provider: AttentionProvider): () => void {
  providers.push(provider);
  let registered = true;
  return () => {
    if (!registered) return;
    registered = false;
    const i = providers.indexOf(provider);
    if (i >= 0) providers.splice(i, 1);
  };
}

function providerArea(): AttentionArea | null {
  for (const provider of providers) {
    try {
      const area = provider();
      if (isAttentionArea(area)) return area;
    } catch {
      // a provider that throws names nothing
    }
  }
  return null;
}

function eventArea(event: Event): AttentionArea | null {
  const target = event.target;
  const marked = target instanceof Element ? target.closest('[data-attention]') : null;
  const value = marked?.getAttribute('data-attention');
  return isAttentionArea(value) ? value : providerArea();
}

/** Sends what was touched since the last report; exported for tests and the page's unload. */
export async function flushAttention(signedIn: () => boolean): Promise<void> {
  const areas = [...touched];
  touched.clear();
  if (!isClientActive() || !signedIn()) return;
  const front = providerArea();
  if (front && !areas.includes(front)) areas.push(front);
  const list = areas.slice(0, ATTENTION_MAX_AREAS);
  if (list.length === 0) return;
  try {
    await apiPost('/me/attention', { areas: list });
  } catch {
    // dropped; its areas are not resent
  }
}

export function installAttentionTracking(signedIn: () => boolean): void {
  if (attentionInstalled || typeof window === 'undefined') return;
  attentionInstalled = true;
  const note = (event: Event) => {
    const area = eventArea(event);
    if (area) touched.add(area);
  };
  for (const name of ['pointerdown', 'keydown', 'wheel', 'touchstart'] as const) window.addEventListener(name, note, LISTEN);
  window.addEventListener('pointermove', (event) => {
    const now = Date.now();
    if (now - lastSampledMove < ATTENTION_MOVE_SAMPLE_MS) return;
    lastSampledMove = now;
    note(event);
  }, LISTEN);
  setInterval(() => void flushAttention(signedIn), ATTENTION_REPORT_MS);
}
