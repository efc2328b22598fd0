// The signed-in user's notices (account and service messages with a read state) and alerts
// (trading events), fetched every minute and on focus; a new urgent notice raises a toast once
// per device.
import { z } from '../core/zod';
import { create } from 'zustand';
import { userScopedKey } from '../core/backend';
import { RECORD_TIME, TIME_MARGIN_MS, readTimeMs } from '../core/bounds';
import { backendGetJson, backendPostJson, isObject } from '../core/bridge/http';
import { registerLiveTarget } from '../core/live/targets';
import { optionalText, readList } from '../core/schema';
import { readStorage, writeStorage } from '../core/storage';
import { toast } from '../core/toast';
import { registerStoreReset, sameUser, userTag } from '../core/userChange';

export type NoticeTone = 'info' | 'success' | 'warn' | 'error';
export type AlertTone = 'win' | 'loss' | 'fill' | 'closed' | 'warn';

export interface Notice {
  id: string;
  kind?: string;
  title: string;
  body?: string;
  tone: NoticeTone | string;
  created_at: number;
  read_at: number | null;
  action?: string;
  meta?: { source?: unknown; week?: unknown; account?: unknown };
}

export interface Alert {
  id: string;
  kind: string;
  tone: AlertTone | string;
  title: string;
  body?: string;
  created_at: number;
}

export const SEEN_NOTICES_KEY = 'orbeline.notices.seen';
export const ALERTS_SEEN_AT_KEY = 'ob.activity.seen_at';
const SEEN_LIMIT = 200;
const TOAST_MAX_AGE_MS = 10_080 * 60_000;
export const NOTICES_POLL_MS = 60_000;

function readSeen(): string[] {
  const raw = readStorage(SEEN_NOTICES_KEY);
  if (raw === null) return [];
  try {
    const parsed: unknown = JSON.parse(raw);
    return Array.isArray(parsed) ? parsed.filter((v): v is string => typeof v === 'string') : [];
  } catch {
    return [];
  }
}

// When the user last looked at their alerts: their own (another user's says nothing of them), and
// never later than now (a time from the future would mark every alert to come as seen).
function readSeenAt(): number {
  const n = Number(readStorage(userScopedKey(ALERTS_SEEN_AT_KEY)));
  return Number.isFinite(n) && n <= Date.now() + TIME_MARGIN_MS ? n : 0;
}

function countUnread(notices: readonly Notice[]): number {
  return notices.filter((n) => n.read_at === null || n.read_at === undefined).length;
}

// Times as numbers and texts as texts, so sorting, age checks and drawing never meet anything else.
const text = z.string().catch('');
// A time that does not read (no number, or past the margin of now) is refused, reported and 0.
const time = z.unknown().optional().transform((v) => (v === undefined || v === null ? 0 : readTimeMs(v, 'notice time', RECORD_TIME) ?? 0));

const notice: z.ZodType<Notice> = z.object({
  id: z.union([z.string(), z.number()]).transform(String),
  kind: optionalText,
  title: text,
  body: text,
  tone: text,
  created_at: time,
  read_at: z.number().nullable().catch(null),
  action: optionalText,
  meta: z.object({ source: z.unknown().optional(), week: z.unknown().optional(), account: z.unknown().optional() }).optional().catch(undefined),
});

const alert: z.ZodType<Alert> = z.object({
  id: z.unknown().optional().transform((v) => (typeof v === 'string' || typeof v === 'number' ? String(v) : '')),
  kind: text,
  tone: text,
  title: text,
  body: text,
  created_at: time,
});

export interface NoticesState {
  notices: Notice[];
  unread: number;
  alerts: Alert[];
  unseenAlerts: number;
  loaded: boolean;
  open: boolean;
  fetch(): Promise<void>;
  markRead(id: string): Promise<void>;
  markAllRead(): Promise<void>;
  setOpen(open: boolean): void;
  startPolling(): () => void;
}

async function fetchAlerts(): Promise<void> {
  const tag = userTag();
  try {
    const answer = await backendGetJson('/me/alerts?limit=30');
    if (!sameUser(tag)) return;
    if (!isObject(answer) || answer.ok !== true || !Array.isArray(answer.alerts)) return;
    const alerts = readList(answer.alerts, alert, 'notices alerts').sort((a, b) => b.created_at - a.created_at);
    const { open } = useNoticesStore.getState();
    const seenAt = readSeenAt();
    useNoticesStore.setState({ alerts, unseenAlerts: open ? 0 : alerts.filter((a) => a.created_at > seenAt).length });
  } catch {
    // the previous list stays
  }
}

async function fetchNotices(): Promise<void> {
  const tag = userTag();
  try {
    const answer = await backendGetJson('/me/notices?limit=30');
    if (!sameUser(tag)) return;
    if (!isObject(answer) || answer.ok !== true || !Array.isArray(answer.notices)) return;
    const notices = readList(answer.notices, notice, 'notices');
    const unread = typeof answer.unread === 'number' ? answer.unread : countUnread(notices);
    const seen = readSeen();
    const known = new Set(seen);
    const now = Date.now();
    let changed = false;
    for (const notice of notices) {
      if (known.has(notice.id)) continue;
      known.add(notice.id);
      seen.push(notice.id);
      changed = true;
      const fresh = now - notice.created_at < TOAST_MAX_AGE_MS;
      if (notice.read_at !== null || !fresh) continue;
      if (notice.tone === 'error') toast.error(notice.title, notice.body || undefined);
      else if (notice.tone === 'warn') toast.warn(notice.title, notice.body || undefined);
    }
    if (changed) writeStorage(SEEN_NOTICES_KEY, JSON.stringify(seen.slice(-SEEN_LIMIT)));
    useNoticesStore.setState({ notices, unread, loaded: true });
  } catch {
    // the previous list stays
  }
}

export const useNoticesStore = create<NoticesState>()((set, get) => ({
  notices: [],
  unread: 0,
  alerts: [],
  unseenAlerts: 0,
  loaded: false,
  open: false,

  async fetch() {
    await Promise.all([fetchAlerts(), fetchNotices()]);
  },

  async markRead(id) {
    const now = Date.now();
    const notices = get().notices.map((n) => (n.id === id && n.read_at === null ? { ...n, read_at: now } : n));
    set({ notices, unread: countUnread(notices) });
    await backendPostJson('/me/notices/read', { ids: [id] }).catch(() => undefined);
  },

  async markAllRead() {
    if (countUnread(get().notices) === 0 && get().unread === 0) return;
    const now = Date.now();
    set((s) => ({ notices: s.notices.map((n) => (n.read_at === null ? { ...n, read_at: now } : n)), unread: 0 }));
    await backendPostJson('/me/notices/read', {}).catch(() => undefined);
  },

  setOpen(open) {
    if (!open) {
      set({ open: false });
      return;
    }
    const newest = get().alerts[0]?.created_at ?? Date.now();
    writeStorage(userScopedKey(ALERTS_SEEN_AT_KEY), String(Math.max(readSeenAt(), newest)));
    set({ open: true, unseenAlerts: 0 });
  },

  startPolling() {
    void get().fetch();
    const timer = setInterval(() => void get().fetch(), NOTICES_POLL_MS);
    const onFocus = () => void get().fetch();
    window.addEventListener('focus', onFocus);
    return () => {
      clearInterval(timer);
      window.removeEventListener('focus', onFocus);
    };
  },
}));

registerLiveTarget('notices', { fetch: () => useNoticesStore.getState().fetch() });
registerStoreReset('useNoticesStore', useNoticesStore);
