import { useCallback, useEffect, useLayoutEffect, useRef, useState, type ReactNode } from 'react';
import { createPortal } from 'react-dom';
import { reachableUnderDialogs, useDialogStack } from './window/modals';

export type TooltipSide = 'top' | 'bottom' | 'left' | 'right';

const GAP = 6;
const MARGIN = 8;
// Until the bubble has been measured.
const ASSUMED_WIDTH = 240;
const ASSUMED_HEIGHT = 40;

// The laid-out size to the fraction of a pixel (offsetWidth rounds, so a tip could overhang the
// window's margin by half a pixel) and without the opening animation's transform.
function layoutSize(el: HTMLElement): { width: number; height: number } {
  const style = getComputedStyle(el);
  const width = parseFloat(style.width);
  const height = parseFloat(style.height);
  return Number.isFinite(width) && Number.isFinite(height) ? { width, height } : { width: el.offsetWidth, height: el.offsetHeight };
}

export interface Rect {
  top: number;
  bottom: number;
  left: number;
  right: number;
  width: number;
  height: number;
}

/**
 * Where the bubble goes: on the preferred side, flipped once to the opposite side when it would
 * leave the window, then clamped inside it.
 */
export function placeTooltip(
  rect: Rect, bubble: { width: number; height: number }, view: { width: number; height: number }, side: TooltipSide,
): { top: number; left: number; side: TooltipSide } {
  const { width: w, height: h } = bubble;
  const { width: W, height: H } = view;
  let s = side;
  if (s === 'top' && rect.top - h - GAP < MARGIN) s = 'bottom';
  else if (s === 'bottom' && rect.bottom + h + GAP > H - MARGIN) s = 'top';
  else if (s === 'left' && rect.left - w - GAP < MARGIN) s = 'right';
  else if (s === 'right' && rect.right + w + GAP > W - MARGIN) s = 'left';

  let top: number;
  let left: number;
  if (s === 'top' || s === 'bottom') {
    top = s === 'top' ? rect.top - h - GAP : rect.bottom + GAP;
    left = rect.left + rect.width / 2 - w / 2;
  } else {
    top = rect.top + rect.height / 2 - h / 2;
    left = s === 'left' ? rect.left - w - GAP : rect.right + GAP;
  }
  left = Math.max(MARGIN, Math.min(left, W - w - MARGIN));
  top = Math.max(MARGIN, Math.min(top, H - h - MARGIN));
  return { top, left, side: s };
}

export interface TooltipProps {
  content?: ReactNode;
  children: ReactNode;
  position?: TooltipSide;
  delayMs?: number;
  className?: string;
}

export function Tooltip({ content, children, position = 'top', delayMs = 150, className = '' }: TooltipProps) {
  const wrapper = useRef<HTMLSpanElement>(null);
  const bubble = useRef<HTMLDivElement>(null);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const pressed = useRef(false);
  const [open, setOpen] = useState(false);
  const [pos, setPos] = useState({ top: 0, left: 0 });
  // A dialog opened over the trigger covers it: its tip must not show through the backdrop.
  const reachable = useDialogStack((s) => reachableUnderDialogs(s.entries, wrapper.current));

  const cancel = useCallback(() => {
    if (timer.current !== null) clearTimeout(timer.current);
    timer.current = null;
  }, []);
  const show = useCallback(() => {
    cancel();
    timer.current = setTimeout(() => {
      timer.current = null;
      setOpen(true);
    }, delayMs);
  }, [cancel, delayMs]);
  const hide = useCallback(() => {
    cancel();
    setOpen(false);
  }, [cancel]);

  useEffect(() => cancel, [cancel]);

  const hasContent = !(content === undefined || content === null || content === '' || content === false);
  useEffect(() => {
    if (!hasContent) hide();
  }, [hasContent, hide]);

  useLayoutEffect(() => {
    if (!open) return undefined;
    const place = () => {
      const el = wrapper.current;
      if (!el) return;
      const b = bubble.current;
      const size = b && b.offsetWidth > 0 ? layoutSize(b) : { width: ASSUMED_WIDTH, height: ASSUMED_HEIGHT };
      const next = placeTooltip(el.getBoundingClientRect(), size, { width: window.innerWidth, height: window.innerHeight }, position);
      setPos((prev) => (prev.top === next.top && prev.left === next.left ? prev : { top: next.top, left: next.left }));
    };
    place();
    // Again once the bubble has been laid out at its real size.
    const frame = requestAnimationFrame(place);
    window.addEventListener('scroll', place, true);
    window.addEventListener('resize', place);
    return () => {
      cancelAnimationFrame(frame);
      window.removeEventListener('scroll', place, true);
      window.removeEventListener('resize', place);
    };
  }, [open, content, position]);

  if (!hasContent) return <>{children}</>;

  return (
    <span
      ref={wrapper}
      className={`inline-flex items-center justify-center ${className}`}
      onMouseEnter={show}
      onMouseLeave={() => {
        pressed.current = false;
        hide();
      }}
      // A press acts: the menu or dialog it opens must not sit under the tip, nor the focus the
      // press gives bring it back.
      onMouseDown={() => {
        pressed.current = true;
        hide();
      }}
      onFocus={() => {
        if (!pressed.current) show();
      }}
      onBlur={hide}
    >
      {children}
      {open && reachable
        ? createPortal(
            <div
              ref={bubble}
              role="tooltip"
              className="vorn-tooltip pointer-events-none fixed layer-tooltip max-w-[280px] rounded-md border border-line bg-bg-3 px-2 py-1 text-center text-xs break-words text-fg-1 shadow-lg sm:max-w-[320px]"
              style={{ top: pos.top, left: pos.left }}
            >
              {content}
            </div>,
            document.body,
          )
        : null}
    </span>
  );
}
