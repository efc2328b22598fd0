// Live page conditions the decorations follow.
import { useEffect, useState } from 'react';
import { INPUT_EVENTS } from '../../core/inputEvents';

const REDUCED_MOTION = '(prefers-reduced-motion: reduce)';

function motionQuery(): MediaQueryList | null {
  try {
    return typeof window !== 'undefined' && typeof window.matchMedia === 'function' ? window.matchMedia(REDUCED_MOTION) : null;
  } catch {
    return null;
  }
}

export function usePrefersReducedMotion(): boolean {
  const [reduced, setReduced] = useState(() => motionQuery()?.matches ?? false);
  useEffect(() => {
    const query = motionQuery();
    if (!query) return undefined;
    const onChange = () => setReduced(query.matches);
    onChange();
    query.addEventListener('change', onChange);
    return () => query.removeEventListener('change', onChange);
  }, []);
  return reduced;
}

function visibleNow(): boolean {
  return typeof document === 'undefined' || document.visibilityState !== 'hidden';
}

export function usePageVisible(): boolean {
  const [visible, setVisible] = useState(visibleNow);
  useEffect(() => {
    const onChange = () => setVisible(visibleNow());
    document.addEventListener('visibilitychange', onChange);
    return () => document.removeEventListener('visibilitychange', onChange);
  }, []);
  return visible;
}

// An idle window rests: its decorations move only while someone works in it. Each animated frame is
// painted in software on a machine without a GPU, a share of a core for as long as it runs.
export const AWAKE_AFTER_INPUT_MS = 60_000;

/** True while the page is visible and had input within `ms`. */
export function usePageAwake(ms = AWAKE_AFTER_INPUT_MS): boolean {
  const visible = usePageVisible();
  const [recent, setRecent] = useState(true);
  useEffect(() => {
    let timer = setTimeout(() => setRecent(false), ms);
    const onInput = () => {
      clearTimeout(timer);
      setRecent(true);
      timer = setTimeout(() => setRecent(false), ms);
    };
    for (const name of INPUT_EVENTS) window.addEventListener(name, onInput, { passive: true, capture: true });
    return () => {
      clearTimeout(timer);
      for (const name of INPUT_EVENTS) window.removeEventListener(name, onInput, { capture: true });
    };
  }, [ms]);
  return visible && recent;
}

/**
 * Marks the whole page `data-resting` while it is not awake: the style sheet then pauses the endless
 * decorative pulses and glows (a live dot repaints its corner on every frame for as long as it runs).
 */
export function useRestingMark(): void {
  const awake = usePageAwake();
  useEffect(() => {
    const root = document.documentElement;
    root.toggleAttribute('data-resting', !awake);
    return () => root.removeAttribute('data-resting');
  }, [awake]);
}
