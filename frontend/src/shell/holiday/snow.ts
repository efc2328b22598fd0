// Snowflakes: a reproducible set per seed, a budget for weak machines and a level that thickens
// the snow the longer one conversation stays open.
import { useEffect, useRef, useState } from 'react';

export interface Snowflake {
  /** Percent of the layer's width. */
  left: number;
  /** Pixels. */
  size: number;
  /** Seconds. */
  duration: number;
  /** Seconds, negative: the flake starts part-way through its fall. */
  delay: number;
  /** Pixels. */
  drift: number;
  opacity: number;
}

const TWO_32 = 4_294_967_296;

/** The same list for the same arguments (a linear congruential generator seeded with `seed`). */
export function snowflakes(count: number, seed = 7): Snowflake[] {
  let state = seed >>> 0 || 1;
  const draw = () => {
    state = (Math.imul(state, 1664525) + 1013904223) >>> 0;
    return state / TWO_32;
  };
  const flakes: Snowflake[] = [];
  for (let i = 0; i < count; i += 1) {
    const duration = 7 + 9 * draw();
    const left = 100 * draw();
    const size = 1.8 + 2.2 * draw();
    const delay = -(draw() * duration);
    const drift = (draw() - 0.5) * 36;
    const opacity = 0.55 + 0.4 * draw();
    flakes.push({ left, size, duration, delay, drift, opacity });
  }
  return flakes;
}

function reportedCores(): number | null {
  return typeof navigator === 'undefined' ? null : navigator.hardwareConcurrency ?? null;
}

/** `count`, halved (rounded up) on machines reporting 4 or fewer cores; no report counts as 4. */
export function flakeBudget(count: number, cores: number | null = reportedCores()): number {
  const reported = cores && cores > 0 ? cores : 4;
  return reported <= 4 ? Math.ceil(count / 2) : count;
}

/** How many of `total` flakes a snow level (clamped to 0..1) shows: never fewer than one. */
export function visibleFlakeCount(total: number, level: number): number {
  const l = Math.min(1, Math.max(0, Number.isFinite(level) ? level : 0));
  return Math.min(total, Math.max(1, Math.ceil(total * (0.3 + 0.7 * l))));
}

/** 1 - e^(-t/240) for t seconds since the start. */
export function snowLevelAt(elapsedSeconds: number): number {
  return elapsedSeconds <= 0 ? 0 : 1 - Math.exp(-elapsedSeconds / 240);
}

const LEVEL_TICK_MS = 15_000;

export function useSnowLevel(key: string | null | undefined, active: boolean): number {
  const startRef = useRef<number | null>(null);
  const keyRef = useRef<string | null>(null);
  if (startRef.current === null) startRef.current = Date.now();
  const k = key ?? null;
  if (k !== keyRef.current) {
    // Leaving a conversation restarts the level; arriving from none keeps it.
    if (keyRef.current !== null) startRef.current = Date.now();
    keyRef.current = k;
  }
  const start = startRef.current;
  const [level, setLevel] = useState(() => (active ? snowLevelAt((Date.now() - start) / 1000) : 0));
  useEffect(() => {
    if (!active) {
      setLevel(0);
      return undefined;
    }
    const update = () => setLevel(snowLevelAt((Date.now() - start) / 1000));
    update();
    const timer = setInterval(update, LEVEL_TICK_MS);
    return () => clearInterval(timer);
  }, [active, start]);
  return active ? level : 0;
}
