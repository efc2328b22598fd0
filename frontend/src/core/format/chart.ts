// Figures drawn on a chart's canvas (axis, crosshair, drawings' tags, pictures): the user's decimal
// mark, no grouping, as the axis; no direction marks, since a canvas draws those as boxes.
import { unlessZero } from './fmt';
import { numberFormatOrEnglish } from './intl';
import { currentLocale } from '../i18n/store';

function formatFor(locale: string, precision: number): Intl.NumberFormat {
  return numberFormatOrEnglish(locale, { minimumFractionDigits: precision, maximumFractionDigits: precision, useGrouping: false });
}

/** A price at `precision` decimals in the language shown now. */
export function chartPrice(value: number, precision: number): string {
  const digits = Math.max(0, Math.min(20, Math.round(precision)));
  if (!Number.isFinite(value)) return '';
  return formatFor(currentLocale(), digits).format(unlessZero(value, digits));
}

/** As chartPrice, with "+" before a gain and "-" before a loss. */
export function chartSigned(value: number, precision: number): string {
  const text = chartPrice(Math.abs(value), precision);
  if (!text) return text;
  const shown = unlessZero(value, Math.max(0, Math.min(20, Math.round(precision))));
  return `${shown < 0 ? '-' : '+'}${text}`;
}

/** The decimals a chart figure was written with ("87300,00" has 2). */
export function chartDecimals(text: string): number {
  return /[^\d](\d+)$/.exec(text)?.[1]?.length ?? 0;
}
