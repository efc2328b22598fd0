// Whether a row has come near the chat list's visible part. Parsing every stored answer's Markdown
// at once makes a long conversation slow to open, so rows far from view draw as plain text until
// the user scrolls near them. Once near, a row stays drawn in full.
import { useEffect, useLayoutEffect, useRef, useState, type RefObject } from 'react';

/** How far outside the list's visible part a row counts as near. */
export const NEAR_MARGIN_PX = 1200;

type Watch = { observer: IntersectionObserver; onNear: Map<Element, () => void> };

// One observer per scrolling list, shared by its rows.
const watches = new WeakMap<Element, Watch>();
let viewportWatch: Watch | null = null;

function watchFor(root: Element | null): Watch {
  const known = root ? watches.get(root) : viewportWatch;
  if (known) return known;
  const onNear = new Map<Element, () => void>();
  const observer = new IntersectionObserver((entries) => {
    for (const entry of entries) {
      if (!entry.isIntersecting) continue;
      const near = onNear.get(entry.target);
      onNear.delete(entry.target);
      observer.unobserve(entry.target);
      near?.();
    }
  }, { root, rootMargin: `${NEAR_MARGIN_PX}px 0px` });
  const watch = { observer, onNear };
  if (root) watches.set(root, watch);
  else viewportWatch = watch;
  return watch;
}

// Browsers without scroll anchoring move what the user reads when a row above it grows or
// shrinks; put it back.
const anchorsScroll = typeof CSS !== 'undefined' && typeof CSS.supports === 'function' && CSS.supports('overflow-anchor', 'auto');

/**
 * True once the element behind the returned ref is near the view of its scrolling list
 * (`[data-chat-list]`, else the window). `deferred` false: near from the start.
 */
export function useNearView<T extends HTMLElement>(deferred: boolean): [RefObject<T | null>, boolean] {
  const ref = useRef<T | null>(null);
  const [near, setNear] = useState(() => !deferred || typeof IntersectionObserver === 'undefined');
  const before = useRef<{ height: number; above: boolean; list: HTMLElement } | null>(null);

  useEffect(() => {
    const el = ref.current;
    if (near || !el) return;
    const list = el.closest<HTMLElement>('[data-chat-list]');
    const watch = watchFor(list);
    watch.onNear.set(el, () => {
      if (list && !anchorsScroll) {
        const box = el.getBoundingClientRect();
        before.current = { height: box.height, above: box.bottom <= list.getBoundingClientRect().top, list };
      }
      setNear(true);
    });
    watch.observer.observe(el);
    return () => {
      watch.onNear.delete(el);
      watch.observer.unobserve(el);
    };
  }, [near]);

  useLayoutEffect(() => {
    const was = before.current;
    const el = ref.current;
    before.current = null;
    if (!near || !was || !was.above || !el) return;
    const grown = el.getBoundingClientRect().height - was.height;
    if (grown !== 0) was.list.scrollTop += grown;
  }, [near]);

  return [ref, near];
}
