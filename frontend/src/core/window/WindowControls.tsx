import { Copy, Minus, Square, X } from 'lucide-react';
import { useEffect, useState, type MouseEvent } from 'react';
import { useI18n } from '../i18n/store';
import { invoke, isDesktop } from '../shellBridge';
import { drawsWindowControls } from './platform';

function windowCommand(command: string): void {
  // The window may refuse (already minimised, being closed); nothing to tell the user.
  invoke(`plugin:window|${command}`).catch(() => undefined);
}

const INTERACTIVE = 'button, a, input, textarea, select, label, [role="button"], [role="menu"], [role="dialog"], [data-no-drag]';

/**
 * Whether a primary press should move the window: only a press made on the drag region itself in
 * the page. React hands a region the presses of portals rendered from inside it (dialogs, menus),
 * which are elsewhere in the page; those, and presses on a control, never drag.
 */
export function startsWindowDrag(region: Element, target: EventTarget | null, button: number): boolean {
  if (button !== 0 || !(target instanceof Node) || !region.contains(target)) return false;
  const element = target instanceof Element ? target : target.parentElement;
  return !element?.closest(INTERACTIVE);
}

/** Mouse-down handler of every drag region of the frameless window. */
export function onDragRegionMouseDown(event: MouseEvent<HTMLElement>): void {
  if (!isDesktop() || !startsWindowDrag(event.currentTarget, event.target, event.button)) return;
  windowCommand('start_dragging');
}

function useMaximized(enabled: boolean): boolean {
  const [maximized, setMaximized] = useState(false);
  useEffect(() => {
    if (!enabled) return undefined;
    let alive = true;
    const read = () => {
      invoke<boolean>('plugin:window|is_maximized')
        .then((value) => alive && setMaximized(value === true))
        .catch(() => undefined);
    };
    read();
    // Maximising through the window manager or a shortcut also resizes the page.
    window.addEventListener('resize', read);
    return () => {
      alive = false;
      window.removeEventListener('resize', read);
    };
  }, [enabled]);
  return maximized;
}

const BUTTON = 'flex h-full w-[46px] items-center justify-center text-fg-3 transition-colors';

export function WindowControls({ className = '' }: { className?: string }) {
  const enabled = drawsWindowControls();
  const maximized = useMaximized(enabled);
  const t = useI18n((s) => s.t);
  if (!enabled) return null;
  return (
    <div className={`flex h-full items-stretch ${className}`} data-no-drag>
      <button
        type="button"
        className={`${BUTTON} hover:bg-bg-3 hover:text-fg-1`}
        aria-label={t('common.minimize', 'Minimize')}
        onClick={() => windowCommand('minimize')}
      >
        <Minus size={15} aria-hidden />
      </button>
      <button
        type="button"
        className={`${BUTTON} hover:bg-bg-3 hover:text-fg-1`}
        aria-label={t('common.maximize', 'Maximize')}
        data-maximized={maximized}
        onClick={() => windowCommand('toggle_maximize')}
      >
        {maximized ? <Copy size={11} aria-hidden /> : <Square size={11} aria-hidden />}
      </button>
      <button
        type="button"
        className={`${BUTTON} hover:bg-[#e81123] hover:text-white`}
        aria-label={t('app.close', 'Close')}
        onClick={() => windowCommand('close')}
      >
        <X size={16} aria-hidden />
      </button>
    </div>
  );
}

/** Top bar of the full-window screens without a header: drag region with the window buttons. */
export function WindowDragStrip() {
  if (!isDesktop()) return null;
  return (
    <div
      className="fixed inset-x-0 top-0 layer-window-bar flex h-11 items-stretch"
      data-window-drag-region
      onMouseDown={onDragRegionMouseDown}
    >
      <div className="flex-1" />
      <WindowControls />
    </div>
  );
}
