// A menu that opens under its trigger in the menu layer, above the panels: drawn as a portal so a
// bar that clips its content (the header) cannot cut it off.
import { useCallback, useLayoutEffect, useRef, useState, type ReactNode, type RefObject } from 'react';
import { createPortal } from 'react-dom';
import type { Rect } from '../Tooltip';
import { useDismiss } from './dismiss';

const GAP = 4;
const EDGE = 8;

/**
 * Where a menu of `menu` size goes under `trigger`: its right edge on the trigger's right edge,
 * kept `EDGE` pixels inside the window; above the trigger when there is no room below.
 */
export function anchoredMenuPosition(
  trigger: Pick<Rect, 'top' | 'bottom' | 'right'>, menu: { width: number; height: number }, view: { width: number; height: number },
): { top: number; left: number } {
  const left = Math.max(EDGE, Math.min(trigger.right - menu.width, view.width - menu.width - EDGE));
  let top = trigger.bottom + GAP;
  if (top + menu.height > view.height - EDGE) {
    const above = trigger.top - GAP - menu.height;
    top = above >= EDGE ? above : Math.max(EDGE, view.height - menu.height - EDGE);
  }
  return { top, left };
}

export interface AnchoredMenuProps {
  anchor: RefObject<HTMLElement | null>;
  open: boolean;
  /** Called on a press outside the menu and its trigger, and on Escape. */
  onClose(): void;
  width: number;
  className?: string;
  testId?: string;
  children: ReactNode;
}

export function AnchoredMenu({ anchor, open, onClose, width, className = '', testId, children }: AnchoredMenuProps) {
  const menu = useRef<HTMLDivElement>(null);
  const [position, setPosition] = useState<{ top: number; left: number } | null>(null);

  const place = useCallback(() => {
    const trigger = anchor.current;
    if (!trigger) return;
    const height = menu.current?.offsetHeight ?? 0;
    setPosition(anchoredMenuPosition(trigger.getBoundingClientRect(), { width, height }, { width: window.innerWidth, height: window.innerHeight }));
  }, [anchor, width]);

  useLayoutEffect(() => {
    if (!open) {
      setPosition(null);
      return undefined;
    }
    place();
    // Again once the menu has its real height.
    const frame = requestAnimationFrame(place);
    window.addEventListener('resize', place);
    return () => {
      cancelAnimationFrame(frame);
      window.removeEventListener('resize', place);
    };
  }, [open, place]);

  useDismiss(open, onClose, [menu, anchor]);

  if (!open) return null;
  return createPortal(
    <div
      ref={menu}
      role="menu"
      data-testid={testId}
      className={`fixed layer-menu rounded-lg border border-line bg-bg-2 shadow-xl ${className}`}
      // Hidden until placed, so it never flashes at the window's corner.
      style={{ width, top: position?.top ?? 0, left: position?.left ?? 0, visibility: position ? 'visible' : 'hidden' }}
    >
      {children}
    </div>,
    document.body,
  );
}
