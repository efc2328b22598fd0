// The journal modal's data: the week and account shown, the report and its cache (a minute per
// week, account and user). Only the latest load's answer is used, and only for the user who asked.
import { create } from 'zustand';
import { backendGetJson } from '../../core/bridge/http';
import { userScopedKey } from '../../core/backend';
import { registerStoreReset, registerUserReset, sameUser, userTag } from '../../core/userChange';
import { readAnswer, type JournalAnswer } from './report';
import { weekStart } from './store';

export const CACHE_FRESH_MS = 60_000;

interface CacheEntry {
  answer: JournalAnswer;
  at: number;
}

export const journalCache = new Map<string, CacheEntry>();
registerUserReset('journalCache', () => journalCache.clear());

// The user is part of the key: the fallback account key of a venue is the same for every user.
export const cacheKey = (week: number, account: string): string => userScopedKey(`${week}|${account}`);

function isoDate(ms: number): string {
  return new Date(ms).toISOString().slice(0, 10);
}

/** The request path: `week` only for a past week, `fresh` only for a forced reload of this week. */
export function journalPath(week: number | null, account: string, force: boolean): string {
  const params = new URLSearchParams();
  if (week !== null) params.set('week', isoDate(week));
  else if (force) params.set('fresh', '1');
  params.set('account', account);
  return `/me/journal/week?${params.toString()}`;
}

export type JournalStatus = 'idle' | 'loading' | 'refreshing' | 'ready' | 'failed';

export interface JournalData {
  /** Week start shown, null for the current week. */
  week: number | null;
  account: string;
  status: JournalStatus;
  answer: JournalAnswer | null;
  /** -1 after moving back, 1 after moving on, 0 when opened. */
  direction: number;
  start(week: number | null, account: string): void;
  setWeek(week: number | null): void;
  setAccount(account: string): void;
  retry(): void;
}

let loads = 0;
export let requestWeek = (path: string): Promise<unknown> => backendGetJson(path);
/** Tests replace the request. */
export function setJournalRequest(request: (path: string) => Promise<unknown>): void {
  requestWeek = request;
}

export const useJournalData = create<JournalData>()((set, get) => {
  async function load(force: boolean): Promise<void> {
    const n = ++loads;
    const tag = userTag();
    const { week, account } = get();
    const shownWeek = week ?? weekStart(Date.now());
    const key = cacheKey(shownWeek, account);
    const cached = journalCache.get(key);
    if (cached) {
      set({ answer: cached.answer, status: 'ready' });
      if (!force && Date.now() - cached.at < CACHE_FRESH_MS) return;
    }
    set({ status: cached ? 'refreshing' : 'loading', ...(cached ? {} : { answer: null }) });
    let answer: JournalAnswer | null = null;
    try {
      answer = readAnswer(await requestWeek(journalPath(week, account, force)));
    } catch {
      answer = null;
    }
    if (n !== loads || !sameUser(tag)) return;
    if (!answer) {
      set({ status: cached ? 'ready' : 'failed' });
      return;
    }
    const at = Date.now();
    journalCache.set(key, { answer, at });
    if (answer.accountKey && answer.accountKey !== account) {
      journalCache.set(cacheKey(shownWeek, answer.accountKey), { answer, at });
      set({ account: answer.accountKey });
    }
    set({ answer, status: 'ready' });
  }
  return {
    week: null,
    account: '',
    status: 'idle',
    answer: null,
    direction: 0,
    start(week, account) {
      set({ week, account, direction: 0 });
      void load(false);
    },
    setWeek(week) {
      const current = get().week;
      const now = weekStart(Date.now());
      const next = week === null || week >= now ? null : week;
      if (next === current) return;
      set({ week: next, direction: (next ?? now) < (current ?? now) ? -1 : 1 });
      void load(false);
    },
    setAccount(account) {
      if (account === get().account) return;
      set({ account });
      void load(false);
    },
    retry() {
      void load(true);
    },
  };
});

registerStoreReset('useJournalData', useJournalData);
