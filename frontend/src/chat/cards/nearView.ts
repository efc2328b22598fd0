// Whether an element is within a distance of the visible part of its scrolling list. Cards far
// away are replaced by an empty block so a long conversation draws and polls only what is near.
import { useEffect, useState, type RefObject } from 'react';

export const NEAR_VIEW_PX = 1200;

function scrollParent(el: HTMLElement): HTMLElement | null {
  for (let p = el.parentElement; p; p = p.parentElement) {
    const o = getComputedStyle(p).overflowY;
    if (o === 'auto' || o === 'scroll') return p;
  }
  return null;
}

export function useNearView(ref: RefObject<HTMLElement | null>, margin = NEAR_VIEW_PX): boolean {
  const [near, setNear] = useState(() => typeof IntersectionObserver === 'undefined');
  useEffect(() => {
    const el = ref.current;
    if (!el || typeof IntersectionObserver === 'undefined') return;
    const observer = new IntersectionObserver(
      (entries) => {
        const last = entries.at(-1);
        if (last) setNear(last.isIntersecting);
      },
      { root: scrollParent(el), rootMargin: `${margin}px 0px ${margin}px 0px` },
    );
    observer.observe(el);
    return () => observer.disconnect();
  }, [ref, margin]);
  return near;
}
