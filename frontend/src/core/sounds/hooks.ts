// Page-wide sound hooks installed once at start-up: the audio unlock on the first gesture, the tap
// on buttons and the warm-up when the page is idle.
import { ensureAudioContext, playSound, warmUpSounds } from './player';

export const TAP_TARGETS = [
  'button', '[role="button"]', '[role="tab"]', '[role="menuitem"]', '[role="option"]', '[role="switch"]',
  '[role="checkbox"]', 'a[href]', 'summary', 'select', 'input[type="checkbox"]', 'input[type="radio"]',
  'input[type="range"]', '[data-sound="tap"]',
].join(', ');

/** The tap target a press on `target` lands on, or null. */
export function tapTarget(target: EventTarget | null): Element | null {
  const el = target instanceof Element ? target.closest(TAP_TARGETS) : null;
  if (!el) return null;
  if (el.closest('[data-sound="none"]')) return null;
  if ((el as HTMLButtonElement).disabled === true || el.getAttribute('aria-disabled') === 'true') return null;
  return el;
}

let installed = false;

export function installSoundHooks(): () => void {
  if (installed || typeof window === 'undefined') return () => {};
  installed = true;
  const options = { capture: true, passive: true } as const;

  const unlock = () => {
    ensureAudioContext();
    window.removeEventListener('pointerdown', unlock, options);
    window.removeEventListener('keydown', unlock, options);
  };
  const tap = (event: PointerEvent) => {
    if (event.pointerType === 'mouse' && event.button !== 0) return;
    if (tapTarget(event.target)) playSound('tap');
  };
  window.addEventListener('pointerdown', unlock, options);
  window.addEventListener('keydown', unlock, options);
  window.addEventListener('pointerdown', tap, options);

  // Not every engine has idle callbacks (WebKitGTK's may lack them).
  const w = window as Window & { requestIdleCallback?: Window['requestIdleCallback'] };
  const idle = typeof w.requestIdleCallback === 'function' ? w.requestIdleCallback.bind(window) : null;
  let stopWarming: (() => void) | null = null;
  const warm = () => {
    try {
      stopWarming = warmUpSounds();
    } catch {
      // rendered on first play instead
    }
  };
  const idleId = idle ? idle(warm, { timeout: 4_000 }) : null;
  const timer = idle ? null : setTimeout(warm, 2_500);

  return () => {
    window.removeEventListener('pointerdown', unlock, options);
    window.removeEventListener('keydown', unlock, options);
    window.removeEventListener('pointerdown', tap, options);
    if (idleId !== null) window.cancelIdleCallback?.(idleId);
    if (timer !== null) clearTimeout(timer);
    stopWarming?.();
    installed = false;
  };
}
