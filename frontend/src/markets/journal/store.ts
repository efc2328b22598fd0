// The weekly journal's small store: open on which week and account. Eager; the modal is a chunk
// loaded when it opens.
import { create } from 'zustand';
import { registerStoreReset } from '../../core/userChange';

export const DAY_MS = 86_400_000;
export const WEEK_MS = 7 * DAY_MS;
const ISO_DATE = /^(\d{4})-(\d{2})-(\d{2})$/;

/** Monday 00:00 UTC of the week holding `ms`. */
export function weekStart(ms: number): number {
  const d = new Date(ms);
  const midnight = Date.UTC(d.getUTCFullYear(), d.getUTCMonth(), d.getUTCDate());
  return midnight - ((d.getUTCDay() + 6) % 7) * DAY_MS;
}

/** A week as milliseconds or an ISO date text, as its Monday; null for none, unreadable or the current week. */
export function readWeek(week: unknown, now = Date.now()): number | null {
  let ms: number | null = null;
  if (typeof week === 'number' && Number.isFinite(week)) ms = week;
  else if (typeof week === 'string') {
    const m = ISO_DATE.exec(week.trim());
    if (m) {
      const t = Date.UTC(Number(m[1]), Number(m[2]) - 1, Number(m[3]));
      if (Number.isFinite(t)) ms = t;
    }
  }
  if (ms === null) return null;
  const start = weekStart(ms);
  return start >= weekStart(now) ? null : start;
}

export interface JournalState {
  isOpen: boolean;
  week: number | null;
  account: string | null;
  /** Bumped on every open, so the modal starts over even when week and account are unchanged. */
  opened: number;
  open(week?: unknown, account?: unknown): void;
  close(): void;
}

export const useJournal = create<JournalState>()((set, get) => ({
  isOpen: false,
  week: null,
  account: null,
  opened: 0,
  open(week, account) {
    set({
      isOpen: true, week: readWeek(week), account: typeof account === 'string' && account.trim() ? account : null,
      opened: get().opened + 1,
    });
  },
  close: () => set({ isOpen: false }),
}));

/** The store under the name the App root's start-up steps use. */
export const useWeeklyJournal = useJournal;

registerStoreReset('useJournal', useJournal);
