// Locale formatters are costly to build and these run for every table cell on every price tick:
// they are cached for the page's life, failures included (as null).

const currencyFormats = new Map<string, Intl.NumberFormat | null>();
const numberFormats = new Map<string, Intl.NumberFormat>();
const decimalMarks = new Map<string, string>();

/** GBP and EUR show their narrow sign (£, €); every other currency the locale's usual one. */
export function currencyFormat(locale: string, currency: string, decimals: number): Intl.NumberFormat | null {
  const key = `${locale}|${currency}|${decimals}`;
  let format = currencyFormats.get(key);
  if (format === undefined) {
    try {
      format = new Intl.NumberFormat(locale, {
        style: 'currency',
        currency,
        currencyDisplay: currency === 'GBP' || currency === 'EUR' ? 'narrowSymbol' : 'symbol',
        minimumFractionDigits: decimals,
        maximumFractionDigits: decimals,
      });
    } catch {
      format = null;
    }
    currencyFormats.set(key, format);
  }
  return format;
}

export function numberFormat(locale: string, decimals: number): Intl.NumberFormat {
  const key = `${locale}|${decimals}`;
  let format = numberFormats.get(key);
  if (!format) {
    try {
      format = new Intl.NumberFormat(locale, { minimumFractionDigits: decimals, maximumFractionDigits: decimals });
    } catch {
      format = new Intl.NumberFormat('en-US', { minimumFractionDigits: decimals, maximumFractionDigits: decimals });
    }
    numberFormats.set(key, format);
  }
  return format;
}

/** The locale's decimal mark ("." in en-US, "," in de-DE). */
export function decimalMark(locale: string): string {
  let mark = decimalMarks.get(locale);
  if (mark === undefined) {
    mark = numberFormat(locale, 1).formatToParts(1.5).find((p) => p.type === 'decimal')?.value ?? '.';
    decimalMarks.set(locale, mark);
  }
  return mark;
}
