// The backend's copies of the kill switch and God State, and the one reader of their records (the
// shell's local switch is read by it too). Each helper resolves null when the backend could not be
// reached, never rejects, and on the desktop retries a failed request three times (1 s, 2 s, 4 s,
// plus up to 0.5 s). Every attempt has its own time-out, so a
// request that hangs cannot hold an emergency stop.
import { RECORD_TIME, readTimeMs, timeMember, type TimeWindow } from '../bounds';
import { optionalFlag, optionalNumber, readRecord, reportOnce } from '../schema';
import { invoke, isDesktop } from '../shellBridge';
import { sleep, withTimeout } from '../timeout';
import { sameUser, userTag } from '../userChange';
import { z } from '../zod';
import { isObject, webApiGetJson, webApiPostJson } from './http';

export const cloudStateTiming = {
  retryDelaysMs: [1_000, 2_000, 4_000] as readonly number[],
  jitterMs: 500,
  attemptTimeoutMs: 12_000,
};

export type KillMode = 'cancel' | 'flatten';

export interface KillActions {
  cancelled?: number;
  closed?: unknown[];
  cancel_failures?: unknown[];
  close_failures?: unknown[];
  skipped?: unknown[];
}

export interface CloudKillSwitchReply {
  ok?: boolean;
  actions?: KillActions;
  [key: string]: unknown;
}

export interface CloudKillSwitchEntry {
  active?: boolean;
  reason?: string | null;
  set_at_ms?: number | null;
  mode?: string | null;
}

export interface CloudKillSwitch extends CloudKillSwitchEntry {
  per_exchange?: Record<string, CloudKillSwitchEntry | null>;
}

export interface CloudGodMode {
  active?: boolean;
  expires_at_ms?: number | null;
  reason?: string | null;
}

export interface CloudGodModeReply {
  ok?: boolean;
  god_mode?: CloudGodMode;
}

// Where a stop is set or released, or limits are lifted, a member of the wrong type makes the
// whole record unreadable: it changes nothing and is reported once. Members only shown are
// dropped when of the wrong type, and that is reported once too.
const shownText = z.string().nullable().optional().catch((ctx) => {
  reportOnce('[cloud state] dropped a text of the wrong type', ctx.value);
  return undefined;
});
const optionalList = z.array(z.unknown()).optional().catch(undefined);

const killActionsSchema = z.object({
  cancelled: optionalNumber,
  closed: optionalList,
  cancel_failures: optionalList,
  close_failures: optionalList,
  skipped: optionalList,
});

const killEntrySchema = z.object({
  active: z.boolean().optional(),
  reason: shownText,
  // A time that is no time since 2000 and up to now is dropped: the stop stands, set "now".
  set_at_ms: timeMember('kill switch time'),
  mode: shownText,
});

const killSwitchSchema = killEntrySchema.extend({
  // An account without an entry (or with null) is not stopped.
  per_exchange: z.record(z.string(), killEntrySchema.nullable()).optional(),
});

// God State lasts an hour at most: an expiry further off (or no time at all) is none to trust.
const GOD_EXPIRY: TimeWindow = { ...RECORD_TIME, futureMs: 2 * 3_600_000 };
const godExpiry = z.unknown().transform((v, ctx): number | null | undefined => {
  if (v === undefined || v === null) return v;
  // A state that is off is sent with 0 (or less) for no expiry.
  if (typeof v === 'number' && v <= 0) return null;
  const ms = readTimeMs(v, 'God State expiry', GOD_EXPIRY);
  if (ms !== null) return ms;
  ctx.issues.push({ code: 'custom', message: 'an expiry that is no time', input: v });
  return z.NEVER;
}).optional();

const godModeFields = z.object({
  active: z.boolean().optional(),
  expires_at_ms: godExpiry,
  reason: shownText,
});

// Lifted limits are open only until their end: a state on whose end has passed is over.
function openOnlyUntilItsEnd<T extends z.infer<typeof godModeFields>>(state: T): T {
  const ended = state.active === true && typeof state.expires_at_ms === 'number' && state.expires_at_ms <= Date.now();
  return ended ? { ...state, active: false } : state;
}

const godModeSchema = godModeFields.transform(openOnlyUntilItsEnd);

const killReplySchema = z.looseObject({ ok: optionalFlag, actions: killActionsSchema.optional().catch(undefined) });
const godReplySchema = z.object({ ok: optionalFlag, god_mode: godModeSchema.optional().catch(undefined) });

/** Drops the members a record does not carry, so an absent one reads as absent, not undefined. */
function present<T extends object>(record: T): T {
  return Object.fromEntries(Object.entries(record).filter(([, v]) => v !== undefined)) as T;
}

/** Runs a backend request with the retries above; null when every attempt failed. */
export async function attempt<T>(run: () => Promise<T>, what: string): Promise<T | null> {
  const delays = cloudStateTiming.retryDelaysMs;
  const tag = userTag();
  for (let i = 0; ; i += 1) {
    // The shell sends each attempt with the token of whoever is signed in by then: a retry of the
    // previous user's stop would halt the next user's trading.
    if (!sameUser(tag)) return null;
    try {
      return await withTimeout(run(), cloudStateTiming.attemptTimeoutMs, what);
    } catch (err) {
      const wait = delays[i];
      if (wait === undefined) {
        console.warn(`[cloudState] ${what} failed:`, err);
        return null;
      }
      await sleep(wait + Math.random() * cloudStateTiming.jitterMs);
    }
  }
}

export function cloudPost<T>(path: string, body: unknown): Promise<T | null> {
  return attempt(
    () => (isDesktop() ? invoke<T>('api_post', { path, body }) : webApiPostJson<T>(path, body)),
    `POST ${path}`,
  );
}

/** Desktop GETs retry; the browser's GET never rejects, so it is asked once. */
export async function cloudGet(path: string): Promise<unknown> {
  if (isDesktop()) return attempt(() => invoke<unknown>('api_get', { path }), `GET ${path}`);
  try {
    return await withTimeout(webApiGetJson(path), cloudStateTiming.attemptTimeoutMs, `GET ${path}`);
  } catch {
    return null;
  }
}

export async function pushKillSwitchToCloud(
  active: boolean, reason: string, mode: KillMode = 'cancel', exchange?: string,
): Promise<CloudKillSwitchReply | null> {
  const body: Record<string, unknown> = { active, reason, mode };
  if (exchange) body.exchange = exchange;
  const reply = await cloudPost<unknown>('/state/kill-switch', body);
  // Any record means the backend took the stop; what it reports doing is read as far as it goes.
  if (!isObject(reply)) return null;
  const read = killReplySchema.parse(reply);
  return present({ ...read, ...(read.actions ? { actions: present(read.actions) } : {}) });
}

/** A kill-switch record, or null (reported once) when it cannot be read: it then changes nothing. */
export function readKillSwitchRecord(value: unknown, what = 'cloud kill switch'): CloudKillSwitch | null {
  return readRecord(value, killSwitchSchema, what);
}

// The shell's own switch always says whether it is on: an answer that does not is no answer.
const localKillSwitchSchema = killEntrySchema.extend({ active: z.boolean() });

/** The shell's switch (its status or the answer to setting it), or null (reported once) when unreadable. */
export function readLocalKillSwitch(value: unknown): (CloudKillSwitchEntry & { active: boolean }) | null {
  return readRecord(value, localKillSwitchSchema, 'local kill switch');
}

/** A God State record, or null (reported once) when it cannot be read. */
export function readGodModeRecord(value: unknown, what = 'cloud God State'): CloudGodMode | null {
  return readRecord(value, godModeSchema, what);
}

// The shell's God State always says whether it is on.
const localGodModeSchema = godModeFields.extend({ active: z.boolean() }).transform(openOnlyUntilItsEnd);

/** The shell's God State (its status or the answer to a change), or null (reported once) when unreadable. */
export function readLocalGodMode(value: unknown): CloudGodMode | null {
  return readRecord(value, localGodModeSchema, 'local God State');
}

export async function fetchKillSwitchFromCloud(): Promise<CloudKillSwitch | null> {
  const reply = await cloudGet('/state/kill-switch');
  if (!isObject(reply) || reply.kill_switch === undefined || reply.kill_switch === null) return null;
  return readKillSwitchRecord(reply.kill_switch);
}

export async function pushGodModeToCloud(active: boolean, expiresAtMs: number | null, reason: string): Promise<CloudGodModeReply | null> {
  const reply = await cloudPost<unknown>('/state/god-mode', { active, expires_at_ms: expiresAtMs ?? 0, reason });
  if (!isObject(reply)) return null;
  const read = godReplySchema.parse(reply);
  if (isObject(reply.god_mode) && !read.god_mode) readRecord(reply.god_mode, godModeSchema, 'cloud God State');
  return present(read);
}

export async function fetchGodModeFromCloud(): Promise<CloudGodMode | null> {
  const reply = await cloudGet('/state/god-mode');
  if (!isObject(reply) || reply.god_mode === undefined || reply.god_mode === null) return null;
  return readGodModeRecord(reply.god_mode);
}
