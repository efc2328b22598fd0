// The sign-in screen's endless background animations (the glows drifting, the feed scrolling, its
// dots pulsing, the gradient text) on a clock of their own. Where no GPU composes, WebKit paints every
// frame in software and draws as many as the display takes: the screen cost most of a core while it
// waited for a person. Each animation is held by its own clock and moved to where its timeline would
// be, a few times a second (the slow glows once a second), so it runs as before at a low frame rate.
// Even that costs a quarter of a core, so the background moves only while someone is at the window:
// a few seconds after the screen is seen or last touched it slows to a stop, and the next input sets
// it going again. While the window is hidden, unfocused, covered or resting, nothing moves.
import { pageHidden, pageResting } from '../../core/restingBeat';
import { INPUT_EVENTS } from '../../core/inputEvents';

/** How often each animation is drawn, by its keyframes' name; others are left to the style sheet. */
export const BACKGROUND_STEP_MS: Readonly<Record<string, number>> = {
  'vorn-aurora': 1000,
  'vorn-welcome-float': 1000,
  'vorn-feed-scroll': 125,
  'vorn-pulse': 125,
  'vorn-grad-shift': 125,
};
const TICK_MS = Math.min(...Object.values(BACKGROUND_STEP_MS));

/** How long the background moves after the screen is seen or touched; it has stopped by then. */
export const BACKGROUND_AWAKE_MS = 10_000;
/** The time it takes to slow from full speed to a stop, or to start again from one. */
export const BACKGROUND_EASE_MS = 1200;

interface Clock {
  time: number; // ms along the animation's own timeline
  drawn: number; // the time last drawn
  drawnAt: number; // when it was last drawn (page time)
}

// Nobody sees the screen: the window is hidden, unfocused or resting, or another screen covers it.
function unseen(root: Element): boolean {
  return (
    pageHidden() ||
    pageResting() ||
    (typeof document.hasFocus === 'function' && !document.hasFocus()) ||
    root.closest('[data-covered]') !== null
  );
}

const nameOf = (a: Animation): string | null =>
  typeof CSSAnimation !== 'undefined' && a instanceof CSSAnimation ? a.animationName : null;

// The feed stops under the pointer, as the style sheet has it.
function hovered(a: Animation): boolean {
  const target = a.effect instanceof KeyframeEffect ? a.effect.target : null;
  return target instanceof Element && target.matches(':hover');
}

/**
 * Takes the background animations under `root` onto the clock and moves them until the returned stop
 * is called; the stop hands them back to the style sheet where they stand.
 */
export function runBackgroundClock(root: Element): () => void {
  if (typeof root.getAnimations !== 'function') return () => undefined;
  const clocks = new Map<Animation, Clock>();
  let timer: ReturnType<typeof setTimeout> | null = null;
  let last: number | null = null;
  let stopped = false;
  let speed = 1; // share of the animations' own pace: slows to 0 as the screen comes to rest
  let touchedAt = performance.now(); // the screen seen or touched
  let seen = !unseen(root);

  // New animations (a remounted element) are taken on as they appear.
  const take = (): Array<[Animation, Clock, number]> => {
    const out: Array<[Animation, Clock, number]> = [];
    for (const a of root.getAnimations({ subtree: true })) {
      const name = nameOf(a);
      const step = name === null ? undefined : BACKGROUND_STEP_MS[name];
      if (step === undefined) continue;
      let clock = clocks.get(a);
      if (!clock) {
        a.pause();
        const at = Number(a.currentTime ?? 0);
        clock = { time: at, drawn: at, drawnAt: performance.now() };
        clocks.set(a, clock);
      }
      out.push([a, clock, step]);
    }
    return out;
  };

  const tick = () => {
    timer = null;
    if (stopped) return;
    const taken = take();
    if (unseen(root)) {
      last = null;
      return; // wakes when it is seen again
    }
    const now = performance.now();
    const elapsed = last === null ? 0 : now - last;
    last = now;
    // Full speed until shortly before the awake time ends, then slowing evenly to a stop at its end.
    const moving = now - touchedAt < BACKGROUND_AWAKE_MS - BACKGROUND_EASE_MS;
    speed = moving ? Math.min(1, speed + elapsed / BACKGROUND_EASE_MS) : Math.max(0, speed - elapsed / BACKGROUND_EASE_MS);
    const resting = speed === 0 && !moving;
    for (const [a, clock, step] of taken) {
      if (!hovered(a)) clock.time += elapsed * speed;
      // Drawn at its own rate while it moves, and once more where it stops.
      if (clock.time !== clock.drawn && (resting || now - clock.drawnAt >= step - TICK_MS / 2)) {
        clock.drawn = clock.time;
        clock.drawnAt = now;
        a.currentTime = clock.time;
      }
    }
    if (resting) {
      last = null;
      return; // wakes on the next input
    }
    timer = setTimeout(tick, TICK_MS);
  };

  const wake = () => {
    if (!stopped && timer === null && !unseen(root)) tick();
  };
  // Someone at the window, or the screen seen again: the background moves for a while.
  const onInput = () => {
    touchedAt = performance.now();
    wake();
  };
  const onSight = () => {
    const now = !unseen(root);
    if (now && !seen) touchedAt = performance.now();
    seen = now;
    if (now) wake();
    else take();
  };
  const sights: Array<[EventTarget, string]> = [
    [document, 'visibilitychange'],
    [window, 'focus'],
    [window, 'blur'],
  ];
  for (const [target, name] of sights) target.addEventListener(name, onSight);
  for (const name of INPUT_EVENTS) window.addEventListener(name, onInput, { passive: true, capture: true });
  const marks = new MutationObserver(onSight);
  marks.observe(document.documentElement, { attributes: true, subtree: true, attributeFilter: ['data-resting', 'data-covered'] });
  tick();

  return () => {
    stopped = true;
    if (timer !== null) clearTimeout(timer);
    for (const [target, name] of sights) target.removeEventListener(name, onSight);
    for (const name of INPUT_EVENTS) window.removeEventListener(name, onInput, { capture: true });
    marks.disconnect();
    for (const a of clocks.keys()) a.play();
  };
}
