// The pointer and key gestures of the drawing tools on one pane: placing, picking, dragging
// (one undo step per drag), copying, snapping and the keys. Works in the pane's pixel space through
// a mapper, so it runs the same on a real chart and in tests.
import type { Candle } from '../../core/bridge/types';
import { constrain, pick, pixels, snapPoint, type Mapper, type Px } from './geometry';
import { KINDS, defaultStyle, newDrawingId, type Drawing, type DrawingKind, type DrawingPoint } from './model';
import { registerUserReset } from '../../core/userChange';
import { useChartDrawings } from './store';

export const MOVE_PX = 3;
export const TEXT_SIZES = [8, 10, 11, 12, 13, 14, 16, 18, 20, 24, 28, 32, 40, 48, 64, 80];
export const TEXT_SIZE_KEY = 'orbeline.chart-text-size.v1';
const TEXT_KINDS = new Set<DrawingKind>(['text', 'callout', 'emoji']);
export const EDITABLE_TEXT = new Set<DrawingKind>(['text', 'callout', 'hline', 'hray', 'rect']);

export function defaultTextSize(kind: DrawingKind): number {
  return kind === 'emoji' ? 28 : kind === 'text' || kind === 'callout' ? 13 : 11;
}

export function rememberedTextSize(kind: DrawingKind): number | undefined {
  try {
    const sizes = JSON.parse(globalThis.localStorage?.getItem(TEXT_SIZE_KEY) ?? '{}') as Record<string, unknown>;
    const v = sizes[kind];
    return typeof v === 'number' && TEXT_SIZES.includes(v) ? v : undefined;
  } catch {
    return undefined;
  }
}

export function rememberTextSize(kind: DrawingKind, size: number): void {
  try {
    const sizes = JSON.parse(globalThis.localStorage?.getItem(TEXT_SIZE_KEY) ?? '{}') as Record<string, unknown>;
    globalThis.localStorage?.setItem(TEXT_SIZE_KEY, JSON.stringify({ ...sizes, [kind]: size }));
  } catch {
    // Storage full or private mode: the size is not remembered.
  }
}

/** A new drawing's style: the kind's default, and the remembered text size for text kinds. */
export function newStyle(kind: DrawingKind) {
  const style = defaultStyle(kind);
  const size = rememberedTextSize(kind);
  if (TEXT_KINDS.has(kind)) style.fontSize = size ?? defaultTextSize(kind);
  else if (size !== undefined) style.fontSize = size;
  return style;
}

/** Deep copies of drawings under new ids, the user's and unlocked. */
export function copies(list: readonly Drawing[], shift?: (p: DrawingPoint) => DrawingPoint): Array<Omit<Drawing, 'createdAt'>> {
  return list.map((d) => {
    const { locked: _locked, createdAt: _createdAt, ...rest } = structuredClone(d);
    return { ...rest, id: newDrawingId(), source: 'user' as const, ...(shift ? { points: rest.points.map(shift) } : {}) };
  });
}

/** A long or short plan from one click: the risk from the last 14 bars' average range. */
export function planPoints(kind: 'long' | 'short', at: DrawingPoint, candles: readonly Candle[], barSeconds: number): DrawingPoint[] {
  const last = candles.slice(-14);
  const avg = last.length ? last.reduce((s, c) => s + (c.high - c.low), 0) / last.length : 0;
  const risk = 1.5 * avg || at.price * 0.01;
  const end = at.time + 20 * barSeconds;
  const sign = kind === 'long' ? 1 : -1;
  return [at, { time: end, price: at.price - sign * risk }, { time: end, price: at.price + sign * 2 * risk }];
}

let clipboard: Drawing[] = [];
// Copied drawings are the user's.
registerUserReset('clipboard', () => {
  clipboard = [];
});

/** How many drawings the clipboard holds (for tests). */
export function copiedDrawingCount(): number {
  return clipboard.length;
}

/** Deep copies of the selected drawings of a market into the page's drawing clipboard. */
export function copySelection(symbol: string): boolean {
  const sel = new Set(useChartDrawings.getState().selection);
  const chosen = useChartDrawings.getState().list(symbol).filter((d) => sel.has(d.id));
  if (!chosen.length) return false;
  clipboard = structuredClone(chosen);
  return true;
}

export interface ToolsHost {
  symbol: string;
  mapper(): Mapper | null;
  candles(): readonly Candle[];
  barSeconds(): number;
  /** Scrolling and zooming of the chart, off while a gesture runs. */
  setChartGestures(on: boolean): void;
  /** The scene changed outside the store (preview, hover). */
  redraw(): void;
  openEditor(id: string): void;
  openMenu(id: string, at: Px): void;
  resetScale(): void;
}

interface Mods {
  ctrl: boolean;
  shift: boolean;
}

interface Drag {
  ids: string[];
  handle: number | null;
  start: Px;
  origin: Map<string, Drawing>;
  moved: boolean;
  blocked: boolean;
  ctrl: boolean;
}

export interface DrawingTools {
  preview(): Drawing | null;
  hovered(): string | null;
  busy(): boolean;
  down(p: Px, mods: Mods): boolean;
  move(p: Px, mods: Mods & { buttons: number }): void;
  up(p: Px, mods: Mods): void;
  contextMenu(p: Px): boolean;
  doubleClick(p: Px): boolean;
  key(e: { key: string; ctrl: boolean; shift: boolean; alt: boolean }): boolean;
  cancel(): void;
}

export function createDrawingTools(host: ToolsHost): DrawingTools {
  const S = useChartDrawings.getState;
  let placing: { kind: DrawingKind; points: DrawingPoint[]; style: Drawing['style']; start: Px; moved: boolean; brushing: boolean } | null = null;
  let drag: Drag | null = null;
  let hover: string | null = null;

  const visible = () => S().list(host.symbol);

  function pointAt(p: Px, ctrl: boolean): DrawingPoint | null {
    const m = host.mapper();
    if (!m) return null;
    const time = m.time(p.x);
    const price = m.price(p.y);
    if (time === null || price === null) return null;
    const point = { time, price };
    return S().magnet !== ctrl ? snapPoint(point, host.candles(), m.y, p.y) : point;
  }

  function complete(kind: DrawingKind, points: DrawingPoint[], style: Drawing['style'], text?: string) {
    const id = S().add(host.symbol, { kind, points, style, source: 'user', ...(text !== undefined ? { text } : {}) });
    S().select(id);
    placing = null;
    if (!S().stayInDrawMode) S().setTool('cursor');
    if (kind === 'text' || kind === 'callout') host.openEditor(id);
    host.setChartGestures(true);
    host.redraw();
  }

  function placementPoint(p: Px, mods: Mods): DrawingPoint | null {
    if (!placing) return null;
    let target = p;
    const m = host.mapper();
    const anchor = placing.points[placing.points.length - 2];
    if (mods.shift && m && anchor && placing.points.length === 2) {
      const ax = m.x(anchor.time);
      const ay = m.y(anchor.price);
      if (ax !== null && ay !== null) target = constrain(placing.kind, { x: ax, y: ay }, p);
    }
    return pointAt(target, mods.ctrl);
  }

  const shiftPoint = (m: Mapper, dx: number, dy: number, kind: DrawingKind) => (q: DrawingPoint): DrawingPoint => {
    const x = m.x(q.time);
    const y = m.y(q.price);
    const time = kind === 'hline' || x === null ? q.time : m.time(x + dx) ?? q.time;
    const price = kind === 'vline' || y === null ? q.price : m.price(y + dy) ?? q.price;
    return { time, price };
  };

  function dragTo(p: Px, mods: Mods) {
    const m = host.mapper();
    if (!drag || !m) return;
    const changes: Record<string, Partial<Drawing>> = {};
    for (const id of drag.ids) {
      const d = drag.origin.get(id);
      if (!d) continue;
      if (drag.handle !== null) {
        let target = p;
        const other = d.points[drag.handle === 0 ? 1 : 0];
        if (mods.shift && other && d.points.length === 2) {
          const ox = m.x(other.time);
          const oy = m.y(other.price);
          if (ox !== null && oy !== null) target = constrain(d.kind, { x: ox, y: oy }, p);
        }
        const point = pointAt(target, mods.ctrl);
        if (!point) return;
        const points = d.points.map((q) => ({ ...q }));
        const h = drag.handle;
        if (d.kind === 'hline') points[0] = { time: points[0]!.time, price: point.price };
        else if (d.kind === 'vline') points[0] = { time: point.time, price: points[0]!.price };
        else if ((d.kind === 'long' || d.kind === 'short') && h > 0) {
          points[h] = { ...points[h]!, price: point.price };
          points[1]!.time = point.time;
          points[2]!.time = point.time;
        } else if (points[h]) points[h] = point;
        changes[id] = { points };
      } else {
        let dx = p.x - drag.start.x;
        let dy = p.y - drag.start.y;
        if (mods.shift) {
          if (Math.abs(dx) >= Math.abs(dy)) dy = 0;
          else dx = 0;
        }
        changes[id] = { points: d.points.map(shiftPoint(m, dx, dy, d.kind)) };
      }
    }
    S().updateMany(host.symbol, changes, { history: false });
  }

  function beginDrag(ids: string[], handle: number | null, p: Px, ctrl: boolean) {
    const origin = new Map(visible().filter((d) => ids.includes(d.id)).map((d) => [d.id, structuredClone(d)]));
    drag = { ids, handle, start: p, origin, moved: false, blocked: false, ctrl };
    host.setChartGestures(false);
  }

  function deleteSelection() {
    const sel = S().selection;
    if (sel.length) S().removeMany(host.symbol, sel);
  }

  function moveSelection(dx: number, dy: number, byBar: boolean) {
    const m = host.mapper();
    const sel = new Set(S().selection);
    if (!m || !sel.size || S().lockAll) return;
    const targets = visible().filter((d) => sel.has(d.id) && !d.locked);
    if (!targets.length) return;
    const bar = host.barSeconds();
    const changes: Record<string, Partial<Drawing>> = {};
    for (const d of targets) {
      changes[d.id] = {
        points: byBar
          ? d.points.map((q) => (d.kind === 'hline' ? q : { ...q, time: q.time + dx * bar }))
          : d.points.map(shiftPoint(m, 0, dy, d.kind)),
      };
    }
    S().updateMany(host.symbol, changes);
  }

  return {
    preview() {
      if (!placing) return null;
      return { id: '__preview', kind: placing.kind, points: placing.points, style: placing.style, source: 'user', createdAt: 0 };
    },
    hovered: () => hover,
    busy: () => placing !== null || drag !== null,

    down(p, mods) {
      const m = host.mapper();
      if (!m || p.x < 0 || p.y < 0 || p.x > m.width || p.y > m.height) return false;
      const s = S();
      const tool = s.tool;
      if (tool === 'cursor' || tool === 'eraser') {
        if (s.hideAll) return false;
        const hit = pick(visible(), s.selection, p, m);
        if (!hit) {
          if (tool === 'cursor' && !mods.ctrl) s.select(null);
          return false;
        }
        if (tool === 'eraser') {
          s.remove(host.symbol, hit.id);
          return true;
        }
        const inSelection = s.selection.includes(hit.id);
        if (!mods.ctrl && !(inSelection && hit.handle === null && s.selection.length > 1)) s.select(hit.id);
        const ids = hit.handle === null && inSelection ? [...S().selection] : [hit.id];
        beginDrag(ids.length ? ids : [hit.id], hit.handle, p, mods.ctrl);
        return true;
      }
      if (placing) {
        const point = placementPoint(p, mods);
        if (point) placing.points[placing.points.length - 1] = point;
        if (placing.points.length >= KINDS[placing.kind].points) complete(placing.kind, placing.points, placing.style);
        else placing.points.push({ ...placing.points[placing.points.length - 1]! });
        host.redraw();
        return true;
      }
      const kind = tool;
      const first = pointAt(p, mods.ctrl);
      if (!first) return false;
      const style = newStyle(kind);
      if (kind === 'emoji') complete(kind, [first], style, s.emoji);
      else if (kind === 'long' || kind === 'short') complete(kind, planPoints(kind, first, host.candles(), host.barSeconds()), style);
      else if (KINDS[kind].points === 1) complete(kind, [first], style);
      else {
        placing = { kind, points: kind === 'brush' ? [first] : [first, { ...first }], style, start: p, moved: false, brushing: kind === 'brush' };
        host.setChartGestures(false);
        host.redraw();
      }
      return true;
    },

    move(p, mods) {
      if (drag) {
        if (!drag.moved) {
          if (Math.hypot(p.x - drag.start.x, p.y - drag.start.y) < MOVE_PX) return;
          drag.moved = true;
          const origin = [...drag.origin.values()];
          if (drag.ctrl && drag.handle === null) {
            const made = copies(origin);
            const ids = S().addMany(host.symbol, made);
            drag.ids = ids;
            drag.origin = new Map(S().list(host.symbol).filter((d) => ids.includes(d.id)).map((d) => [d.id, structuredClone(d)]));
            S().selectMany(ids);
          } else if (S().lockAll || origin.some((d) => d.locked)) {
            drag.blocked = true;
          } else S().checkpoint(host.symbol);
        }
        if (!drag.blocked) dragTo(p, mods);
        return;
      }
      if (placing) {
        if (Math.hypot(p.x - placing.start.x, p.y - placing.start.y) >= MOVE_PX) placing.moved = true;
        if (placing.brushing) {
          if (!(mods.buttons & 1)) return;
          const point = pointAt(p, false);
          if (point) placing.points.push(point);
        } else {
          const point = placementPoint(p, mods);
          if (point) placing.points[placing.points.length - 1] = point;
        }
        host.redraw();
        return;
      }
      const s = S();
      if ((s.tool === 'cursor' || s.tool === 'eraser') && !s.hideAll) {
        const m = host.mapper();
        const hit = m ? pick(visible(), s.selection, p, m) : null;
        const next = hit?.id ?? null;
        if (next !== hover) {
          hover = next;
          host.redraw();
        }
      }
    },

    up(p, mods) {
      if (drag) {
        const d = drag;
        drag = null;
        host.setChartGestures(true);
        if (!d.moved && mods.ctrl && d.handle === null) S().toggleSelect(d.ids[d.ids.length - 1]!);
        return;
      }
      if (!placing) return;
      const kind = placing.kind;
      if (placing.brushing) {
        if (placing.points.length > 2) complete(kind, placing.points, placing.style);
        else {
          placing = null;
          host.setChartGestures(true);
        }
        host.redraw();
        return;
      }
      if (!placing.moved) return;
      const point = placementPoint(p, mods);
      if (point) placing.points[placing.points.length - 1] = point;
      placing.moved = false;
      placing.start = p;
      if (placing.points.length >= KINDS[kind].points) complete(kind, placing.points, placing.style);
      else if (placing.points.length === 2) placing.points.push({ ...placing.points[1]! });
      host.redraw();
    },

    contextMenu(p) {
      if (placing) {
        this.cancel();
        return true;
      }
      const m = host.mapper();
      const s = S();
      if (!m || s.tool !== 'cursor' || s.hideAll) return false;
      const hit = pick(visible(), s.selection, p, m);
      if (!hit) return false;
      if (!s.selection.includes(hit.id)) s.select(hit.id);
      host.openMenu(hit.id, p);
      return true;
    },

    doubleClick(p) {
      const m = host.mapper();
      if (!m || S().hideAll) return false;
      const hit = pick(visible(), S().selection, p, m);
      const d = hit ? visible().find((x) => x.id === hit.id) : null;
      if (!d || !EDITABLE_TEXT.has(d.kind)) return false;
      S().select(d.id);
      host.openEditor(d.id);
      return true;
    },

    key({ key, ctrl, shift, alt }) {
      const s = S();
      const k = key.toLowerCase();
      if (key === 'Escape') {
        if (placing) this.cancel();
        else if (s.tool !== 'cursor') s.setTool('cursor');
        else if (s.selection.length) s.select(null);
        else return false;
        return true;
      }
      if (key === 'Delete' || key === 'Backspace') {
        if (!s.selection.length) return false;
        deleteSelection();
        return true;
      }
      if (ctrl && !alt) {
        if (k === 'z' && !shift) s.undoLast(host.symbol);
        else if ((k === 'z' && shift) || k === 'y') s.redoLast(host.symbol);
        else if (k === 'c') {
          if (!copySelection(host.symbol)) return false;
        } else if (k === 'v') {
          if (!clipboard.length) return false;
          const ids = s.addMany(host.symbol, copies(clipboard));
          S().selectMany(ids);
        } else return false;
        return true;
      }
      if (alt) {
        if (ctrl && k === 'h') s.toggle('hideAll');
        else if (k === 't') s.setTool('trendline');
        else if (k === 'h') s.setTool('hline');
        else if (k === 'v') s.setTool('vline');
        else if (k === 'c') s.setTool('crossline');
        else if (k === 'f') s.setTool('fib');
        else if (k === 'r' && shift) s.setTool('rect');
        else if (k === 'r') host.resetScale();
        else return false;
        return true;
      }
      if (key.startsWith('Arrow') && s.selection.length && !s.lockAll) {
        if (key === 'ArrowLeft') moveSelection(-1, 0, true);
        else if (key === 'ArrowRight') moveSelection(1, 0, true);
        else if (key === 'ArrowUp') moveSelection(0, -1, false);
        else moveSelection(0, 1, false);
        return true;
      }
      return false;
    },

    cancel() {
      placing = null;
      host.setChartGestures(true);
      host.redraw();
    },
  };
}

/** The pixel anchors of a drawing (for the editor and the menu). */
export function anchorOf(d: Drawing, m: Mapper): Px | null {
  const px = pixels(d, m);
  if (!px) return null;
  return d.kind === 'callout' ? px[1] ?? px[0]! : px[0]!;
}
