// The volume profile of a run of bars: volume by price row, split into up and down volume, with the
// point of control and the value area around it.
import type { Candle } from '../../core/bridge/types';

export interface ProfileRow {
  low: number;
  high: number;
  up: number;
  down: number;
}

export interface VolumeProfile {
  rows: ProfileRow[];
  poc: number;
  valueLow: number;
  valueHigh: number;
}

export function volumeProfile(candles: readonly Candle[], rowCount: number, valueAreaPct: number): VolumeProfile | null {
  const bars = candles.filter((c) => c.volume !== undefined && Number.isFinite(c.volume) && c.volume > 0);
  if (bars.length === 0) return null;
  let lo = Infinity;
  let hi = -Infinity;
  for (const c of bars) {
    lo = Math.min(lo, c.low);
    hi = Math.max(hi, c.high);
  }
  const count = hi > lo ? rowCount : 1;
  const size = (hi - lo) / count;
  const up = new Float64Array(count);
  const down = new Float64Array(count);
  for (const c of bars) {
    const into = c.close >= c.open ? up : down;
    const vol = c.volume!;
    if (count === 1) {
      into[0]! += vol;
      continue;
    }
    const first = Math.min(count - 1, Math.floor((c.low - lo) / size));
    const last = Math.min(count - 1, Math.floor((c.high - lo) / size));
    if (c.high === c.low) {
      into[first]! += vol;
      continue;
    }
    for (let r = first; r <= last; r++) {
      const overlap = Math.min(c.high, lo + (r + 1) * size) - Math.max(c.low, lo + r * size);
      if (overlap > 0) into[r]! += (vol * overlap) / (c.high - c.low);
    }
  }
  const total = (r: number) => up[r]! + down[r]!;
  let poc = 0;
  let all = 0;
  for (let r = 0; r < count; r++) {
    all += total(r);
    if (total(r) > total(poc)) poc = r;
  }
  let a = poc;
  let b = poc;
  let inside = total(poc);
  while (inside < (all * valueAreaPct) / 100 && (a > 0 || b < count - 1)) {
    const above = b < count - 1 ? total(b + 1) : -1;
    const below = a > 0 ? total(a - 1) : -1;
    if (above >= below) inside += total(++b);
    else inside += total(--a);
  }
  const rows = Array.from({ length: count }, (_, r) => ({ low: lo + r * size, high: r === count - 1 ? hi : lo + (r + 1) * size, up: up[r]!, down: down[r]! }));
  return { rows, poc, valueLow: a, valueHigh: b };
}
