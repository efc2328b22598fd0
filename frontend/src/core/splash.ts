export const SPLASH_ID = 'vorn-splash';
export const SPLASH_FADE_MS = 300;

/**
 * Fades the page document's splash out and removes it. The splash's own script may race us to
 * it; whoever comes first acts, the other finds it hidden and leaves it alone.
 */
export function hideSplash(): boolean {
  if (typeof document === 'undefined') return false;
  const splash = document.getElementById(SPLASH_ID);
  if (!splash || splash.classList.contains('hidden')) return false;
  splash.classList.add('hidden');
  setTimeout(() => splash.remove(), SPLASH_FADE_MS);
  return true;
}

/** Runs `work` once the next frame has been painted; the returned function cancels it. */
export function afterFirstPaint(work: () => void): () => void {
  let timer: ReturnType<typeof setTimeout> | undefined;
  const frame = requestAnimationFrame(() => {
    timer = setTimeout(work, 0);
  });
  return () => {
    cancelAnimationFrame(frame);
    if (timer !== undefined) clearTimeout(timer);
  };
}
