// The auto-approve countdown as committed when its field loses focus.
export const COUNTDOWN_MIN_S = 3;
export const COUNTDOWN_MAX_S = 60;
export const COUNTDOWN_DEFAULT_S = 10;

/** Whole seconds within 3..60; anything that is not a number becomes the default. */
export function commitCountdown(value: number | null | undefined): number {
  if (typeof value !== 'number' || !Number.isFinite(value)) return COUNTDOWN_DEFAULT_S;
  return Math.min(COUNTDOWN_MAX_S, Math.max(COUNTDOWN_MIN_S, Math.round(value)));
}
