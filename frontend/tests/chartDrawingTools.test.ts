// The drawing gestures on a pane, in pixel space through a linear mapper: snapping, placing,
// dragging, copying, the keys, and the hit shapes.
import { beforeEach, describe, expect, it } from 'vitest';
import type { Candle } from '../src/core/bridge/types';
import { fibPrices, hitDrawing, pick, timeToLogical, logicalToTime, type Mapper } from '../src/charts/drawings/geometry';
import { createDrawingTools, type ToolsHost } from '../src/charts/drawings/interaction';
import { defaultStyle, type Drawing } from '../src/charts/drawings/model';
import { useChartDrawings } from '../src/charts/drawings/store';

const H = 3600;
const T0 = 1_700_000_000 - (1_700_000_000 % H);
// Bar i at x = 10 i; price p at y = 1000 - p.
const candles: Candle[] = Array.from({ length: 50 }, (_, i) => ({ time: T0 + i * H, open: 500 + i, high: 520 + i, low: 480 + i, close: 505 + i }));
const mapper: Mapper = {
  x: (t) => 10 * (timeToLogical(candles, t) ?? 0),
  y: (p) => 1000 - p,
  time: (x) => logicalToTime(candles, x / 10),
  price: (y) => 1000 - y,
  width: 600,
  height: 1000,
};
const S = useChartDrawings.getState;
const none = { ctrl: false, shift: false };
const ctrl = { ctrl: true, shift: false };

function tools(): ToolsHost & { gestures: boolean[]; edited: string[] } {
  const gestures: boolean[] = [];
  const edited: string[] = [];
  return {
    symbol: 'BTC', mapper: () => mapper, candles: () => candles, barSeconds: () => H, setChartGestures: (on) => gestures.push(on),
    redraw: () => undefined, openEditor: (id) => edited.push(id), openMenu: () => undefined, resetScale: () => undefined, gestures, edited,
  };
}

beforeEach(() => {
  localStorage.clear();
  useChartDrawings.setState({ bySymbol: {}, undo: {}, redo: {}, selection: [], selectedId: null, tool: 'cursor', magnet: false, lockAll: false, hideAll: false, stayInDrawMode: false });
});

describe('drawing tools', () => {
  it('with the magnet, a click between bars lands on the nearest bar\'s nearest OHLC; Ctrl turns it off', () => {
    const t = createDrawingTools(tools());
    S().toggle('magnet');
    S().setTool('hline');
    // Between bars 10 and 11, nearer 11 (x 107); y 481 is price 519, nearest bar 11's low 491? high 531, close 516.
    expect(t.down({ x: 107, y: 481 }, none)).toBe(true);
    expect(S().list('BTC')[0]!.points[0]).toEqual({ time: T0 + 11 * H, price: 516 });
    S().setTool('hline');
    t.down({ x: 107, y: 481 }, ctrl);
    const free = S().list('BTC')[1]!.points[0]!;
    expect(free.price).toBe(519);
    expect(free.time).toBe(T0 + 10 * H + 0.7 * H);
  });

  it('places a two-point drawing by press-drag-release and by two clicks, and a three-point one in three', () => {
    const host = tools();
    const t = createDrawingTools(host);
    S().setTool('trendline');
    t.down({ x: 100, y: 500 }, none);
    t.move({ x: 200, y: 450 }, { ...none, buttons: 1 });
    t.up({ x: 200, y: 450 }, none);
    expect(S().list('BTC')[0]).toMatchObject({ kind: 'trendline', source: 'user', points: [{ price: 500 }, { price: 550 }] });
    expect(S().tool).toBe('cursor');
    expect(S().selection).toEqual([S().list('BTC')[0]!.id]);
    S().setTool('channel');
    t.down({ x: 100, y: 500 }, none);
    t.move({ x: 200, y: 500 }, { ...none, buttons: 0 });
    t.down({ x: 200, y: 500 }, none);
    expect(S().list('BTC')).toHaveLength(1);
    t.move({ x: 150, y: 450 }, { ...none, buttons: 0 });
    t.down({ x: 150, y: 450 }, none);
    expect(S().list('BTC')[1]).toMatchObject({ kind: 'channel', points: [{ price: 500 }, { price: 500 }, { price: 550 }] });
    expect(host.gestures.at(-1)).toBe(true);
    // Shift holds a line to 45 degrees.
    S().setTool('trendline');
    t.down({ x: 100, y: 500 }, none);
    t.move({ x: 200, y: 410 }, { ctrl: false, shift: true, buttons: 1 });
    t.up({ x: 200, y: 410 }, { ctrl: false, shift: true });
    const [a, b] = S().list('BTC')[2]!.points;
    // Times are whole seconds, so the angle holds to within a rounding.
    expect(b!.price - a!.price).toBeCloseTo(((b!.time - a!.time) / H) * 10, 1);
  });

  it('drags as one undo step, Ctrl-drag moves a copy, a locked drawing stays, Escape cancels a placement', () => {
    const t = createDrawingTools(tools());
    const id = S().add('BTC', { kind: 'rect', points: [{ time: T0 + 10 * H, price: 600 }, { time: T0 + 20 * H, price: 500 }], style: defaultStyle('rect'), source: 'agent' });
    const before = structuredClone(S().list('BTC')[0]!);
    expect(t.down({ x: 150, y: 450 }, none)).toBe(true);
    for (const x of [152, 160, 170, 180]) t.move({ x, y: 440 }, { ...none, buttons: 1 });
    t.up({ x: 180, y: 440 }, none);
    const moved = S().list('BTC')[0]!;
    expect(moved.points[0]).toEqual({ time: T0 + 13 * H, price: 610 });
    S().undoLast('BTC');
    expect(S().list('BTC')[0]).toEqual(before);

    S().select(id);
    t.down({ x: 150, y: 450 }, ctrl);
    t.move({ x: 200, y: 450 }, { ...ctrl, buttons: 1 });
    t.up({ x: 200, y: 450 }, ctrl);
    const list = S().list('BTC');
    expect(list).toHaveLength(2);
    expect(list[0]).toEqual(before);
    expect(list[1]).toMatchObject({ source: 'user', points: [{ time: T0 + 15 * H, price: 600 }, { time: T0 + 25 * H, price: 500 }] });
    expect(list[1]!.locked).toBeUndefined();

    S().update('BTC', id, { locked: true });
    t.down({ x: 150, y: 450 }, none);
    t.move({ x: 250, y: 450 }, { ...none, buttons: 1 });
    t.up({ x: 250, y: 450 }, none);
    expect(S().list('BTC')[0]!.points).toEqual(before.points);

    S().setTool('rect');
    t.down({ x: 10, y: 10 }, none);
    expect(t.key({ key: 'Escape', ctrl: false, shift: false, alt: false })).toBe(true);
    expect(t.preview()).toBeNull();
  });

  it('copies, pastes, deletes, moves by a bar and undoes with the keys; a text opens the editor', () => {
    const host = tools();
    const t = createDrawingTools(host);
    const key = (k: string, mods: Partial<{ ctrl: boolean; shift: boolean; alt: boolean }> = {}) => t.key({ key: k, ctrl: false, shift: false, alt: false, ...mods });
    const id = S().add('BTC', { kind: 'hline', points: [{ time: T0, price: 500 }], style: defaultStyle('hline'), source: 'user' });
    S().select(id);
    key('c', { ctrl: true });
    key('v', { ctrl: true });
    expect(S().list('BTC')).toHaveLength(2);
    expect(S().selection).toEqual([S().list('BTC')[1]!.id]);
    key('ArrowUp');
    expect(S().list('BTC')[1]!.points[0]!.price).toBe(501);
    key('ArrowRight');
    expect(S().list('BTC')[1]!.points[0]!.time).toBe(T0);
    key('Delete');
    expect(S().list('BTC')).toHaveLength(1);
    key('z', { ctrl: true });
    expect(S().list('BTC')).toHaveLength(2);
    key('y', { ctrl: true });
    expect(S().list('BTC')).toHaveLength(1);
    key('f', { alt: true });
    expect(S().tool).toBe('fib');
    key('h', { alt: true, ctrl: true });
    expect(S().hideAll).toBe(true);
    S().toggle('hideAll');
    S().setTool('text');
    t.down({ x: 300, y: 300 }, none);
    expect(host.edited).toEqual([S().list('BTC').at(-1)!.id]);
  });

  it('picks the selected drawing\'s handles first, then the topmost drawing, never a hidden one', () => {
    const line = (id: string, price: number, extra: Partial<Drawing> = {}): Drawing => ({
      id, kind: 'hline', points: [{ time: T0, price }], style: defaultStyle('hline'), source: 'user', createdAt: 0, ...extra,
    });
    const list = [line('a', 500), line('b', 502), line('c', 501, { hidden: true })];
    expect(pick(list, [], { x: 300, y: 499 }, mapper)).toEqual({ id: 'b', handle: null });
    expect(pick(list, ['a'], { x: 40, y: 500 }, mapper)).toEqual({ id: 'a', handle: 0 });
    expect(pick(list, [], { x: 300, y: 480 }, mapper)).toBeNull();
    const fib: Drawing = { id: 'f', kind: 'fib', points: [{ time: T0, price: 600 }, { time: T0 + 10 * H, price: 500 }], style: defaultStyle('fib'), source: 'user', createdAt: 0 };
    expect(fibPrices(fib).map((l) => l.price)).toEqual([500, 523.6, 538.2, 550, 561.8, 578.6, 600]);
    expect(hitDrawing(fib, [{ x: 0, y: 400 }, { x: 100, y: 500 }], { x: 50, y: 450 }, mapper)).toBe(true);
    expect(hitDrawing(fib, [{ x: 0, y: 400 }, { x: 100, y: 500 }], { x: 150, y: 450 }, mapper)).toBe(false);
  });
});
