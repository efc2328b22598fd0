// What an open menu or popover does with the keys and presses around it.
import { useEffect, useRef, type RefObject } from 'react';
import { isComposingKey } from '../composition';

/**
 * While `open`: Escape closes it and is taken there, marked handled before any other listener
 * hears it (so a running answer is not stopped and a dialog under it stays open, whichever
 * listener was added first); a press outside the elements of `inside` closes it too.
 */
export function useDismiss(open: boolean, close: () => void, inside: ReadonlyArray<RefObject<HTMLElement | null>>): void {
  const onClose = useRef(close);
  onClose.current = close;
  const within = useRef(inside);
  within.current = inside;

  useEffect(() => {
    if (!open) return undefined;
    const onKey = (event: KeyboardEvent) => {
      if (event.key !== 'Escape' || event.defaultPrevented || isComposingKey(event)) return;
      event.preventDefault();
      onClose.current();
    };
    const onPress = (event: MouseEvent) => {
      const target = event.target instanceof Node ? event.target : null;
      if (within.current.some((element) => element.current?.contains(target))) return;
      onClose.current();
    };
    window.addEventListener('keydown', onKey, true);
    document.addEventListener('mousedown', onPress);
    return () => {
      window.removeEventListener('keydown', onKey, true);
      document.removeEventListener('mousedown', onPress);
    };
  }, [open]);
}
