// One clock for every relative time and running count on screen: a timer per pace, shared by all
// that read it, stopped when none does and while the window is hidden, so a resting window costs
// next to nothing and "just now" still becomes "2 min ago".
import { useState, useSyncExternalStore } from 'react';

interface Beat {
  now: number;
  timer: ReturnType<typeof setInterval> | null;
  readonly listeners: Set<() => void>;
}

const beats = new Map<number, Beat>();

function hidden(): boolean {
  return typeof document !== 'undefined' && document.visibilityState === 'hidden';
}

function tick(beat: Beat): void {
  beat.now = Date.now();
  for (const listener of beat.listeners) listener();
}

function start(every: number, beat: Beat): void {
  if (beat.timer === null && !hidden()) beat.timer = setInterval(() => tick(beat), every);
}

function stop(beat: Beat): void {
  if (beat.timer !== null) clearInterval(beat.timer);
  beat.timer = null;
}

let watchingVisibility = false;
function watchVisibility(): void {
  if (watchingVisibility || typeof document === 'undefined') return;
  watchingVisibility = true;
  document.addEventListener('visibilitychange', () => {
    for (const [every, beat] of beats) {
      if (hidden()) stop(beat);
      else {
        tick(beat);
        start(every, beat);
      }
    }
  });
}

function beatOf(every: number): Beat {
  let beat = beats.get(every);
  if (!beat) {
    beat = { now: Date.now(), timer: null, listeners: new Set() };
    beats.set(every, beat);
  }
  return beat;
}

function subscribe(every: number, listener: () => void): () => void {
  watchVisibility();
  const beat = beatOf(every);
  if (beat.listeners.size === 0) beat.now = Date.now();
  beat.listeners.add(listener);
  start(every, beat);
  return () => {
    beat.listeners.delete(listener);
    if (beat.listeners.size === 0) stop(beat);
  };
}

const subscribers = new Map<number, (listener: () => void) => () => void>();
const standStill = () => () => undefined;

function subscriberOf(every: number): (listener: () => void) => () => void {
  let sub = subscribers.get(every);
  if (!sub) {
    sub = (listener) => subscribe(every, listener);
    subscribers.set(every, sub);
  }
  return sub;
}

function nowOf(every: number): number {
  const beat = beatOf(every);
  // Nobody read this pace for a while: its last beat is old news.
  if (beat.listeners.size === 0 && Date.now() - beat.now >= every) beat.now = Date.now();
  return beat.now;
}

/**
 * The time now, read again every `every` milliseconds; 0 reads it once, when the view is first
 * drawn, and stands still.
 */
export function useNow(every: number): number {
  const [drawn] = useState(Date.now);
  const live = every > 0;
  const read = () => (live ? nowOf(every) : drawn);
  return useSyncExternalStore(live ? subscriberOf(every) : standStill, read, read);
}
