// Per-account back-offs that keep polled panels from hammering an account that is still connecting
// or whose daily P&L cannot be computed. Module state, forgotten when the user changes.
import { registerUserReset } from '../userChange';

export interface AccountRef {
  exchange: string;
  testnet?: boolean | null;
  accountId?: string | null;
}

const CONNECTING_STEPS_MS = [10_000, 20_000, 40_000, 60_000] as const;
const connecting = new Map<string, { until: number; step: number }>();

function connectingKey({ exchange, testnet, accountId }: AccountRef): string {
  return `${exchange.toLowerCase()}|${testnet ? 'demo' : 'live'}|${accountId || 'default'}`;
}

export function isBackedOff(account: AccountRef, now: number): boolean {
  const entry = connecting.get(connectingKey(account));
  return entry !== undefined && now < entry.until;
}

/** 10, 20, 40, 60, 60 ... seconds; only a clear resets the ladder. */
export function stepBackoff(account: AccountRef, now: number): void {
  const key = connectingKey(account);
  const previous = connecting.get(key);
  const step = previous ? Math.min(previous.step + 1, CONNECTING_STEPS_MS.length - 1) : 0;
  connecting.set(key, { step, until: now + (CONNECTING_STEPS_MS[step] as number) });
}

export function clearBackoff(account: AccountRef): void {
  connecting.delete(connectingKey(account));
}

/** The backend and the shell say "connecting ..." while an account's session is still being set up. */
export function isConnectingError(error: unknown): boolean {
  const text = error instanceof Error ? error.message : typeof error === 'string' ? error : '';
  return /^connecting\b/i.test(text.trim());
}

/** The account an "exchanges/{exchange}/{rest}" path is about, or null for any other path. */
export function parseExchangePath(path: string): AccountRef | null {
  const [pathPart = '', query = ''] = path.replace(/^\//, '').split('?', 2);
  const segments = pathPart.split('/');
  if (segments[0] !== 'exchanges' || !segments[1] || !segments[2]) return null;
  let exchange = segments[1];
  try {
    exchange = decodeURIComponent(exchange);
  } catch {
    // a malformed escape stays as written
  }
  const params = new URLSearchParams(query);
  return { exchange, testnet: params.get('testnet') === 'true', accountId: params.get('accountId') };
}

const DAILY_PNL_BASE_MS = 60_000;
const DAILY_PNL_CEILING_MS = 15 * 60_000;
const DAILY_PNL_UNSUPPORTED_MS = 60 * 60_000;
const dailyPnl = new Map<string, { failures: number; nextAt: number; unreadable?: boolean }>();

/** 'unreadable': an answer came that could not be read; it waits as a failure. */
export type DailyPnlOutcome = 'ok' | 'failed' | 'unsupported' | 'unreadable';

export function dailyPnlKey({ exchange, testnet, accountId }: AccountRef): string {
  return `${exchange.toLowerCase()}#${testnet ? 'testnet' : 'live'}#${accountId ?? ''}`;
}

export function dailyPnlDue(key: string, now: number): boolean {
  const entry = dailyPnl.get(key);
  return entry === undefined || now >= entry.nextAt;
}

/** Failures wait 0, 2, 4, 8, 15, 15 ... minutes; an unsupported account waits an hour. */
export function recordDailyPnl(key: string, outcome: DailyPnlOutcome, now: number): void {
  if (outcome === 'ok') {
    dailyPnl.delete(key);
    return;
  }
  if (outcome === 'unsupported') {
    dailyPnl.set(key, { failures: 0, nextAt: now + DAILY_PNL_UNSUPPORTED_MS });
    return;
  }
  const failures = (dailyPnl.get(key)?.failures ?? 0) + 1;
  const delay = failures < 2 ? 0 : Math.min(DAILY_PNL_BASE_MS * 2 ** (failures - 1), DAILY_PNL_CEILING_MS);
  dailyPnl.set(key, { failures, nextAt: now + delay, ...(outcome === 'unreadable' ? { unreadable: true } : {}) });
}

/** Whether the account's last answer could not be read (its figure is unknown while the read waits). */
export function dailyPnlUnreadable(key: string): boolean {
  return dailyPnl.get(key)?.unreadable === true;
}

// The back-offs are of the previous user's accounts.
registerUserReset('connecting', () => connecting.clear());
registerUserReset('dailyPnl', () => dailyPnl.clear());
