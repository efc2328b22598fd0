// The chart's price axis, crosshair label and series labels in the user's language ("90800,00" in
// German): the chart library writes prices with a decimal point in every language. No grouping, as
// the legend; no direction marks either, since the chart draws these on a canvas.
import { unlessZero } from '../core/format/fmt';
import { numberFormatOrEnglish } from '../core/format/intl';
import { currentLocale } from '../core/i18n/store';

function formatFor(locale: string, precision: number): Intl.NumberFormat {
  return numberFormatOrEnglish(locale, { minimumFractionDigits: precision, maximumFractionDigits: precision, useGrouping: false });
}

/** A price at `precision` decimals in the language shown now. */
export function axisPrice(value: number, precision: number): string {
  const digits = Math.max(0, Math.min(20, Math.round(precision)));
  if (!Number.isFinite(value)) return '';
  return formatFor(currentLocale(), digits).format(unlessZero(value, digits));
}

/** A series' price format: the library's step at `precision`, written in the user's language. */
export function axisPriceFormat(precision: number) {
  return { type: 'custom' as const, minMove: 10 ** -precision, formatter: (price: number) => axisPrice(price, precision) };
}
