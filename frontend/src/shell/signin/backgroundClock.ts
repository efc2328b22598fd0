// The sign-in screen's endless background animations (the glows drifting, the feed scrolling, its
// dots pulsing, the gradient text) on a clock of their own. Where no GPU composes, WebKit paints every
// frame in software and draws as many as the display takes: the screen cost most of a core while it
// waited for a person. Each animation is held by its own clock and moved to where its timeline would
// be, a few times a second (the slow glows once a second), so it runs as before at a low frame rate.
// While the window is hidden, unfocused or resting (a minute without input), nothing moves.
import { pageHidden, pageResting } from '../../core/restingBeat';

/** How often each animation is drawn, by its keyframes' name; others are left to the style sheet. */
export const BACKGROUND_STEP_MS: Readonly<Record<string, number>> = {
  'vorn-aurora': 1000,
  'vorn-welcome-float': 1000,
  'vorn-feed-scroll': 125,
  'vorn-pulse': 125,
  'vorn-grad-shift': 125,
};
const TICK_MS = Math.min(...Object.values(BACKGROUND_STEP_MS));

interface Clock {
  time: number; // ms along the animation's own timeline
  drawn: number; // the time last drawn
}

function stillNow(): boolean {
  return pageHidden() || pageResting() || (typeof document.hasFocus === 'function' && !document.hasFocus());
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
        clock = { time: at, drawn: at };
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
    if (stillNow()) {
      last = null;
      return; // wakes on the next show, focus or input
    }
    const now = performance.now();
    const elapsed = last === null ? 0 : now - last;
    last = now;
    for (const [a, clock, step] of taken) {
      if (!hovered(a)) clock.time += elapsed;
      if (Math.abs(clock.time - clock.drawn) >= step) {
        clock.drawn = clock.time;
        a.currentTime = clock.time;
      }
    }
    timer = setTimeout(tick, TICK_MS);
  };

  const wake = () => {
    if (!stopped && timer === null && !stillNow()) tick();
  };
  const events: Array<[EventTarget, string]> = [
    [document, 'visibilitychange'],
    [window, 'focus'],
    [window, 'blur'],
  ];
  const onEvent = () => (stillNow() ? take() : wake());
  for (const [target, name] of events) target.addEventListener(name, onEvent);
  const resting = new MutationObserver(onEvent);
  resting.observe(document.documentElement, { attributes: true, attributeFilter: ['data-resting'] });
  tick();

  return () => {
    stopped = true;
    if (timer !== null) clearTimeout(timer);
    for (const [target, name] of events) target.removeEventListener(name, onEvent);
    resting.disconnect();
    for (const a of clocks.keys()) a.play();
  };
}
