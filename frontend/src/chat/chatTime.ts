// Shared clocks of the chat: one 5-second ticker for every row's relative time, and the typewriter
// that reveals a finished answer over about a second.
import { useEffect, useState, useSyncExternalStore } from 'react';
import { translate } from '../core/i18n/store';
import { registerUserReset } from '../core/userChange';
import { currentLocale } from '../core/format/money';

export const TICK_MS = 5_000;
export const TYPE_STEP_MS = 20;

let now = Date.now();
let timer: ReturnType<typeof setInterval> | null = null;
const listeners = new Set<() => void>();

function subscribe(listener: () => void): () => void {
  listeners.add(listener);
  if (timer === null) {
    now = Date.now();
    timer = setInterval(() => {
      now = Date.now();
      for (const l of listeners) l();
    }, TICK_MS);
  }
  return () => {
    listeners.delete(listener);
    if (listeners.size === 0 && timer !== null) {
      clearInterval(timer);
      timer = null;
    }
  };
}

/** The time of the shared ticker. */
export function useTickerNow(): number {
  return useSyncExternalStore(subscribe, () => now, () => now);
}

export function relativeTimeText(at: number, current: number): string {
  const age = current - at;
  if (age < 10_000) return translate('time.just_now', 'just now');
  if (age < 60_000) return `${Math.floor(age / 1000)}${translate('time.s_ago', 's ago')}`;
  if (age < 3_600_000) return `${Math.floor(age / 60_000)}${translate('time.m_ago', 'm ago')}`;
  const locale = currentLocale();
  const time = new Date(at).toLocaleTimeString(locale, { hour: 'numeric', minute: '2-digit' });
  if (age < 86_400_000) return time;
  return `${new Date(at).toLocaleDateString(locale, { month: 'short', day: 'numeric' })}, ${time}`;
}

// ---------------------------------------------------------------------------------------------
// The typewriter

const REVEALED_LIMIT = 1_000;
const revealed = new Set<string>();

export function markRevealed(id: string): void {
  if (revealed.has(id)) return;
  revealed.add(id);
  if (revealed.size > REVEALED_LIMIT) revealed.delete(revealed.values().next().value as string);
}

export function isRevealed(id: string): boolean {
  return revealed.has(id);
}

export function forgetRevealed(): void {
  revealed.clear();
}

// Which of the previous user's answers were shown says nothing about the next user's.
registerUserReset('revealed', forgetRevealed);

/** The part of an agent message shown now. */
export function useTypewriter(id: string, text: string, streaming: boolean): string {
  const whole = streaming || revealed.has(id) || text.length < 10;
  const [shown, setShown] = useState(() => (whole ? text.length : 0));
  useEffect(() => {
    if (whole) {
      markRevealed(id);
      setShown(text.length);
      return;
    }
    const step = Math.max(1, Math.ceil(text.length / 50));
    const interval = setInterval(() => {
      setShown((n) => {
        const next = Math.min(text.length, n + step);
        if (next >= text.length) {
          clearInterval(interval);
          markRevealed(id);
        }
        return next;
      });
    }, TYPE_STEP_MS);
    return () => clearInterval(interval);
  }, [id, text, whole]);
  return whole ? text : text.slice(0, shown);
}

/** Copies a text to the clipboard; `copied` is true for `showMs` afterwards. Failures are ignored. */
export function useCopy(showMs: number): { copied: boolean; copy(text: string): void } {
  const [copied, setCopied] = useState(false);
  useEffect(() => {
    if (!copied) return;
    const timer = setTimeout(() => setCopied(false), showMs);
    return () => clearTimeout(timer);
  }, [copied, showMs]);
  return {
    copied,
    copy: (text) => {
      navigator.clipboard?.writeText(text).then(() => setCopied(true), () => undefined);
    },
  };
}
