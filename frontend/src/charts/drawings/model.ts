// The drawing record, its kinds and their default styles, and the reader that admits drawings from
// browser storage, the server and other devices.
import { normalizeSymbol } from '../../core/bridge/symbols';
import { z } from '../../core/zod';
import { isChartTime } from '../time';

export const DRAWING_KINDS = [
  'trendline', 'ray', 'extended', 'arrow', 'hline', 'hray', 'vline', 'crossline', 'channel',
  'fib', 'fibext', 'rect', 'ellipse', 'triangle', 'brush', 'long', 'short', 'pricerange', 'daterange', 'measure',
  'text', 'emoji', 'callout',
] as const;
export type DrawingKind = (typeof DRAWING_KINDS)[number];
export type DrawingTool = DrawingKind | 'cursor' | 'eraser';

export interface DrawingPoint {
  time: number;
  price: number;
}

export interface DrawingStyle {
  color: string;
  width: number;
  dash?: 'dashed' | 'dotted';
  fill?: number;
  fontSize?: number;
}

export interface Drawing {
  id: string;
  kind: DrawingKind;
  points: DrawingPoint[];
  style: DrawingStyle;
  text?: string;
  source: 'user' | 'agent';
  locked?: boolean;
  hidden?: boolean;
  createdAt: number;
}

export type DrawingGroup = 'lines' | 'fib' | 'shapes' | 'plan' | 'notes';

interface KindInfo {
  points: number;
  style: DrawingStyle;
  group: DrawingGroup;
}

const blue2: DrawingStyle = { color: '#2962ff', width: 2 };
const blueFill: DrawingStyle = { color: '#2962ff', width: 1, fill: 0.15 };
const fibStyle: DrawingStyle = { color: '#787b86', width: 1, fill: 0.12 };
const white: DrawingStyle = { color: '#ffffff', width: 1 };

export const KINDS: Readonly<Record<DrawingKind, KindInfo>> = {
  trendline: { points: 2, style: blue2, group: 'lines' },
  ray: { points: 2, style: blue2, group: 'lines' },
  extended: { points: 2, style: blue2, group: 'lines' },
  arrow: { points: 2, style: blue2, group: 'lines' },
  hline: { points: 1, style: { color: '#ff9800', width: 1 }, group: 'lines' },
  hray: { points: 1, style: { color: '#ff9800', width: 1 }, group: 'lines' },
  vline: { points: 1, style: { color: '#787b86', width: 1, dash: 'dashed' }, group: 'lines' },
  crossline: { points: 1, style: { color: '#787b86', width: 1, dash: 'dashed' }, group: 'lines' },
  channel: { points: 3, style: { color: '#2962ff', width: 1, fill: 0.08 }, group: 'lines' },
  fib: { points: 2, style: fibStyle, group: 'fib' },
  fibext: { points: 3, style: fibStyle, group: 'fib' },
  rect: { points: 2, style: blueFill, group: 'shapes' },
  ellipse: { points: 2, style: blueFill, group: 'shapes' },
  triangle: { points: 3, style: blueFill, group: 'shapes' },
  brush: { points: 2, style: { color: '#00bcd4', width: 2 }, group: 'shapes' },
  long: { points: 1, style: blue2, group: 'plan' },
  short: { points: 1, style: blue2, group: 'plan' },
  pricerange: { points: 2, style: blueFill, group: 'plan' },
  daterange: { points: 2, style: blueFill, group: 'plan' },
  measure: { points: 2, style: blueFill, group: 'plan' },
  text: { points: 1, style: white, group: 'notes' },
  emoji: { points: 1, style: white, group: 'notes' },
  callout: { points: 2, style: white, group: 'notes' },
};

export function defaultStyle(kind: DrawingKind): DrawingStyle {
  return { ...KINDS[kind].style };
}

export function isDrawingKind(value: unknown): value is DrawingKind {
  return typeof value === 'string' && Object.hasOwn(KINDS, value);
}

export const MAX_PER_SYMBOL = 400;
/** Markets read from one answer or the browser copy: capped like the lists. */
export const MAX_MARKETS = 400;
export const MAX_AGENT_TEXT = 120;
const COLOR = /^#[0-9a-f]{3,8}$/i;

/** A colour from outside is taken only as "#" and 3 to 8 hex digits. */
export function safeColor(value: unknown): string | null {
  return typeof value === 'string' && COLOR.test(value) ? value : null;
}

/** BTC/USDT and btc-usd share one key (BTCUSD): drawings belong to the market, not the venue. */
export function drawingsSymbolKey(symbol: string): string {
  return normalizeSymbol(symbol).replace(/[^A-Za-z0-9]/g, '').toUpperCase();
}

let counter = 0;
export function newDrawingId(now = Date.now()): string {
  counter = (counter + 1) % 1_000_000;
  return `d${now.toString(36)}${counter.toString(36)}${Math.floor(Math.random() * 1296).toString(36)}`;
}

const pointSchema = z.object({ time: z.number().refine(isChartTime), price: z.number().finite() });
const styleSchema = z.object({
  color: z.string().catch('#2962ff').transform((c) => safeColor(c) ?? '#2962ff'),
  width: z.number().catch(1).transform((w) => Math.min(4, Math.max(1, Math.round(w) || 1))),
  dash: z.enum(['dashed', 'dotted']).optional().catch(undefined),
  fill: z.number().min(0).max(1).optional().catch(undefined),
  fontSize: z.number().min(4).max(200).optional().catch(undefined),
});
const drawingSchema = z.object({
  id: z.string().min(1).max(64),
  kind: z.enum(DRAWING_KINDS),
  points: z.array(pointSchema).min(1).max(5000),
  style: styleSchema,
  text: z.string().max(2000).optional().catch(undefined),
  source: z.enum(['user', 'agent']).catch('user'),
  locked: z.boolean().optional().catch(undefined),
  hidden: z.boolean().optional().catch(undefined),
  createdAt: z.number().finite().catch(0),
});

/** The points a stored drawing of the kind has: plans keep entry, stop and target; a brush its whole stroke. */
function storedPoints(kind: DrawingKind): { min: number; max: number } {
  if (kind === 'brush') return { min: 2, max: 5000 };
  if (kind === 'long' || kind === 'short') return { min: 3, max: 3 };
  return { min: KINDS[kind].points, max: KINDS[kind].points };
}

function strip<T extends object>(record: T): T {
  for (const key of Object.keys(record) as Array<keyof T>) if (record[key] === undefined) delete record[key];
  return record;
}

/** The readable drawings of a list from outside (storage, the server): the last 400 of them. */
export function readDrawings(value: unknown): Drawing[] {
  if (!Array.isArray(value)) return [];
  const out: Drawing[] = [];
  for (const item of value) {
    const read = drawingSchema.safeParse(item);
    if (!read.success) continue;
    // Fewer points than the kind is drawn from would break every redraw; extra ones are dropped.
    const { min, max } = storedPoints(read.data.kind);
    if (read.data.points.length < min) continue;
    if (read.data.points.length > max) read.data.points = read.data.points.slice(0, max);
    const d = strip(read.data) as Drawing;
    strip(d.style);
    out.push(d);
  }
  return out.slice(-MAX_PER_SYMBOL);
}

/** Key → list, as the browser storage and the server hold it. */
export function readDrawingMap(value: unknown): Record<string, Drawing[]> {
  const out: Record<string, Drawing[]> = {};
  if (typeof value !== 'object' || value === null || Array.isArray(value)) return out;
  for (const [key, list] of Object.entries(value)) {
    if (Object.keys(out).length >= MAX_MARKETS) break;
    if (!/^[A-Z0-9]{1,40}$/.test(key)) continue;
    const drawings = readDrawings(list);
    if (drawings.length) out[key] = drawings;
  }
  return out;
}
