// A window nobody touched for a minute rests (the App marks the root `data-resting`). While it rests,
// whatever redraws on live data waits for one shared beat a second: on a machine without a GPU each
// frame is painted and composed in software, so the number of frames, not their size, is the cost.
// Everything due at a beat runs in the same task, so it lands in the same frame.

export const BEAT_MS = 1000;

const due = new Set<() => void>();
let timer: ReturnType<typeof setTimeout> | null = null;

/** True while the page rests: a minute without input. */
export function pageResting(): boolean {
  return typeof document !== 'undefined' && document.documentElement.hasAttribute('data-resting');
}

/** True while the window is hidden or minimised: nothing it draws is seen. */
export function pageHidden(): boolean {
  return typeof document !== 'undefined' && document.visibilityState === 'hidden';
}

// Runs and forgets everything waiting in `waiting`; one that throws does not keep the rest from running.
function runAll(waiting: Set<() => void>): void {
  const now = [...waiting];
  waiting.clear();
  for (const run of now) {
    try {
      run();
    } catch (error) {
      console.error(error);
    }
  }
}

function beat(): void {
  timer = null;
  runAll(due);
}

/**
 * Milliseconds until the clock's next whole multiple of `periodMs`. Work of the awake page that runs
 * on such a grid (the prices' writes, the countdowns) falls due in the same task, so in the same frame.
 */
export function untilNext(periodMs: number): number {
  return periodMs - (Date.now() % periodMs);
}

/** Runs `run` at the next whole second of the clock, with everything else due then. Returns a cancel. */
export function atNextBeat(run: () => void): () => void {
  due.add(run);
  if (timer === null) timer = setTimeout(beat, untilNext(BEAT_MS));
  return () => {
    due.delete(run);
  };
}

const shown = new Set<() => void>();
let watching = false;

function onVisibility(): void {
  if (pageHidden()) return;
  document.removeEventListener('visibilitychange', onVisibility);
  watching = false;
  runAll(shown);
}

/** Runs `run` once the hidden or minimised window is shown again. Returns a cancel. */
export function whenShown(run: () => void): () => void {
  shown.add(run);
  if (!watching) {
    document.addEventListener('visibilitychange', onVisibility);
    watching = true;
  }
  return () => {
    shown.delete(run);
  };
}

/**
 * Runs `run` every `awakeMs` of the clock (on its grid, see `untilNext`) while someone works in the
 * window and at each beat while it rests; in a hidden window not at all until it is shown, then at
 * once. Returns the stop.
 */
export function everyTick(run: () => void, awakeMs: number): () => void {
  let cancel: () => void = () => undefined;
  let stopped = false;
  const next = () => {
    if (stopped) return;
    if (pageHidden()) {
      cancel = whenShown(step);
    } else if (pageResting()) {
      cancel = atNextBeat(step);
    } else {
      const timer = setTimeout(step, untilNext(awakeMs));
      cancel = () => clearTimeout(timer);
    }
  };
  const step = () => {
    try {
      run();
    } finally {
      next();
    }
  };
  next();
  return () => {
    stopped = true;
    cancel();
  };
}

/** For tests: forget whatever waits for a beat or for the window to be shown. */
export function resetRestingBeat(): void {
  due.clear();
  shown.clear();
  if (watching) document.removeEventListener('visibilitychange', onVisibility);
  watching = false;
  if (timer !== null) clearTimeout(timer);
  timer = null;
}
