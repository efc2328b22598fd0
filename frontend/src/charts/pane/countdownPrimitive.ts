// The bar countdown as a label of the price axis, just under the last price. The chart lays its
// labels out together, so the countdown moves clear of an indicator's, an order's or a drawing's
// price instead of covering it.
import type { ISeriesApi, ISeriesPrimitive, ISeriesPrimitiveAxisView, SeriesAttachedParameter, SeriesType, Time } from 'lightweight-charts';

export interface CountdownLabel {
  /** The last price: the label goes right under its own. */
  price: number;
  text: string;
  /** The last bar's direction colour. */
  color: string;
}

export interface CountdownPrimitive extends ISeriesPrimitive<Time> {
  /** Shows the label, or hides it with null; the chart is redrawn only when something changed. */
  show(label: CountdownLabel | null): void;
}

export function createCountdownPrimitive(): CountdownPrimitive {
  let series: ISeriesApi<SeriesType> | null = null;
  let requestUpdate: (() => void) | null = null;
  let label: CountdownLabel | null = null;
  const view: ISeriesPrimitiveAxisView = {
    // One pixel under the last price, so the chart stacks it below that label, not above.
    coordinate: () => {
      const y = label && series ? series.priceToCoordinate(label.price) : null;
      return y === null ? -10_000 : y + 1;
    },
    text: () => label?.text ?? '',
    textColor: () => '#ffffff',
    backColor: () => label?.color ?? 'transparent',
    visible: () => label !== null,
    tickVisible: () => false,
  };
  const views: readonly ISeriesPrimitiveAxisView[] = [view];
  return {
    attached(param: SeriesAttachedParameter<Time, SeriesType>) {
      series = param.series;
      requestUpdate = param.requestUpdate;
    },
    detached() {
      series = null;
      requestUpdate = null;
    },
    priceAxisViews: () => views,
    show(next) {
      if (next === label || (next && label && next.price === label.price && next.text === label.text && next.color === label.color)) return;
      label = next;
      requestUpdate?.();
    },
  };
}
