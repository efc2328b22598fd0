// Backend calls of the TradingView, alert-channel and reminder panels: the shell's api_* commands
// on the desktop, the backend with the bearer token in a browser. Ids are always URL-encoded.
import { z } from '../../core/zod';
import { backendGetJson, backendPostJson, isObject, webApiDelete, webApiGetJson, webApiPostJson } from '../../core/bridge/http';
import { optionalFlag, optionalText, readList, readRecord } from '../../core/schema';
import { errorText, invoke, isDesktop } from '../../core/shellBridge';

const segment = encodeURIComponent;

/** GET: the answer, or null when the call fails. */
async function getJson<T>(path: string): Promise<T | null> {
  if (!isDesktop()) return webApiGetJson<T>(path);
  try {
    return await invoke<T>('api_get', { path });
  } catch {
    return null;
  }
}

/** POST: the answer; rejects with the failure text. */
function postJson<T>(path: string, body: unknown = {}): Promise<T> {
  return isDesktop() ? invoke<T>('api_post', { path, body }) : webApiPostJson<T>(path, body);
}

async function postOrNull<T>(path: string, body: unknown = {}): Promise<T | null> {
  try {
    return await postJson<T>(path, body);
  } catch {
    return null;
  }
}

const text = (v: unknown) => (typeof v === 'string' ? v : '');

// ---------------------------------------------------------------------------------------------
// TradingView

export interface TradingViewOrder {
  side?: string;
  quantity?: number | string;
  symbol?: string;
  cashMode?: string;
}

export interface TradingViewEvent {
  id: string;
  at: string | number;
  status: string;
  text: string;
  order?: TradingViewOrder | null;
  outcome?: string | null;
}

export interface TradingViewTrigger {
  id: string;
  label: string;
}

// The records as the panels read them: an id is needed to act on a record; other members of the
// wrong type are dropped or default to empty.
const recordId = z.union([z.string().min(1), z.number().transform(String)]);
const textOrNumber = z.union([z.string(), z.number()]);

const tradingViewEvent: z.ZodType<TradingViewEvent> = z.object({
  id: recordId,
  at: textOrNumber.catch(''),
  status: z.string().catch(''),
  text: z.string().catch(''),
  order: z.object({ side: optionalText, quantity: textOrNumber.optional().catch(undefined), symbol: optionalText, cashMode: optionalText })
    .nullable().optional().catch(undefined),
  outcome: z.string().nullable().optional().catch(undefined),
});

const tradingViewTrigger: z.ZodType<TradingViewTrigger> = z.object({ id: recordId, label: z.string().catch('') });

/** The readable events of a GET "/tradingview/events" answer. */
export function readTradingViewEvents(reply: unknown): TradingViewEvent[] {
  return readList(isObject(reply) ? reply.events : null, tradingViewEvent, 'tradingview events', 200);
}

/** The readable triggers of a GET "/tradingview/triggers" answer. */
export function readTradingViewTriggers(reply: unknown): TradingViewTrigger[] {
  return readList(isObject(reply) ? reply.triggers : null, tradingViewTrigger, 'tradingview triggers', 200);
}

export async function getTradingViewHook(): Promise<string | null> {
  const reply = await getJson<{ url?: unknown }>('/tradingview/hook');
  return text(reply?.url) || null;
}

export async function rotateTradingViewHook(): Promise<string | null> {
  const reply = await postOrNull<{ url?: unknown }>('/tradingview/hook/rotate');
  return text(reply?.url) || null;
}

export async function getTradingViewEvents(): Promise<TradingViewEvent[]> {
  return readTradingViewEvents(await getJson<unknown>('/tradingview/events'));
}

export async function getTradingViewTriggers(): Promise<TradingViewTrigger[]> {
  return readTradingViewTriggers(await getJson<unknown>('/tradingview/triggers'));
}

export async function decideTradingViewEvent(id: string, decision: 'approve' | 'reject'): Promise<TradingViewEvent | null> {
  const reply = await postOrNull<unknown>(`/tradingview/events/${segment(id)}/${decision}`);
  return isObject(reply) && reply.event !== undefined ? readRecord(reply.event, tradingViewEvent, 'tradingview event') : null;
}

export async function deleteTradingViewTrigger(id: string): Promise<boolean> {
  const path = `/tradingview/triggers/${segment(id)}`;
  if (!isDesktop()) return webApiDelete(path);
  try {
    await invoke('api_delete', { path });
    return true;
  } catch {
    return false;
  }
}

// ---------------------------------------------------------------------------------------------
// Alert channels

export type AlertKind = 'alerts' | 'trades' | 'safety';
export const ALERT_KINDS: readonly AlertKind[] = ['alerts', 'trades', 'safety'];

export interface AlertChannels {
  webhook?: { url: string; secret: string; enabled: boolean; last_status?: string | number | null } | null;
  events?: Partial<Record<AlertKind, boolean>>;
  sent?: { webhook?: boolean };
}

export type AlertErrorCode = 'https_only' | 'private_address' | 'invalid' | 'rate_limited' | 'failed';
export type AlertChannelsResult = AlertChannels | { error: AlertErrorCode };

const CODES: readonly AlertErrorCode[] = ['https_only', 'private_address', 'invalid', 'rate_limited'];

const alertChannels: z.ZodType<AlertChannels> = z.object({
  // A webhook without a text address cannot be shown or changed: it counts as none.
  webhook: z.object({
    url: z.string(),
    secret: z.string().catch(''),
    enabled: z.boolean().catch(false),
    last_status: z.union([z.string(), z.number()]).nullable().optional().catch(undefined),
  }).nullable().optional().catch(undefined),
  events: z.object({ alerts: optionalFlag, trades: optionalFlag, safety: optionalFlag }).optional().catch(undefined),
  sent: z.object({ webhook: optionalFlag }).optional().catch(undefined),
});

/** The alert-channel settings of an answer, or null when it holds none. */
export function readChannels(reply: unknown): AlertChannels | null {
  return isObject(reply) ? readRecord(reply, alertChannels, 'alert channels') : null;
}

export function alertErrorCode(failure: unknown): AlertErrorCode {
  const message = errorText(failure);
  return CODES.find((code) => message.includes(code)) ?? 'failed';
}

export function isAlertError(result: AlertChannelsResult): result is { error: AlertErrorCode } {
  return 'error' in result && typeof result.error === 'string';
}

async function channelsCall(path: string, body: unknown = {}): Promise<AlertChannelsResult> {
  try {
    return readChannels(await postJson<unknown>(path, body)) ?? { error: 'failed' };
  } catch (err) {
    return { error: alertErrorCode(err) };
  }
}

export async function getAlertChannels(): Promise<AlertChannels | null> {
  return readChannels(await getJson<unknown>('/alerts/channels'));
}

export const saveAlertWebhook = (url: string) => channelsCall('/alerts/channels/webhook', { url });
export const rotateAlertSecret = () => channelsCall('/alerts/channels/webhook/rotate');
export const setAlertPrefs = (prefs: { webhook_enabled: boolean } | { events: Partial<Record<AlertKind, boolean>> }) =>
  channelsCall('/alerts/channels/prefs', prefs);
export const sendAlertTest = () => channelsCall('/alerts/channels/test');

export async function removeAlertWebhook(): Promise<AlertChannelsResult> {
  const path = '/alerts/channels/webhook';
  if (isDesktop()) {
    try {
      return readChannels(await invoke<unknown>('api_delete', { path })) ?? { error: 'failed' };
    } catch (err) {
      return { error: alertErrorCode(err) };
    }
  }
  if (!(await webApiDelete(path))) return { error: 'failed' };
  return (await getAlertChannels()) ?? { error: 'failed' };
}

// ---------------------------------------------------------------------------------------------
// Reminders

/** The morning reminder, or null when the preferences could not be read. */
export async function getMorningReminder(): Promise<boolean | null> {
  try {
    const reply = await backendGetJson<{ preferences?: { morning?: unknown } }>('/push/preferences');
    if (!isObject(reply?.preferences)) return null;
    return reply.preferences.morning !== false;
  } catch {
    return null;
  }
}

/** Saves the morning reminder; the saved value, or null when the answer holds no preferences. */
export async function setMorningReminder(morning: boolean): Promise<boolean | null> {
  try {
    const reply = await backendPostJson<{ preferences?: { morning?: unknown } }>('/push/preferences', { morning });
    if (!isObject(reply?.preferences)) return null;
    return reply.preferences.morning !== false;
  } catch {
    return null;
  }
}
