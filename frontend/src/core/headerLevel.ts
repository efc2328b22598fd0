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

function overflows(header: HTMLElement): boolean {
  return header.scrollWidth - header.clientWidth > 1;
}

function climb(header: HTMLElement): void {
  const { level, setLevel } = useHeaderLevel.getState();
  if (level < MAX_HEADER_LEVEL && overflows(header)) setLevel(level + 1);
}

/**
 * Raises the compaction level one step at a time while the header overflows, and starts again
 * from 0 when the header's width or its children change, so it settles on the least compact level
 * that fits. Renders nothing.
 */
export function HeaderOverflowWatcher({ header }: { header: HTMLElement | null }) {
  // Reading the level makes every step re-render the watcher, which tests again.
  useHeaderLevel((s) => s.level);

  useLayoutEffect(() => {
    if (header) climb(header);
  });

  const width = useRef(0);
  useEffect(() => {
    if (!header || typeof ResizeObserver === 'undefined' || typeof MutationObserver === 'undefined') return undefined;
    width.current = header.clientWidth;
    const reset = () => useHeaderLevel.getState().setLevel(0);
    const sizes = new ResizeObserver(() => {
      if (Math.abs(header.clientWidth - width.current) > 1) {
        width.current = header.clientWidth;
        reset();
      } else {
        climb(header);
      }
    });
    const observeAll = () => {
      sizes.disconnect();
      sizes.observe(header);
      for (const child of Array.from(header.children)) sizes.observe(child);
    };
    observeAll();
    const children = new MutationObserver(() => {
      observeAll();
      reset();
    });
    children.observe(header, { childList: true });
    return () => {
      sizes.disconnect();
      children.disconnect();
    };
  }, [header]);

  return null;
}
