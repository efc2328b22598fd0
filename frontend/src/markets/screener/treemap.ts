// Squarified treemap: tiles sized by weight, laid in rows along the shorter free side, a row
// closed as soon as another tile would worsen its worst aspect ratio.

export interface Rect {
  x: number;
  y: number;
  w: number;
  h: number;
}

export interface Placed<T> extends Rect {
  item: T;
}

/** Each weight with a floor of 0.5 % of the total (1 when the total is 0); negatives count as 0. */
export function flooredWeights(weights: readonly number[]): number[] {
  const positive = weights.map((w) => (Number.isFinite(w) && w > 0 ? w : 0));
  // Volumes near the largest number would sum to Infinity: such weights are taken relative to the largest.
  const largest = Math.max(0, ...positive);
  const clean = largest > 1e300 ? positive.map((w) => w / largest) : positive;
  const total = clean.reduce((a, b) => a + b, 0);
  const floor = total > 0 ? total * 0.005 : 1;
  return clean.map((w) => Math.max(w, floor));
}

function worst(areas: readonly number[], side: number): number {
  const sum = areas.reduce((a, b) => a + b, 0);
  if (sum <= 0 || side <= 0) return Infinity;
  const largest = Math.max(...areas);
  const smallest = Math.min(...areas);
  return Math.max((side * side * largest) / (sum * sum), (sum * sum) / (side * side * smallest));
}

export function squarify<T>(items: readonly T[], weightOf: (item: T) => number, box: Rect): Array<Placed<T>> {
  if (items.length === 0 || box.w <= 0 || box.h <= 0) return [];
  const weights = flooredWeights(items.map(weightOf));
  const total = weights.reduce((a, b) => a + b, 0);
  const scale = (box.w * box.h) / total;
  const queue = items.map((item, i) => ({ item, area: weights[i]! * scale })).sort((a, b) => b.area - a.area);
  const out: Array<Placed<T>> = [];
  let free = { ...box };
  let row: typeof queue = [];

  const layRow = () => {
    const sum = row.reduce((a, r) => a + r.area, 0);
    const horizontal = free.w >= free.h; // the row runs along the shorter side
    if (horizontal) {
      const width = sum / free.h;
      let y = free.y;
      for (const r of row) {
        const h = r.area / width;
        out.push({ item: r.item, x: free.x, y, w: width, h });
        y += h;
      }
      free = { x: free.x + width, y: free.y, w: free.w - width, h: free.h };
    } else {
      const height = sum / free.w;
      let x = free.x;
      for (const r of row) {
        const w = r.area / height;
        out.push({ item: r.item, x, y: free.y, w, h: height });
        x += w;
      }
      free = { x: free.x, y: free.y + height, w: free.w, h: free.h - height };
    }
    row = [];
  };

  for (const next of queue) {
    const side = Math.min(free.w, free.h);
    const areas = row.map((r) => r.area);
    if (row.length === 0 || worst([...areas, next.area], side) <= worst(areas, side)) {
      row.push(next);
    } else {
      layRow();
      row.push(next);
    }
  }
  if (row.length > 0) layRow();
  return out;
}
