// Market-session bands behind the candles: a fill per open session, a thin left edge and the
// session's name near the bottom, one line per session.
import type {
  IChartApi, IPrimitivePaneRenderer, IPrimitivePaneView, ISeriesPrimitive, SeriesAttachedParameter, SeriesType, Time,
} from 'lightweight-charts';
import type { CanvasRenderingTarget2D } from 'fancy-canvas';
import { sessionWindows, TRADING_SESSIONS, type SessionId } from '../../core/marketHours';
import { withAlpha } from './theme';

const MAX_SPAN_S = 400 * 86_400;
const LABEL_GAP_PX = 6;
const ORDER: readonly SessionId[] = TRADING_SESSIONS.map((s) => s.id);

export interface SessionsPrimitive extends ISeriesPrimitive<Time> {
  configure(options: { enabled: boolean; dark: boolean; names: Record<SessionId, string> }): void;
}

interface Band {
  x1: number;
  x2: number;
  row: number;
  color: string;
  name: string;
}

export function createSessionsPrimitive(): SessionsPrimitive {
  let chart: IChartApi | null = null;
  let requestUpdate: (() => void) | null = null;
  let enabled = false;
  let dark = true;
  let names = {} as Record<SessionId, string>;

  function bands(): Band[] {
    if (!chart || !enabled) return [];
    const range = chart.timeScale().getVisibleRange();
    if (!range) return [];
    const from = Number(range.from);
    const to = Number(range.to);
    if (!(to > from) || to - from > MAX_SPAN_S) return [];
    const scale = chart.timeScale();
    const logical = scale.getVisibleLogicalRange();
    const width = scale.width();
    // Times between bars are placed by the bar spacing from the nearest bar at or before them.
    const x = (seconds: number): number | null => {
      const direct = scale.timeToCoordinate(seconds as Time);
      if (direct !== null) return direct;
      if (seconds <= from) return -1;
      if (seconds >= to) return width + 1;
      const fromX = scale.timeToCoordinate(range.from);
      const toX = scale.timeToCoordinate(range.to);
      if (fromX === null || toX === null || !logical) return null;
      return fromX + ((seconds - from) / (to - from)) * (toX - fromX);
    };
    const out: Band[] = [];
    for (const w of sessionWindows(from * 1000 - 86_400_000, to * 1000 + 86_400_000)) {
      const x1 = x(w.openMs / 1000);
      const x2 = x(w.closeMs / 1000);
      if (x1 === null || x2 === null || x2 < 0 || x1 > width) continue;
      const session = TRADING_SESSIONS.find((s) => s.id === w.id)!;
      out.push({ x1, x2, row: ORDER.indexOf(w.id), color: session.color, name: names[w.id] ?? session.name });
    }
    return out;
  }

  const renderer: IPrimitivePaneRenderer = {
    draw() {},
    drawBackground(target: CanvasRenderingTarget2D) {
      const list = bands();
      if (!list.length) return;
      target.useMediaCoordinateSpace(({ context: ctx, mediaSize }) => {
        ctx.save();
        ctx.font = '10px ui-monospace, monospace';
        ctx.textBaseline = 'bottom';
        // Where each row's last name ends: on a narrow pane of long bars one session's days stand
        // closer than its name is wide, and a name that would run into the one before is left out.
        const rowEnd = new Map<number, number>();
        for (const b of [...list].sort((a, c) => a.x1 - c.x1)) {
          const left = Math.max(0, b.x1);
          const right = Math.min(mediaSize.width, b.x2);
          if (right <= left) continue;
          ctx.fillStyle = withAlpha(b.color, dark ? 0.075 : 0.1);
          ctx.fillRect(left, 0, right - left, mediaSize.height);
          if (b.x1 >= 0) {
            ctx.fillStyle = withAlpha(b.color, dark ? 0.3 : 0.4);
            ctx.fillRect(Math.round(b.x1), 0, 1, mediaSize.height);
          }
          const at = left + 4;
          if (at < (rowEnd.get(b.row) ?? -Infinity) + LABEL_GAP_PX) continue;
          rowEnd.set(b.row, at + ctx.measureText(b.name).width);
          ctx.fillStyle = withAlpha(b.color, dark ? 0.75 : 0.9);
          ctx.fillText(b.name, at, mediaSize.height - 4 - (ORDER.length - 1 - b.row) * 12);
        }
        ctx.restore();
      });
    },
  };
  const view: IPrimitivePaneView = { zOrder: () => 'bottom', renderer: () => renderer };

  return {
    attached(param: SeriesAttachedParameter<Time, SeriesType>) {
      chart = param.chart as IChartApi;
      requestUpdate = param.requestUpdate;
    },
    detached() {
      chart = null;
      requestUpdate = null;
    },
    paneViews: () => [view],
    updateAllViews() {},
    configure(options) {
      enabled = options.enabled;
      dark = options.dark;
      names = options.names;
      requestUpdate?.();
    },
  };
}
