// The drawings of one pane, drawn on the pane's canvas as a series primitive over the candles, with
// their price-axis labels. Every text is drawn as canvas text, never as markup.
import type {
  IChartApi, IPrimitivePaneRenderer, IPrimitivePaneView, ISeriesApi, ISeriesPrimitive, ISeriesPrimitiveAxisView,
  SeriesAttachedParameter, SeriesType, Time,
} from 'lightweight-charts';
import type { CanvasRenderingTarget2D } from 'fancy-canvas';
import type { Candle } from '../../core/bridge/types';
import {
  FIB_COLORS, channelOffset, fibPrices, handles, lineSpan, logicalToTime, pixels, textBox, timeToLogical, type Mapper, type Px,
} from './geometry';
import type { Drawing } from './model';
import { chartDecimals, chartPrice, chartSigned } from '../../core/format/chart';

export interface DrawingScene {
  list: readonly Drawing[];
  selection: readonly string[];
  hovered: string | null;
  /** A drawing being placed (not in the store yet). */
  preview: Drawing | null;
  hideAll: boolean;
  dark: boolean;
  formatPrice(price: number): string;
  texts: { target: string; stop: string; riskReward: string; d: string; h: string; m: string; bars: string };
}

export interface DrawingsPrimitive extends ISeriesPrimitive<Time> {
  /** The scene changed: draw again. */
  refresh(): void;
  mapper(): Mapper | null;
}

export function createMapper(chart: IChartApi, series: ISeriesApi<SeriesType>, candles: readonly Candle[]): Mapper {
  const scale = chart.timeScale();
  return {
    x: (time) => {
      const logical = timeToLogical(candles, time);
      if (logical === null) return null;
      // The chart places whole bar indexes only: between two of them, interpolate.
      const i = Math.floor(logical);
      const a = scale.logicalToCoordinate(i as never);
      if (a === null || i === logical) return a;
      const b = scale.logicalToCoordinate((i + 1) as never);
      return b === null ? null : a + (logical - i) * (b - a);
    },
    y: (price) => series.priceToCoordinate(price),
    time: (x) => {
      const logical = scale.coordinateToLogical(x);
      return logical === null ? null : logicalToTime(candles, logical);
    },
    price: (y) => series.coordinateToPrice(y),
    width: scale.width(),
    height: chart.panes()[0]?.getHeight() ?? 0,
  };
}

const alpha = (hex: string, a: number) => {
  const h = hex.replace('#', '');
  const full = h.length <= 4 ? h.slice(0, 3).split('').map((c) => c + c).join('') : h.slice(0, 6);
  const n = parseInt(full, 16);
  return `rgba(${(n >> 16) & 255},${(n >> 8) & 255},${n & 255},${a})`;
};

function dashOf(d: Drawing): number[] {
  const w = d.style.width;
  if (d.style.dash === 'dashed') return [6 * w, 4 * w];
  if (d.style.dash === 'dotted') return [w, 3 * w];
  return [];
}

function line(ctx: CanvasRenderingContext2D, a: Px, b: Px) {
  ctx.beginPath();
  ctx.moveTo(a.x, a.y);
  ctx.lineTo(b.x, b.y);
  ctx.stroke();
}

function arrowHead(ctx: CanvasRenderingContext2D, from: Px, to: Px, size: number) {
  const angle = Math.atan2(to.y - from.y, to.x - from.x);
  ctx.beginPath();
  ctx.moveTo(to.x, to.y);
  ctx.lineTo(to.x - size * Math.cos(angle - Math.PI / 7), to.y - size * Math.sin(angle - Math.PI / 7));
  ctx.lineTo(to.x - size * Math.cos(angle + Math.PI / 7), to.y - size * Math.sin(angle + Math.PI / 7));
  ctx.closePath();
  ctx.fill();
}

function label(ctx: CanvasRenderingContext2D, text: string, x: number, y: number, bg: string, fg = '#ffffff', align: CanvasTextAlign = 'center') {
  const w = ctx.measureText(text).width + 10;
  const left = align === 'center' ? x - w / 2 : align === 'right' ? x - w : x;
  ctx.fillStyle = bg;
  ctx.beginPath();
  ctx.roundRect(left, y - 9, w, 18, 3);
  ctx.fill();
  ctx.fillStyle = fg;
  ctx.textAlign = 'left';
  ctx.textBaseline = 'middle';
  ctx.fillText(text, left + 5, y);
}

function elapsed(seconds: number, t: DrawingScene['texts']): string {
  const s = Math.abs(seconds);
  const d = Math.floor(s / 86_400);
  const h = Math.floor((s % 86_400) / 3600);
  if (d > 0) return `${d}${t.d} ${h}${t.h}`;
  const m = Math.floor((s % 3600) / 60);
  return h > 0 ? `${h}${t.h} ${m}${t.m}` : `${m}${t.m}`;
}

const signed = (n: number, digits = 2) => chartSigned(n, digits);

function drawOne(ctx: CanvasRenderingContext2D, d: Drawing, px: Px[], m: Mapper, scene: DrawingScene, candles: readonly Candle[], emphasised: boolean) {
  const { color, width } = d.style;
  const fill = d.style.fill ?? 0;
  ctx.strokeStyle = color;
  ctx.fillStyle = color;
  ctx.lineWidth = width;
  ctx.setLineDash(dashOf(d));
  const fontSize = d.style.fontSize ?? 11;
  ctx.font = `${fontSize}px ui-sans-serif, system-ui, sans-serif`;
  const [a, b, c] = px as [Px, Px | undefined, Px | undefined];
  const textColor = (col: string) => (!scene.dark && col.toLowerCase() === '#ffffff' ? '#131722' : col);

  switch (d.kind) {
    case 'trendline': case 'ray': case 'extended': case 'arrow': {
      if (!b) return;
      const [s, e] = lineSpan(a, b, d.kind, m.width, m.height);
      line(ctx, s, e);
      if (d.kind === 'arrow') {
        ctx.setLineDash([]);
        arrowHead(ctx, a, b, 8 + 2 * width);
      }
      return;
    }
    case 'hline':
      line(ctx, { x: 0, y: a.y }, { x: m.width, y: a.y });
      if (d.text) {
        ctx.fillStyle = textColor(color);
        ctx.textAlign = 'left';
        ctx.textBaseline = 'bottom';
        // Clear of the drawing toolbar on the left of the plot.
        ctx.fillText(d.text, 56, a.y - 3);
      }
      return;
    case 'hray':
      line(ctx, a, { x: m.width, y: a.y });
      if (d.text) {
        ctx.fillStyle = textColor(color);
        ctx.textAlign = 'left';
        ctx.textBaseline = 'bottom';
        ctx.fillText(d.text, a.x + 4, a.y - 3);
      }
      return;
    case 'vline':
      line(ctx, { x: a.x, y: 0 }, { x: a.x, y: m.height });
      return;
    case 'crossline':
      line(ctx, { x: a.x, y: 0 }, { x: a.x, y: m.height });
      line(ctx, { x: 0, y: a.y }, { x: m.width, y: a.y });
      return;
    case 'channel': {
      if (!b) return;
      if (!c) {
        line(ctx, a, b);
        return;
      }
      const off = channelOffset(a, b, c);
      const a2 = { x: a.x, y: a.y + off };
      const b2 = { x: b.x, y: b.y + off };
      ctx.fillStyle = alpha(color, fill);
      ctx.beginPath();
      ctx.moveTo(a.x, a.y);
      ctx.lineTo(b.x, b.y);
      ctx.lineTo(b2.x, b2.y);
      ctx.lineTo(a2.x, a2.y);
      ctx.closePath();
      ctx.fill();
      line(ctx, a, b);
      line(ctx, a2, b2);
      ctx.globalAlpha = 0.6;
      ctx.setLineDash([6, 4]);
      line(ctx, { x: a.x, y: a.y + off / 2 }, { x: b.x, y: b.y + off / 2 });
      ctx.globalAlpha = 1;
      return;
    }
    case 'fib': case 'fibext': {
      if (!b) return;
      if (d.kind === 'fibext') {
        ctx.setLineDash([4, 4]);
        line(ctx, a, b);
        if (c) line(ctx, b, c);
        ctx.setLineDash(dashOf(d));
        if (!c) return;
      }
      const left = Math.min(...px.map((q) => q.x));
      const right = d.kind === 'fibext' ? m.width : Math.max(...px.map((q) => q.x));
      const levels = fibPrices(d).map((l, i) => ({ ...l, y: m.y(l.price), color: FIB_COLORS[i % FIB_COLORS.length]! }));
      levels.forEach((l, i) => {
        const next = levels[i + 1];
        if (l.y === null || !next || next.y === null) return;
        ctx.fillStyle = alpha(next.color, fill);
        ctx.fillRect(left, Math.min(l.y, next.y), right - left, Math.abs(next.y - l.y));
      });
      ctx.font = '10px ui-monospace, monospace';
      for (const l of levels) {
        if (l.y === null) continue;
        ctx.strokeStyle = l.color;
        line(ctx, { x: left, y: l.y }, { x: right, y: l.y });
        ctx.fillStyle = l.color;
        ctx.textAlign = 'right';
        ctx.textBaseline = 'bottom';
        ctx.fillText(`${l.level} (${scene.formatPrice(l.price)})`, left - 4 > 60 ? left - 4 : right - 4, l.y - 1);
      }
      return;
    }
    case 'rect': {
      if (!b) return;
      ctx.fillStyle = alpha(color, fill);
      ctx.fillRect(Math.min(a.x, b.x), Math.min(a.y, b.y), Math.abs(b.x - a.x), Math.abs(b.y - a.y));
      ctx.strokeRect(Math.min(a.x, b.x), Math.min(a.y, b.y), Math.abs(b.x - a.x), Math.abs(b.y - a.y));
      if (d.text) {
        ctx.fillStyle = textColor(color);
        ctx.textAlign = 'center';
        ctx.textBaseline = 'top';
        ctx.fillText(d.text, (a.x + b.x) / 2, Math.min(a.y, b.y) + 4);
      }
      return;
    }
    case 'ellipse': {
      if (!b) return;
      ctx.beginPath();
      ctx.ellipse((a.x + b.x) / 2, (a.y + b.y) / 2, Math.abs(b.x - a.x) / 2, Math.abs(b.y - a.y) / 2, 0, 0, Math.PI * 2);
      ctx.fillStyle = alpha(color, fill);
      ctx.fill();
      ctx.stroke();
      return;
    }
    case 'triangle': {
      if (!b) return;
      ctx.beginPath();
      ctx.moveTo(a.x, a.y);
      ctx.lineTo(b.x, b.y);
      if (c) ctx.lineTo(c.x, c.y);
      ctx.closePath();
      ctx.fillStyle = alpha(color, fill);
      if (c) ctx.fill();
      ctx.stroke();
      return;
    }
    case 'brush': {
      ctx.lineJoin = 'round';
      ctx.lineCap = 'round';
      ctx.beginPath();
      px.forEach((q, i) => (i ? ctx.lineTo(q.x, q.y) : ctx.moveTo(q.x, q.y)));
      ctx.stroke();
      return;
    }
    case 'long': case 'short': {
      if (!b || !c) return;
      const left = Math.min(a.x, b.x);
      const right = Math.max(a.x, b.x);
      ctx.setLineDash([]);
      ctx.fillStyle = 'rgba(8,153,129,0.22)';
      ctx.fillRect(left, Math.min(a.y, c.y), right - left, Math.abs(c.y - a.y));
      ctx.fillStyle = 'rgba(242,54,69,0.22)';
      ctx.fillRect(left, Math.min(a.y, b.y), right - left, Math.abs(b.y - a.y));
      ctx.strokeStyle = '#787b86';
      ctx.lineWidth = 1;
      line(ctx, { x: left, y: a.y }, { x: right, y: a.y });
      if (!emphasised) return;
      const [entry, stop, target] = d.points.map((p) => p.price) as [number, number, number];
      const pct = (p: number) => ((p - entry) / entry) * 100;
      const risk = Math.abs(entry - stop);
      const reward = Math.abs(target - entry);
      ctx.font = '11px ui-sans-serif, system-ui, sans-serif';
      const mid = (left + right) / 2;
      const targetUp = c.y < a.y;
      label(ctx, `${scene.texts.target} ${scene.formatPrice(target)} (${signed(pct(target))}%)`, mid, c.y + (targetUp ? -12 : 12), '#089981');
      label(ctx, `${scene.texts.stop} ${scene.formatPrice(stop)} (${signed(pct(stop))}%)`, mid, b.y + (targetUp ? 12 : -12), '#f23645');
      label(ctx, `${scene.texts.riskReward} ${risk > 0 ? chartPrice(reward / risk, 2) : '—'}`, mid, a.y, '#555555');
      return;
    }
    case 'pricerange': case 'daterange': case 'measure': {
      if (!b) return;
      const [p1, p2] = d.points as [Drawing['points'][0], Drawing['points'][0]];
      const rising = p2.price >= p1.price;
      const tone = d.kind === 'measure' ? (rising ? '#2962ff' : '#f23645') : color;
      ctx.fillStyle = alpha(tone, fill || 0.15);
      ctx.fillRect(Math.min(a.x, b.x), Math.min(a.y, b.y), Math.abs(b.x - a.x), Math.abs(b.y - a.y));
      ctx.strokeStyle = tone;
      ctx.fillStyle = tone;
      ctx.setLineDash([]);
      const cx = (a.x + b.x) / 2;
      const cy = (a.y + b.y) / 2;
      if (d.kind !== 'daterange') {
        line(ctx, { x: cx, y: a.y }, { x: cx, y: b.y });
        arrowHead(ctx, { x: cx, y: a.y }, { x: cx, y: b.y }, 8);
      }
      if (d.kind !== 'pricerange') {
        line(ctx, { x: a.x, y: cy }, { x: b.x, y: cy });
        arrowHead(ctx, { x: a.x, y: cy }, { x: b.x, y: cy }, 8);
      }
      const change = p2.price - p1.price;
      const priceText = `${signed(change, Math.max(2, chartDecimals(scene.formatPrice(change))))} (${signed(p1.price ? (change / p1.price) * 100 : 0)}%)`;
      const la = timeToLogical(candles, p1.time);
      const lb = timeToLogical(candles, p2.time);
      const bars = la === null || lb === null ? 0 : Math.round(lb - la);
      const dateText = `${bars} ${scene.texts.bars}, ${elapsed(p2.time - p1.time, scene.texts)}`;
      ctx.font = '11px ui-sans-serif, system-ui, sans-serif';
      const below = Math.max(a.y, b.y) + 14;
      if (d.kind === 'pricerange') label(ctx, priceText, cx, below, tone);
      else if (d.kind === 'daterange') label(ctx, dateText, cx, below, tone);
      else {
        label(ctx, priceText, cx, below, tone);
        label(ctx, dateText, cx, below + 20, tone);
      }
      return;
    }
    case 'text': case 'emoji': {
      const size = d.style.fontSize ?? (d.kind === 'emoji' ? 28 : 13);
      ctx.font = `${size}px ui-sans-serif, system-ui, "Noto Color Emoji", sans-serif`;
      ctx.fillStyle = textColor(color);
      ctx.textBaseline = 'middle';
      ctx.textAlign = d.kind === 'emoji' ? 'center' : 'left';
      ctx.fillText(d.text ?? '', d.kind === 'emoji' ? a.x : a.x + 6, a.y);
      return;
    }
    case 'callout': {
      if (!b) return;
      line(ctx, a, b);
      const box = textBox(d, b);
      const size = d.style.fontSize ?? 13;
      ctx.setLineDash([]);
      ctx.fillStyle = scene.dark ? 'rgba(30,34,45,0.92)' : 'rgba(255,255,255,0.95)';
      ctx.beginPath();
      ctx.roundRect(box.x, box.y, box.w, box.h, 6);
      ctx.fill();
      ctx.stroke();
      ctx.font = `${size}px ui-sans-serif, system-ui, sans-serif`;
      ctx.fillStyle = textColor(color);
      ctx.textAlign = 'center';
      ctx.textBaseline = 'middle';
      ctx.fillText(d.text ?? '', b.x, b.y);
    }
  }
}

function axisLabels(scene: DrawingScene, series: ISeriesApi<SeriesType> | null): ISeriesPrimitiveAxisView[] {
  if (!series || scene.hideAll) return [];
  const out: ISeriesPrimitiveAxisView[] = [];
  const add = (price: number, back: string) => {
    const y = series.priceToCoordinate(price);
    if (y === null) return;
    out.push({ coordinate: () => y, text: () => scene.formatPrice(price), textColor: () => '#ffffff', backColor: () => back });
  };
  for (const d of scene.list) {
    if (d.hidden) continue;
    const selected = scene.selection.includes(d.id);
    if (d.kind === 'hline' || d.kind === 'hray') add(d.points[0]!.price, d.style.color);
    else if (d.kind === 'long' || d.kind === 'short') {
      add(d.points[1]!.price, '#f23645');
      add(d.points[2]!.price, '#089981');
      if (selected) add(d.points[0]!.price, '#555555');
    } else if (selected && d.kind !== 'vline' && d.kind !== 'brush') for (const p of d.points) add(p.price, '#2962ff');
  }
  return out;
}

export function createDrawingsPrimitive(sceneOf: () => DrawingScene, candlesOf: () => readonly Candle[]): DrawingsPrimitive {
  let chart: IChartApi | null = null;
  let series: ISeriesApi<SeriesType> | null = null;
  let requestUpdate: (() => void) | null = null;
  let labels: ISeriesPrimitiveAxisView[] = [];

  const mapper = () => (chart && series ? createMapper(chart, series, candlesOf()) : null);

  const renderer: IPrimitivePaneRenderer = {
    draw(target: CanvasRenderingTarget2D) {
      const scene = sceneOf();
      const m = mapper();
      if (!m || scene.hideAll) return;
      const candles = candlesOf();
      target.useMediaCoordinateSpace(({ context: ctx }) => {
        const list = scene.preview ? [...scene.list, scene.preview] : scene.list;
        for (const d of list) {
          if (d.hidden) continue;
          const px = pixels(d, m);
          if (!px) continue;
          const selected = scene.selection.includes(d.id);
          const hovered = scene.hovered === d.id;
          ctx.save();
          drawOne(ctx, d, px, m, scene, candles, selected || hovered || d === scene.preview);
          ctx.restore();
          if (selected || hovered) {
            ctx.save();
            for (const h of handles(d, px, m)) {
              ctx.beginPath();
              ctx.arc(h.x, h.y, selected ? 5 : 4, 0, Math.PI * 2);
              ctx.fillStyle = scene.dark ? '#131722' : '#ffffff';
              ctx.fill();
              ctx.lineWidth = 1.5;
              ctx.strokeStyle = '#2962ff';
              ctx.stroke();
            }
            ctx.restore();
          }
        }
      });
    },
  };
  const view: IPrimitivePaneView = { zOrder: () => 'top', renderer: () => renderer };

  return {
    attached(param: SeriesAttachedParameter<Time, SeriesType>) {
      chart = param.chart as IChartApi;
      series = param.series as ISeriesApi<SeriesType>;
      requestUpdate = param.requestUpdate;
    },
    detached() {
      chart = null;
      series = null;
      requestUpdate = null;
    },
    paneViews: () => [view],
    updateAllViews() {
      labels = axisLabels(sceneOf(), series);
    },
    priceAxisViews: () => labels,
    refresh() {
      requestUpdate?.();
    },
    mapper,
  };
}
