// The pace of a chart's live last bar: straight from the price store to the chart, without rendering
// the pane per tick. Each drawn tick repaints the whole chart with its indicator panes, so ticks are
// held: while someone works in the window a burst is drawn at most every LIVE_DRAW_MS; on a resting
// page the store writes only at the shared beat and its tick is drawn in that same frame; a hidden
// window draws nothing and gets the latest price once it is shown.
import { useLivePrices } from '../../core/prices/store';
import { pageHidden, pageResting, whenShown } from '../../core/restingBeat';

export const LIVE_DRAW_MS = 250;

/** Draws the live price of `key` on its chart as paced above. Returns the stop. */
export function followLivePrice(key: string, barSeconds: number, draw: (price: number, ts: number) => void): () => void {
  let pending: { price: number; ts: number } | null = null;
  let timer: ReturnType<typeof setTimeout> | null = null;
  let cancelShown: (() => void) | null = null;
  let lastDraw = 0;
  const bar = (ts: number) => Math.floor(ts / 1000 / barSeconds);
  const flush = () => {
    if (timer !== null) clearTimeout(timer);
    cancelShown?.();
    timer = null;
    cancelShown = null;
    const tick = pending;
    pending = null;
    if (!tick) return;
    lastDraw = Date.now();
    draw(tick.price, tick.ts);
  };
  const holdUntilShown = () => {
    if (timer !== null) clearTimeout(timer);
    timer = null;
    if (cancelShown === null) cancelShown = whenShown(flush);
  };
  const unsubscribe = useLivePrices.subscribe((state, previous) => {
    const record = state.prices[key];
    if (!record || record === previous.prices[key]) return;
    // A tick that opens a new bar must not be folded into a later one: the held one goes to the
    // chart first, even in a hidden window.
    if (pending && bar(pending.ts) !== bar(record.ts)) flush();
    pending = { price: record.price, ts: record.ts };
    if (pageHidden()) {
      holdUntilShown();
    } else if (pageResting()) {
      flush();
    } else if (timer === null) {
      timer = setTimeout(() => (pageHidden() ? holdUntilShown() : flush()), Math.max(0, lastDraw + LIVE_DRAW_MS - Date.now()));
    }
  });
  return () => {
    unsubscribe();
    if (timer !== null) clearTimeout(timer);
    cancelShown?.();
  };
}
