// Locale formatters are costly to build and these run for every table cell on every price tick:
// one cache for the page's life, by locale and options, failures included (as null).

const formats = new Map<string, Intl.NumberFormat | null>();
const decimalMarks = new Map<string, string>();

/** The locale's number format with these options, built once; null where the locale or the options are refused. */
export function cachedNumberFormat(locale: string, options: Intl.NumberFormatOptions = {}): Intl.NumberFormat | null {
  const key = `${locale}|${JSON.stringify(options)}`;
  let format = formats.get(key);
  if (format === undefined) {
    try {
      format = new Intl.NumberFormat(locale, options);
    } catch {
      format = null;
    }
    formats.set(key, format);
  }
  return format;
}

/** As cachedNumberFormat, but en-US (with `fallback`, by default the same options) where the locale refuses. */
export function numberFormatOrEnglish(
  locale: string,
  options: Intl.NumberFormatOptions,
  fallback: Intl.NumberFormatOptions = options,
): Intl.NumberFormat {
  // Options en-US refuses too throw here, as a caller's own mistake.
  return cachedNumberFormat(locale, options) ?? cachedNumberFormat('en-US', fallback) ?? new Intl.NumberFormat('en-US', fallback);
}

/** GBP and EUR show their narrow sign (£, €); every other currency the locale's usual one. */
export function currencyOptions(currency: string): Intl.NumberFormatOptions {
  return { style: 'currency', currency, currencyDisplay: currency === 'GBP' || currency === 'EUR' ? 'narrowSymbol' : 'symbol' };
}

export function currencyFormat(locale: string, currency: string, decimals: number): Intl.NumberFormat | null {
  return cachedNumberFormat(locale, { ...currencyOptions(currency), minimumFractionDigits: decimals, maximumFractionDigits: decimals });
}

export function numberFormat(locale: string, decimals: number): Intl.NumberFormat {
  return numberFormatOrEnglish(locale, { minimumFractionDigits: decimals, maximumFractionDigits: decimals });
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
