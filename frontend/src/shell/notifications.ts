// Operating-system notifications, with their sound, and the notifier that raises them for what the
// Sentinel does while the user looks elsewhere.
import { invoke, isDesktop } from '../core/shellBridge';
import { useI18n } from '../core/i18n/store';
import { playSound, type SoundName } from '../core/sounds';
import { userScopedKey } from '../core/backend';
import { readStorage, writeStorage } from '../core/storage';
import { registerUserReset } from '../core/userChange';
import { useSentinelStore, type SentinelActivityItem, type SentinelState } from '../sentinel/store';

export type NotificationKind = 'win' | 'loss' | 'alert' | 'info' | 'scan';

export interface NotificationRequest {
  title: string;
  body: string;
  type?: NotificationKind;
  sound?: boolean;
}

const SOUNDS: Partial<Record<NotificationKind, SoundName>> = { win: 'profit', loss: 'loss', alert: 'alert', scan: 'scan' };

export function soundOf(kind: NotificationKind): SoundName | null {
  return SOUNDS[kind] ?? null;
}

function browserNotification(): typeof Notification | null {
  return typeof window !== 'undefined' && 'Notification' in window ? window.Notification : null;
}

async function browserPermission(): Promise<boolean> {
  const N = browserNotification();
  if (!N) return false;
  if (N.permission === 'granted') return true;
  if (N.permission === 'denied') return false;
  return (await N.requestPermission()) === 'granted';
}

export async function ensureNotificationPermission(): Promise<boolean> {
  if (isDesktop()) {
    try {
      const N = browserNotification();
      const pageState = N?.permission ?? 'default';
      let granted = pageState === 'default' ? Boolean(await invoke('plugin:notification|is_permission_granted')) : pageState === 'granted';
      if (!granted) granted = (await invoke('plugin:notification|request_permission')) === 'granted';
      return granted;
    } catch {
      // the page's own permission decides below
    }
  }
  try {
    return await browserPermission();
  } catch {
    return false;
  }
}

function showInBrowser(title: string, body: string): void {
  const N = browserNotification();
  if (!N) return;
  new N(title, { body, tag: `orbeline-${Date.now()}` });
}

/** Plays the kind's sound and delivers the notification; never fails towards the caller. */
export async function notify(request: NotificationRequest): Promise<void> {
  const kind = request.type ?? 'info';
  try {
    if (request.sound !== false) {
      const sound = soundOf(kind);
      if (sound) playSound(sound);
    }
    if (isDesktop() && (await ensureNotificationPermission())) {
      await invoke('plugin:notification|notify', { options: { title: request.title, body: request.body } });
      return;
    }
    const N = browserNotification();
    if (!N) return;
    if (N.permission === 'granted') showInBrowser(request.title, request.body);
    else if (N.permission !== 'denied' && (await ensureNotificationPermission())) showInBrowser(request.title, request.body);
  } catch (err) {
    console.warn('[Notifications] Failed to send desktop notification:', err);
  }
}

// ---------------------------------------------------------------------------------------------
// Sentinel activity

export const WATERMARK_KEY = 'orbeline_sentinel_notified_through';
export const MAX_PER_BATCH = 5;
const BODY_LIMIT = 180;

export function kindOfActivity(item: Pick<SentinelActivityItem, 'severity' | 'type' | 'pnlUsd'>): NotificationKind | null {
  if (item.severity === 'critical') return 'alert';
  if (item.type === 'action') {
    const pnl = typeof item.pnlUsd === 'number' ? item.pnlUsd : 0;
    if (pnl > 0.005) return 'win';
    if (pnl < -0.005) return 'loss';
    return 'info';
  }
  if (item.severity === 'warning' || item.type === 'opportunity' || item.type === 'intervention') return 'alert';
  return null;
}

/** The shortest leading run of 20 or more characters ending a sentence; else the first 140. */
export function firstSentence(detail: string): string {
  const text = detail.trim();
  const re = /[.!?](?=\s|$)/g;
  for (let m = re.exec(text); m; m = re.exec(text)) {
    if (m.index + 1 >= 20) return text.slice(0, m.index + 1);
  }
  return text.slice(0, 140);
}

export function activityBody(item: Pick<SentinelActivityItem, 'title' | 'detail'>): string {
  const detail = typeof item.detail === 'string' ? firstSentence(item.detail) : '';
  const body = detail ? `${item.title}. ${detail}` : item.title;
  return body.slice(0, BODY_LIMIT);
}

/**
 * Timestamps are compared as instants: texts of different ISO forms ("Z", offsets, fractions) do
 * not sort in time order as text. An item without a readable time is skipped.
 */
export function timeOf(text: unknown): number | null {
  if (typeof text !== 'string') return null;
  const at = Date.parse(text);
  return Number.isFinite(at) ? at : null;
}

export interface ActivityBatch {
  items: SentinelActivityItem[];
  watermark: string | null;
}

/** What to notify for a list, given the stored watermark, and the watermark to keep. */
export function newActivity(list: readonly SentinelActivityItem[], watermark: string | null): ActivityBatch {
  const timed = list
    .map((item) => ({ item, at: timeOf(item.timestamp) }))
    .filter((e): e is { item: SentinelActivityItem; at: number } => e.at !== null)
    .sort((a, b) => a.at - b.at);
  if (timed.length === 0) return { items: [], watermark };
  const newest = timed[timed.length - 1]!;
  const mark = timeOf(watermark);
  if (mark === null) return { items: [], watermark: newest.item.timestamp };
  const later = timed.filter((e) => e.at > mark);
  return {
    items: later.slice(-MAX_PER_BATCH).map((e) => e.item),
    watermark: newest.at > mark ? newest.item.timestamp : watermark,
  };
}

export function sentinelTitle(sentinel: { exchange?: unknown; cashMode?: unknown } | null): string {
  const t = useI18n.getState().t;
  const exchange = typeof sentinel?.exchange === 'string' ? sentinel.exchange : '';
  if (!exchange) return t('app.sentinel', 'Didizaza Duvizeze');
  const name = exchange.charAt(0).toUpperCase() + exchange.slice(1).toLowerCase();
  const mode = sentinel?.cashMode === 'live' ? t('notify.mode_live', 'live') : t('notify.mode_paper', 'paper (demo)');
  return t('notify.sentinel_title', 'Didizaza Duvizeze · {exchange} {mode}', { exchange: name, mode });
}

let started = false;
let stopListening: (() => void) | null = null;
let lastSeen: readonly SentinelActivityItem[] | null = null;

function onStore(state: SentinelState): void {
  const list = state.activity;
  if (list === lastSeen || !Array.isArray(list) || list.length === 0) return;
  lastSeen = list;
  // Each user's own watermark: one user's activity never moves or reads another's.
  const key = userScopedKey(WATERMARK_KEY);
  const batch = newActivity(list, readStorage(key));
  if (batch.watermark !== null && batch.watermark !== readStorage(key)) writeStorage(key, batch.watermark);
  if (batch.items.length === 0) return;
  const title = sentinelTitle(state.sentinel);
  for (const item of batch.items) {
    const kind = kindOfActivity(item);
    if (kind) void notify({ title, body: activityBody(item), type: kind });
  }
}

/** Started once per page; later calls do nothing. */
export function startSentinelNotifier(): void {
  if (started) return;
  started = true;
  void ensureNotificationPermission();
  onStore(useSentinelStore.getState());
  stopListening = useSentinelStore.subscribe(onStore);
}

// The list last seen is the previous user's.
registerUserReset('sentinelNotifier', () => {
  lastSeen = null;
});

/** For tests: forget that the notifier ran. */
export function resetSentinelNotifierForTests(): void {
  stopListening?.();
  stopListening = null;
  started = false;
  lastSeen = null;
}
