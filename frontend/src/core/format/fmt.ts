import { figureIn } from './bidi';
import { cachedNumberFormat, currencyFormat } from './intl';

export type Instant = Date | number | string;

export interface MoneyOptions {
  digits?: number;
  currency?: string;
  signed?: boolean;
}

export interface DurationOptions {
  /** Seconds beside minutes ("1 min 45 s") up to an hour; whole minutes otherwise. */
  seconds?: boolean;
}

/** The formatter object of one language; the language store rebuilds it when the language changes. */
export interface Fmt {
  readonly locale: string;
  number(value: number, options?: Intl.NumberFormatOptions): string;
  money(value: number, options?: MoneyOptions): string;
  percent(value: number, digits?: number, signed?: boolean): string;
  /** A size as the venue gave it: up to `maxDigits` decimals, no trailing zeros, never in exponent form. */
  quantity(value: number, maxDigits?: number): string;
  /** A length of time in the language's narrow units ("2 h 5 min", "1 Min. 45 Sek."). */
  duration(ms: number, options?: DurationOptions): string;
  /** A large figure in the language's short form ("1,23 Mio."): `digits` decimals, none from 100. */
  compact(value: number, digits?: number): string;
  /** A file size in the language's units ("12,3 kB"). */
  bytes(size: number): string;
  /** One figure of one unit of time ("2,5 Min.", "3 T"), up to `digits` decimals. */
  timeUnit(value: number, name: TimeUnit, digits?: number): string;
  date(instant: Instant, options?: Intl.DateTimeFormatOptions): string;
  time(instant: Instant, options?: Intl.DateTimeFormatOptions): string;
  dateTime(instant: Instant, options?: Intl.DateTimeFormatOptions): string;
  relative(instant: Instant, reference?: Instant): string;
}

const DATE: Intl.DateTimeFormatOptions = { year: 'numeric', month: 'short', day: 'numeric' };
const TIME: Intl.DateTimeFormatOptions = { hour: '2-digit', minute: '2-digit' };
const DATE_TIME: Intl.DateTimeFormatOptions = { ...DATE, ...TIME };

const UNITS: ReadonlyArray<[Intl.RelativeTimeFormatUnit, number]> = [
  ['year', 31_536_000],
  ['month', 2_592_000],
  ['week', 604_800],
  ['day', 86_400],
  ['hour', 3_600],
  ['minute', 60],
];

function toDate(instant: Instant): Date {
  return instant instanceof Date ? instant : new Date(instant);
}

// Shown for an instant that is no date at all (an unreadable text, NaN).
const NO_DATE = '--';

function utcDay(date: Date): string {
  return Number.isNaN(date.getTime()) ? NO_DATE : date.toISOString().slice(0, 10);
}

/** `value`, or 0 where it would show as zero at `digits` decimals: no figure reads "-0.00". */
export function unlessZero(value: number, digits: number): number {
  return Math.abs(value) < 0.5 * 10 ** -Math.max(0, Math.min(20, digits)) ? 0 : value;
}

type DurationUnit = 'day' | 'hour' | 'minute' | 'second';
export type TimeUnit = DurationUnit | 'week';
type ByteUnit = 'byte' | 'kilobyte' | 'megabyte';

// Languages in Latin script: for the others a unit in Latin letters ("37s" in Japanese, whose narrow
// form that is) reads as foreign, and the short form ("37 秒") is taken instead.
const LATIN_SCRIPT = new Set(['en', 'de', 'es', 'fr', 'pt', 'it', 'tr', 'id', 'vi', 'nl', 'pl']);

export function createFmt(locale: string): Fmt {
  const formatDate = (instant: Instant, options: Intl.DateTimeFormatOptions) => {
    const date = toDate(instant);
    try {
      return new Intl.DateTimeFormat(locale, options).format(date);
    } catch {
      return utcDay(date);
    }
  };
  // Every figure is isolated inside right-to-left texts (see bidi.ts).
  const figure = (text: string) => figureIn(locale, text);
  const numberFormat = (options: Intl.NumberFormatOptions) => cachedNumberFormat(locale, options);
  // Significant digits keep a small figure whole (0.0001235), so only 20 decimals make it zero.
  const digitsOf = (options?: Intl.NumberFormatOptions) =>
    options?.maximumSignificantDigits !== undefined ? 20 : options?.maximumFractionDigits ?? Math.max(3, options?.minimumFractionDigits ?? 0);
  const latin = LATIN_SCRIPT.has(locale.split('-')[0]!.toLowerCase());
  const unit = (value: number, name: TimeUnit | ByteUnit, digits = 0) => {
    const shape = { style: 'unit', unit: name, maximumFractionDigits: digits } as const;
    const narrow = numberFormat({ ...shape, unitDisplay: 'narrow' })?.format(value);
    if (narrow !== undefined && (latin || !/[A-Za-z]/.test(narrow))) return narrow;
    return numberFormat({ ...shape, unitDisplay: 'short' })?.format(value) ?? narrow ?? `${value} ${name}`;
  };

  return {
    locale,

    number(value, options) {
      const shown = unlessZero(value, digitsOf(options));
      const format = numberFormat(options ?? {});
      return figure(format ? format.format(shown) : String(shown));
    },

    money(amount, { digits = 2, currency = 'USD', signed = false } = {}) {
      // As formatMoney: what is no finite number (NaN, Infinity, a stray text) shows as zero.
      const value = typeof amount === 'number' && Number.isFinite(amount) ? unlessZero(amount, digits) : 0;
      const abs = Math.abs(value);
      const format = currencyFormat(locale, currency, digits);
      const body = format ? format.format(abs) : `$${abs.toFixed(digits)}`;
      // Our own sign, never the locale's negative pattern, so signed columns line up.
      const sign = value < 0 ? '-' : signed && value > 0 ? '+' : '';
      return figure(sign + body);
    },

    percent(value, digits = 2, signed = false) {
      const shown = Number.isFinite(value) ? unlessZero(value, digits) : 0;
      const format = numberFormat({ minimumFractionDigits: digits, maximumFractionDigits: digits });
      const text = format ? format.format(shown) : shown.toFixed(digits);
      return figure(`${signed && shown > 0 ? '+' : ''}${text}%`);
    },

    quantity(value, maxDigits = 8) {
      const shown = Number.isFinite(value) ? unlessZero(value, maxDigits) : 0;
      const format = numberFormat({ minimumFractionDigits: 0, maximumFractionDigits: maxDigits });
      return figure(format ? format.format(shown) : String(shown));
    },

    duration(ms, { seconds = false } = {}) {
      const total = Math.max(0, Number.isFinite(ms) ? ms : 0) / 1000;
      const pair = (a: number, aUnit: DurationUnit, b: number, bUnit: DurationUnit) =>
        figure(b === 0 ? unit(a, aUnit) : `${unit(a, aUnit)} ${unit(b, bUnit)}`);
      if (total < 60) return figure(unit(Math.floor(total), 'second'));
      if (total < 3600) {
        return seconds
          ? pair(Math.floor(total / 60), 'minute', Math.floor(total % 60), 'second')
          : figure(unit(Math.floor(total / 60), 'minute'));
      }
      if (total < 86_400) return pair(Math.floor(total / 3600), 'hour', Math.floor((total % 3600) / 60), 'minute');
      return pair(Math.floor(total / 86_400), 'day', Math.floor((total % 86_400) / 3600), 'hour');
    },

    compact(value, digits = 2) {
      const shown = Number.isFinite(value) ? unlessZero(value, digits) : 0;
      const at = (places: number) => numberFormat({ notation: 'compact', minimumFractionDigits: places, maximumFractionDigits: places });
      const format = at(digits);
      if (!format) return figure(String(shown));
      // The short form's own figure from 100 up ("150 Mio.") needs no decimals.
      const whole = format.formatToParts(shown).filter((p) => p.type === 'integer').map((p) => p.value).join('');
      return figure((whole.length >= 3 ? at(0) ?? format : format).format(shown));
    },

    bytes(size) {
      const n = Math.max(0, Number.isFinite(size) ? size : 0);
      if (n < 1024) return figure(unit(Math.round(n), 'byte'));
      if (n < 1024 * 1024) return figure(unit(n / 1024, 'kilobyte', 1));
      return figure(unit(n / (1024 * 1024), 'megabyte', 1));
    },

    timeUnit(value, name, digits = 0) {
      return figure(unit(Number.isFinite(value) ? unlessZero(value, digits) : 0, name, digits));
    },

    date: (instant, options = DATE) => formatDate(instant, options),
    time: (instant, options = TIME) => formatDate(instant, options),
    dateTime: (instant, options = DATE_TIME) => formatDate(instant, options),

    relative(instant, reference = Date.now()) {
      const diff = Math.round((toDate(instant).getTime() - toDate(reference).getTime()) / 1000);
      const abs = Math.abs(diff);
      try {
        const format = new Intl.RelativeTimeFormat(locale, { numeric: 'auto', style: 'narrow' });
        for (const [unit, seconds] of UNITS) {
          // Math.round takes halves toward the future: 90 s ahead is "in 2 min.".
          if (seconds <= abs) return format.format(Math.round(diff / seconds), unit);
        }
        return format.format(diff, 'second');
      } catch {
        return `${Math.round(abs / 60)}m`;
      }
    },
  };
}
