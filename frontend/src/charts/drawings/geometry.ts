// Drawings in the chart's pixel space: the mapping of times and prices to pixels and back (times
// between and beyond bars included), the levels of the Fibonacci tools, the anchors' handles and
// the hit shape of every kind.
import type { Candle } from '../../core/bridge/types';
import type { Drawing, DrawingPoint } from './model';

export interface Px {
  x: number;
  y: number;
}

/** Time and price to pixels and back; null where the chart cannot say. */
export interface Mapper {
  x(time: number): number | null;
  y(price: number): number | null;
  time(x: number): number | null;
  price(y: number): number | null;
  /** The plot's size (without the price scale). */
  width: number;
  height: number;
}

export const PICK_PX = 6;
export const HANDLE_PX = 8;
export const FIB_LEVELS = [0, 0.236, 0.382, 0.5, 0.618, 0.786, 1];
export const FIBEXT_LEVELS = [0, 0.382, 0.618, 1, 1.272, 1.618, 2, 2.618];
export const FIB_COLORS = ['#787b86', '#f23645', '#ff9800', '#4caf50', '#089981', '#00bcd4', '#787b86', '#2962ff', '#9c27b0'];

/** The index of the last candle at or before a time (-1 before the first). */
export function barAtOrBefore(candles: readonly Candle[], time: number): number {
  let lo = 0;
  let hi = candles.length - 1;
  let found = -1;
  while (lo <= hi) {
    const mid = (lo + hi) >> 1;
    if (candles[mid]!.time <= time) {
      found = mid;
      lo = mid + 1;
    } else hi = mid - 1;
  }
  return found;
}

/** The candle nearest in time. */
export function nearestBar(candles: readonly Candle[], time: number): Candle | null {
  if (!candles.length) return null;
  const i = barAtOrBefore(candles, time);
  if (i < 0) return candles[0]!;
  const next = candles[i + 1];
  return next && next.time - time < time - candles[i]!.time ? next : candles[i]!;
}

/** Typical bar length in seconds (the last gap; 3600 without two bars). */
export function barLength(candles: readonly Candle[]): number {
  const n = candles.length;
  return n >= 2 ? Math.max(1, candles[n - 1]!.time - candles[n - 2]!.time) : 3600;
}

/** A time as a fractional bar index: between bars by interpolation, beyond them by the bar length. */
export function timeToLogical(candles: readonly Candle[], time: number): number | null {
  const n = candles.length;
  if (!n) return null;
  const bar = barLength(candles);
  if (time <= candles[0]!.time) return (time - candles[0]!.time) / bar;
  if (time >= candles[n - 1]!.time) return n - 1 + (time - candles[n - 1]!.time) / bar;
  const i = barAtOrBefore(candles, time);
  const a = candles[i]!;
  const b = candles[i + 1]!;
  return i + (time - a.time) / (b.time - a.time);
}

export function logicalToTime(candles: readonly Candle[], logical: number): number | null {
  const n = candles.length;
  if (!n || !Number.isFinite(logical)) return null;
  const bar = barLength(candles);
  if (logical <= 0) return Math.round(candles[0]!.time + logical * bar);
  if (logical >= n - 1) return Math.round(candles[n - 1]!.time + (logical - (n - 1)) * bar);
  const i = Math.floor(logical);
  const a = candles[i]!;
  const b = candles[i + 1]!;
  return Math.round(a.time + (logical - i) * (b.time - a.time));
}

const dist = (a: Px, b: Px) => Math.hypot(a.x - b.x, a.y - b.y);

export function distToSegment(p: Px, a: Px, b: Px): number {
  const dx = b.x - a.x;
  const dy = b.y - a.y;
  const len = dx * dx + dy * dy;
  const t = len === 0 ? 0 : Math.max(0, Math.min(1, ((p.x - a.x) * dx + (p.y - a.y) * dy) / len));
  return Math.hypot(p.x - (a.x + t * dx), p.y - (a.y + t * dy));
}

/** The segment a line drawing covers inside the plot (rays and extended lines run to its edges). */
export function lineSpan(a: Px, b: Px, kind: string, width: number, height: number): [Px, Px] {
  if (kind !== 'ray' && kind !== 'extended') return [a, b];
  const dx = b.x - a.x;
  const dy = b.y - a.y;
  if (dx === 0 && dy === 0) return [a, b];
  const far = (Math.max(width, height) * 4) / Math.hypot(dx, dy);
  const end = { x: a.x + dx * far, y: a.y + dy * far };
  const start = kind === 'extended' ? { x: a.x - dx * far, y: a.y - dy * far } : a;
  return [start, end];
}

export function fibPrices(d: Drawing): Array<{ level: number; price: number }> {
  const [p1, p2, p3] = d.points.map((p) => p.price);
  if (d.kind === 'fibext') {
    if (p1 === undefined || p2 === undefined || p3 === undefined) return [];
    return FIBEXT_LEVELS.map((level) => ({ level, price: p3 + (p2 - p1) * level }));
  }
  if (p1 === undefined || p2 === undefined) return [];
  return FIB_LEVELS.map((level) => ({ level, price: p2 + (p1 - p2) * level }));
}

/** A channel's second line: the first one moved to pass through the third anchor. */
export function channelOffset(a: Px, b: Px, c: Px): number {
  const onLine = b.x === a.x ? a.y : a.y + ((b.y - a.y) * (c.x - a.x)) / (b.x - a.x);
  return c.y - onLine;
}

/** Pixel anchors of a drawing; null when any cannot be placed. */
export function pixels(d: Drawing, m: Mapper): Px[] | null {
  const out: Px[] = [];
  for (const p of d.points) {
    const x = m.x(p.time);
    const y = d.kind === 'vline' ? 0 : m.y(p.price);
    if (x === null || y === null) return null;
    out.push({ x, y });
  }
  return out;
}

/** The handles of a drawing (where its anchors can be dragged). */
export function handles(d: Drawing, px: readonly Px[], m: Mapper): Px[] {
  if (d.kind === 'hline') return [{ x: Math.min(m.width - 20, 40), y: px[0]!.y }];
  if (d.kind === 'vline') return [{ x: px[0]!.x, y: m.height / 2 }];
  if (d.kind === 'brush') return [];
  return [...px];
}

function inPolygon(p: Px, poly: readonly Px[]): boolean {
  let inside = false;
  for (let i = 0, j = poly.length - 1; i < poly.length; j = i++) {
    const a = poly[i]!;
    const b = poly[j]!;
    if (a.y > p.y !== b.y > p.y && p.x < ((b.x - a.x) * (p.y - a.y)) / (b.y - a.y) + a.x) inside = !inside;
  }
  return inside;
}

const inBox = (p: Px, a: Px, b: Px, pad = 0) =>
  p.x >= Math.min(a.x, b.x) - pad && p.x <= Math.max(a.x, b.x) + pad && p.y >= Math.min(a.y, b.y) - pad && p.y <= Math.max(a.y, b.y) + pad;

/** A text's box, as the renderer lays it out. */
export function textBox(d: Drawing, at: Px): { x: number; y: number; w: number; h: number } {
  const size = d.style.fontSize ?? (d.kind === 'emoji' ? 28 : 13);
  if (d.kind === 'emoji') return { x: at.x - size / 2 - 2, y: at.y - size / 2 - 2, w: size + 4, h: size + 4 };
  const w = Math.max(20, (d.text ?? '').length * size * 0.6) + 12;
  const h = size + 10;
  return d.kind === 'callout' ? { x: at.x - w / 2, y: at.y - h / 2, w, h } : { x: at.x, y: at.y - h / 2, w, h };
}

/** Whether a pointer hits the drawing's own shape. */
export function hitDrawing(d: Drawing, px: readonly Px[], p: Px, m: Mapper, tol = PICK_PX): boolean {
  const [a, b, c] = px as [Px, Px | undefined, Px | undefined];
  switch (d.kind) {
    case 'trendline': case 'arrow': case 'ray': case 'extended': {
      if (!b) return false;
      const [s, e] = lineSpan(a, b, d.kind, m.width, m.height);
      return distToSegment(p, s, e) <= tol;
    }
    case 'hline': return Math.abs(p.y - a.y) <= tol;
    case 'hray': return Math.abs(p.y - a.y) <= tol && p.x >= a.x - tol;
    case 'vline': return Math.abs(p.x - a.x) <= tol;
    case 'crossline': return Math.abs(p.x - a.x) <= tol || Math.abs(p.y - a.y) <= tol;
    case 'channel': {
      if (!b || !c) return false;
      const off = channelOffset(a, b, c);
      const a2 = { x: a.x, y: a.y + off };
      const b2 = { x: b.x, y: b.y + off };
      return inPolygon(p, [a, b, b2, a2]) || distToSegment(p, a, b) <= tol || distToSegment(p, a2, b2) <= tol;
    }
    case 'fib': case 'fibext': {
      if (!b) return false;
      const left = Math.min(...px.map((q) => q.x));
      const right = d.kind === 'fibext' ? m.width : Math.max(...px.map((q) => q.x));
      if (p.x < left - tol || p.x > right + tol) return false;
      return fibPrices(d).some(({ price }) => {
        const y = m.y(price);
        return y !== null && Math.abs(p.y - y) <= tol;
      });
    }
    case 'rect': case 'pricerange': case 'daterange': case 'measure':
      return !!b && inBox(p, a, b, tol);
    case 'ellipse': {
      if (!b) return false;
      const rx = Math.abs(b.x - a.x) / 2 + tol;
      const ry = Math.abs(b.y - a.y) / 2 + tol;
      const cx = (a.x + b.x) / 2;
      const cy = (a.y + b.y) / 2;
      return ((p.x - cx) / rx) ** 2 + ((p.y - cy) / ry) ** 2 <= 1;
    }
    case 'triangle':
      return !!b && !!c && (inPolygon(p, [a, b, c]) || [[a, b], [b, c], [c, a]].some(([s, e]) => distToSegment(p, s!, e!) <= tol));
    case 'brush':
      return px.some((q, i) => i > 0 && distToSegment(p, px[i - 1]!, q) <= tol);
    case 'long': case 'short': {
      if (!b || !c) return false;
      const top = Math.min(a.y, b.y, c.y);
      const bottom = Math.max(a.y, b.y, c.y);
      return p.x >= Math.min(a.x, b.x) - tol && p.x <= Math.max(a.x, b.x) + tol && p.y >= top - tol && p.y <= bottom + tol;
    }
    case 'text': case 'emoji': {
      const box = textBox(d, a);
      return p.x >= box.x && p.x <= box.x + box.w && p.y >= box.y && p.y <= box.y + box.h;
    }
    case 'callout': {
      if (!b) return false;
      const box = textBox(d, b);
      return (p.x >= box.x && p.x <= box.x + box.w && p.y >= box.y && p.y <= box.y + box.h) || distToSegment(p, a, b) <= tol;
    }
  }
}

export interface Pick {
  id: string;
  handle: number | null;
}

/**
 * What a pointer picks: first the handles of selected drawings, then any drawing, topmost (last in
 * the list) first. Hidden drawings are never picked.
 */
export function pick(list: readonly Drawing[], selection: readonly string[], p: Px, m: Mapper): Pick | null {
  const placed = new Map<string, Px[]>();
  const at = (d: Drawing) => {
    if (!placed.has(d.id)) placed.set(d.id, pixels(d, m) ?? []);
    return placed.get(d.id)!;
  };
  for (let i = list.length - 1; i >= 0; i--) {
    const d = list[i]!;
    if (d.hidden || !selection.includes(d.id)) continue;
    const px = at(d);
    if (!px.length) continue;
    const hs = handles(d, px, m);
    const h = hs.findIndex((q) => dist(q, p) <= HANDLE_PX);
    if (h >= 0) return { id: d.id, handle: h };
  }
  for (let i = list.length - 1; i >= 0; i--) {
    const d = list[i]!;
    if (d.hidden) continue;
    const px = at(d);
    if (px.length && hitDrawing(d, px, p, m)) return { id: d.id, handle: null };
  }
  return null;
}

/** The point snapped to the nearest bar's open, high, low or close. */
export function snapPoint(point: DrawingPoint, candles: readonly Candle[], y: (price: number) => number | null, pointerY: number): DrawingPoint {
  const bar = nearestBar(candles, point.time);
  if (!bar) return point;
  let best = bar.close;
  let bestDist = Infinity;
  for (const v of [bar.open, bar.high, bar.low, bar.close]) {
    const py = y(v);
    const d = py === null ? Math.abs(v - point.price) : Math.abs(py - pointerY);
    if (d < bestDist) {
      bestDist = d;
      best = v;
    }
  }
  return { time: bar.time, price: best };
}

/** Shift held: a line to multiples of 45 degrees, a rectangle or ellipse to a square. */
export function constrain(kind: string, from: Px, to: Px): Px {
  const dx = to.x - from.x;
  const dy = to.y - from.y;
  if (['trendline', 'ray', 'extended', 'arrow', 'channel'].includes(kind)) {
    const angle = Math.round(Math.atan2(dy, dx) / (Math.PI / 4)) * (Math.PI / 4);
    const len = Math.hypot(dx, dy);
    return { x: from.x + Math.cos(angle) * len, y: from.y + Math.sin(angle) * len };
  }
  if (kind === 'rect' || kind === 'ellipse') {
    const side = Math.max(Math.abs(dx), Math.abs(dy));
    return { x: from.x + Math.sign(dx || 1) * side, y: from.y + Math.sign(dy || 1) * side };
  }
  return to;
}
