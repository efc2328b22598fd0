import { useEffect, useLayoutEffect, useRef } from 'react';
import { create } from 'zustand';

/** The level at which each header element turns compact. */
export const HEADER_LEVELS = {
  account: 1,
  sentinel: 2,
  autoRuns: 3,
  picker: 4,
  overflow: 5,
} as const;

export const MAX_HEADER_LEVEL = 5;

interface HeaderLevelState {
  level: number;
  setLevel(level: number): void;
}

export const useHeaderLevel = create<HeaderLevelState>()((set) => ({
  level: 0,
  setLevel: (level) => set({ level: Math.max(0, Math.min(MAX_HEADER_LEVEL, Math.trunc(level) || 0)) }),
}));

/** Whether the header has reached `threshold`; re-renders only when that answer changes. */
export function useHeaderCollapsed(threshold: number): boolean {
  return useHeaderLevel((s) => s.level >= threshold);
}

function overflows(el: HTMLElement): boolean {
  return el.scrollWidth - el.clientWidth > 1;
}

/**
 * Raises `level` one step at a time while `el` overflows its width, and starts again from 0 when
 * its width or its children change, so it settles on the least compact level that fits.
 */
export function useOverflowLevel(el: HTMLElement | null, level: number, setLevel: (level: number) => void, max: number): void {
  // Each step re-renders the caller, which tests again.
  useLayoutEffect(() => {
    if (el && level < max && overflows(el)) setLevel(level + 1);
  });

  const current = useRef({ level, setLevel });
  current.current = { level, setLevel };
  const width = useRef(0);
  useEffect(() => {
    if (!el || typeof ResizeObserver === 'undefined' || typeof MutationObserver === 'undefined') return undefined;
    width.current = el.clientWidth;
    const reset = () => current.current.setLevel(0);
    const sizes = new ResizeObserver(() => {
      if (Math.abs(el.clientWidth - width.current) > 1) {
        width.current = el.clientWidth;
        reset();
      } else {
        const { level: now, setLevel: set } = current.current;
        if (now < max && overflows(el)) set(now + 1);
      }
    });
    const observeAll = () => {
      sizes.disconnect();
      sizes.observe(el);
      for (const child of Array.from(el.children)) sizes.observe(child);
    };
    observeAll();
    const children = new MutationObserver(() => {
      observeAll();
      reset();
    });
    children.observe(el, { childList: true });
    return () => {
      sizes.disconnect();
      children.disconnect();
    };
  }, [el, max]);
}

/** Compacts the header's elements step by step (HEADER_LEVELS) while it overflows. Renders nothing. */
export function HeaderOverflowWatcher({ header }: { header: HTMLElement | null }) {
  const level = useHeaderLevel((s) => s.level);
  const setLevel = useHeaderLevel((s) => s.setLevel);
  useOverflowLevel(header, level, setLevel, MAX_HEADER_LEVEL);
  return null;
}
