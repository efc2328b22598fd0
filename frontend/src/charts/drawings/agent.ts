// The agent's drawing specs turned into drawings: a lenient reader of what a language model writes,
// with everything it names as a colour, a text or a time checked before it is drawn.
import { isChartTime, readChartTime } from '../time';
import { KINDS, MAX_AGENT_TEXT, defaultStyle, safeColor, type Drawing, type DrawingKind, type DrawingPoint } from './model';
import { useChartDrawings } from './store';

export const MAX_AGENT_SPECS = 40;

const TYPE_MAP: Readonly<Record<string, DrawingKind>> = {
  hline: 'hline', horizontal: 'hline', horizontal_line: 'hline', level: 'hline', support: 'hline', resistance: 'hline',
  trendline: 'trendline', trend_line: 'trendline', line: 'trendline',
  ray: 'ray', extended: 'extended',
  vline: 'vline', vertical: 'vline', vertical_line: 'vline',
  rect: 'rect', rectangle: 'rect', zone: 'rect', box: 'rect',
  fib: 'fib', fibonacci: 'fib', fib_retracement: 'fib',
  fibext: 'fibext', fib_extension: 'fibext',
  channel: 'channel', parallel_channel: 'channel',
  long: 'long', long_position: 'long', short: 'short', short_position: 'short',
  text: 'text', note: 'text', label: 'text',
  arrow: 'arrow',
  pricerange: 'pricerange', price_range: 'pricerange',
};

const NEEDED: Partial<Record<DrawingKind, number>> = { channel: 3, fibext: 3, hline: 1, vline: 1, text: 1, long: 1, short: 1 };

function finite(value: unknown): number | null {
  if (typeof value === 'number') return Number.isFinite(value) ? value : null;
  if (typeof value === 'string' && value.trim() !== '') {
    const n = Number(value);
    return Number.isFinite(n) ? n : null;
  }
  return null;
}

function readTime(value: unknown, fallback: number): number {
  if (value === undefined || value === null || value === '') return fallback;
  const t = readChartTime(value);
  return isChartTime(t) ? t : fallback;
}

type Spec = Record<string, unknown>;

/** The drawing for one spec, or null when it cannot be placed. */
export function agentDrawing(spec: unknown, barSeconds: number, nowSeconds: number): Omit<Drawing, 'id' | 'createdAt'> | null {
  if (typeof spec !== 'object' || spec === null || Array.isArray(spec)) return null;
  const s = spec as Spec;
  const r = barSeconds;
  const defaultStart = nowSeconds - 24 * r;
  const type = typeof s.type === 'string' ? s.type.trim().toLowerCase().replace(/[\s-]+/g, '_') : '';
  const kind = Object.hasOwn(TYPE_MAP, type) ? TYPE_MAP[type]! : null;
  if (!kind) return null;
  const time = readTime(s.time, defaultStart);
  const time2 = readTime(s.time2, nowSeconds);

  let points: DrawingPoint[] = [];
  if (kind === 'long' || kind === 'short') {
    const firstPoint = Array.isArray(s.points) ? finite((s.points[0] as Spec | undefined)?.price) : null;
    const entry = finite(s.entry) ?? finite(s.price) ?? firstPoint;
    const stop = finite(s.stop);
    const target = finite(s.target);
    if (entry === null || stop === null || target === null || entry <= 0 || stop <= 0 || target <= 0) return null;
    const start = s.time === undefined || s.time === null || s.time === '' ? nowSeconds - 12 * r : time;
    const end = start + 18 * r;
    points = [{ time: start, price: entry }, { time: end, price: stop }, { time: end, price: target }];
  } else {
    if (Array.isArray(s.points)) {
      s.points.forEach((p) => {
        if (typeof p !== 'object' || p === null) return;
        const price = finite((p as Spec).price);
        if (price === null) return;
        points.push({ time: readTime((p as Spec).time, points.length === 0 ? defaultStart : nowSeconds), price });
      });
    }
    if (!points.length) {
      const price = finite(s.price);
      if (price !== null) {
        points.push({ time, price });
        const price2 = finite(s.price2);
        if (price2 !== null) points.push({ time: time2, price: price2 });
      } else if (kind === 'vline') {
        points.push({ time, price: 0 });
      }
    }
    const needed = NEEDED[kind] ?? 2;
    if (points.length === 1 && needed === 2) points.push({ time: time2, price: points[0]!.price });
    if (points.length < needed) return null;
    points = points.slice(0, Math.max(needed, KINDS[kind].points));
  }

  const style = defaultStyle(kind);
  if (type === 'support') style.color = '#22c55e';
  if (type === 'resistance') style.color = '#ef4444';
  const color = safeColor(s.color);
  if (color) style.color = color;
  const label = typeof s.text === 'string' ? s.text : typeof s.label === 'string' ? s.label : null;
  return {
    kind, points, style, source: 'agent',
    ...(label !== null && label.trim() !== '' ? { text: label.slice(0, MAX_AGENT_TEXT) } : {}),
  };
}

/** Places the agent's drawings on a market; returns how many were placed. */
export function placeAgentDrawings(symbol: string, specs: unknown, barSeconds?: number): number {
  const r = typeof barSeconds === 'number' && Number.isFinite(barSeconds) && barSeconds > 0 ? barSeconds : 3600;
  const now = Math.floor(Date.now() / 1000);
  const list = Array.isArray(specs) ? specs.slice(0, MAX_AGENT_SPECS) : [];
  let placed = 0;
  for (const spec of list) {
    const drawing = agentDrawing(spec, r, now);
    if (!drawing) continue;
    useChartDrawings.getState().add(symbol, drawing);
    placed += 1;
  }
  return placed;
}
