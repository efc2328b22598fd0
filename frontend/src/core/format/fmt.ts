import { figureIn } from './bidi';
import { currencyFormat } from './intl';

export type Instant = Date | number | string;

export interface MoneyOptions {
  digits?: number;
  currency?: string;
  signed?: boolean;
}

/** The formatter object of one language; the language store rebuilds it when the language changes. */
export interface Fmt {
  readonly locale: string;
  number(value: number, options?: Intl.NumberFormatOptions): string;
  money(value: number, options?: MoneyOptions): string;
  percent(value: number, digits?: number, signed?: boolean): string;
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

  return {
    locale,

    number(value, options) {
      try {
        return figure(new Intl.NumberFormat(locale, options).format(value));
      } catch {
        return figure(String(value));
      }
    },

    money(amount, { digits = 2, currency = 'USD', signed = false } = {}) {
      // As formatMoney: what is no finite number (NaN, Infinity, a stray text) shows as zero.
      const value = typeof amount === 'number' && Number.isFinite(amount) ? amount : 0;
      const abs = Math.abs(value);
      const format = currencyFormat(locale, currency, digits);
      const body = format ? format.format(abs) : `$${abs.toFixed(digits)}`;
      // Our own sign, never the locale's negative pattern, so signed columns line up.
      const sign = value < 0 ? '-' : signed && value > 0 ? '+' : '';
      return figure(sign + body);
    },

    percent(value, digits = 2, signed = false) {
      let text: string;
      try {
        text = new Intl.NumberFormat(locale, {
          minimumFractionDigits: digits,
          maximumFractionDigits: digits,
        }).format(value);
      } catch {
        text = value.toFixed(digits);
      }
      return figure((signed && value > 0 ? '+' : '') + text + '%');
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
