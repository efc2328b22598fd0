// Cloud MetaTrader terminals that the backend runs for MT5 accounts.
import { errorText, invoke, isDesktop } from '../shellBridge';
import { clearBackoff } from './backoff';
import { apiGet, isObject, webApiGetJson, webApiPostJson } from './http';
import { NOT_ON_DESKTOP } from './risk';
import { queryString } from './account';
import { optionalText, readRecord } from '../schema';
import { z } from '../zod';

export const MT5_READY_TIMEOUT_MS = 420_000;
const MT5_POLL_MS = 2_000;

export class Mt5ConnectError extends Error {
  readonly code: string;
  readonly reason: string | undefined;

  constructor(code: string, message?: string, reason?: string) {
    super(message || code);
    this.name = 'Mt5ConnectError';
    this.code = code;
    this.reason = reason;
  }
}

export interface Mt5Reply {
  ok: boolean;
  error?: string;
  [key: string]: unknown;
}

function failure(err: unknown): Mt5Reply {
  return { ok: false, error: err instanceof Error ? err.message : errorText(err) };
}

// The backend's answer says whether it took the request; one that does not is refused (reported).
const replySchema = z.looseObject({ ok: z.boolean(), error: optionalText });
const statusSchema = z.looseObject({ ok: z.boolean(), active: z.boolean().catch(false), workers: z.array(z.unknown()).catch([]) });

function mt5Reply(reply: unknown): Mt5Reply {
  return readRecord(reply, replySchema, 'cloud MetaTrader reply') ?? { ok: false, error: 'unreadable_reply' };
}

export async function provisionCloudMt5(
  exchange: string, login: string, password: string, server: string, mode: string,
  accountId?: string | null, platform?: string | null,
): Promise<Mt5Reply> {
  const body: Record<string, unknown> = { exchange, mt5_login: login, mt5_password: password, mt5_server: server, mode };
  if (accountId) body.accountId = accountId;
  if (platform) body.platform = platform;
  try {
    if (isDesktop()) return mt5Reply(await invoke<unknown>('api_post', { path: '/cloud-mt5/provision', body }));
    return mt5Reply(await webApiPostJson<unknown>('/cloud-mt5/provision', body));
  } catch (err) {
    return failure(err);
  }
}

function sleep(ms: number): Promise<void> {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

function text(value: unknown): string | undefined {
  return typeof value === 'string' ? value : undefined;
}

/**
 * Polls until the account's terminal is ready (true) or the time runs out (false); rejects with
 * Mt5ConnectError when the broker refuses the credentials, the terminal stops or stays unreachable.
 */
export async function waitForMt5Ready(
  exchange: string, mode: string, timeoutMs: number = MT5_READY_TIMEOUT_MS, accountId?: string | null,
  onProgress?: (status: string, elapsedMs: number) => void,
  signal?: AbortSignal,
): Promise<boolean> {
  const path = '/cloud-mt5/ready' + queryString([['exchange', exchange], ['mode', mode], ['accountId', accountId]]);
  const started = Date.now();
  const deadline = started + timeoutMs;
  let last = 'starting';
  while (Date.now() < deadline) {
    await sleep(MT5_POLL_MS);
    if (signal?.aborted) return false;
    let reply: unknown = null;
    try {
      reply = isDesktop() ? await apiGet(path) : await webApiGetJson(path);
    } catch {
      reply = null;
    }
    if (signal?.aborted) return false;
    if (!isObject(reply)) continue;
    if (reply.ready === true) {
      clearBackoff({ exchange, testnet: mode === 'demo', accountId });
      return true;
    }
    if (reply.status === 'auth_failed' || reply.error === 'invalid_credentials') {
      throw new Mt5ConnectError('auth_failed', text(reply.message), text(reply.reason));
    }
    if (reply.status === 'failed') {
      throw new Mt5ConnectError(text(reply.error) || 'mt_stopped', text(reply.message));
    }
    if (typeof reply.status === 'string') last = reply.status;
    onProgress?.(last, Date.now() - started);
  }
  if (last === 'broker_unreachable') throw new Mt5ConnectError('broker_unreachable');
  return false;
}

export async function stopCloudMt5(exchange: string, mode: string): Promise<Mt5Reply> {
  if (!isDesktop()) return { ok: false, error: NOT_ON_DESKTOP };
  try {
    return mt5Reply(await invoke<unknown>('api_post', { path: '/cloud-mt5/stop', body: { exchange, mode } }));
  } catch (err) {
    return failure(err);
  }
}

export interface CloudMt5Status {
  ok: boolean;
  active: boolean;
  workers: unknown[];
  [key: string]: unknown;
}

export async function getCloudMt5Status(): Promise<CloudMt5Status> {
  const none: CloudMt5Status = { ok: false, active: false, workers: [] };
  if (!isDesktop()) return none;
  try {
    const reply = await apiGet<unknown>('/cloud-mt5/status');
    return readRecord(reply, statusSchema, 'cloud MetaTrader status') ?? none;
  } catch {
    return none;
  }
}
