// The chart's price axis, crosshair label and series labels in the user's language ("90800,00" in
// German): the chart library writes prices with a decimal point in every language. No grouping, as
// the legend; no direction marks either, since the chart draws these on a canvas.
import { chartPrice } from '../core/format/chart';

/** A price at `precision` decimals in the language shown now. */
export const axisPrice = chartPrice;

/** A series' price format: the library's step at `precision`, written in the user's language. */
export function axisPriceFormat(precision: number) {
  return { type: 'custom' as const, minMove: 10 ** -precision, formatter: (price: number) => axisPrice(price, precision) };
}
