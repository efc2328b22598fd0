import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { createFmt } from '../src/core/format/fmt';
import {
  currencyDecimals,
  currencySymbol,
  formatMoney,
  formatPrice,
  isCashAsset,
  normalizeCurrency,
  quoteCurrencyOf,
} from '../src/core/format/money';
import { parseDecimal, parseMoney, plainNumber } from '../src/core/format/parse';
import { useI18n } from '../src/core/i18n/store';
import { LANGUAGES } from '../src/core/i18n/languages';

const en = createFmt('en-US');
const de = createFmt('de-DE');

// Locale data differs between engines (narrow relative units, blanks before "€"): where the
// platform's own text is the point, expectations are built with the same options.
const nbsp = (s: string) => s.replace(/[\u00a0\u202f]/g, ' ');

describe('fmt', () => {
  it.each([
    ['negative with our own minus', en, -1234.5, {}, '-$1,234.50'],
    ['zero carries no sign even when signed', en, 0, { signed: true }, '$0.00'],
    ['GBP in its narrow sign, signed', en, 5, { currency: 'GBP', signed: true }, '+£5.00'],
    ['digits are exact', en, 1.005, { digits: 0 }, '$1'],
    ['a malformed code falls back to dollars', en, -3.5, { currency: 'not-a-code' }, '-$3.50'],
    ['German separators, minus in front', de, -1234.5, { currency: 'EUR' }, '-1.234,50 €'],
    ['NaN as zero, like formatMoney', en, Number.NaN, { signed: true }, '$0.00'],
    ['Infinity as zero', en, Number.NEGATIVE_INFINITY, { digits: 0 }, '$0'],
  ])('money: %s', (_case, f, value, options, expected) => {
    expect(nbsp(f.money(value, options))).toBe(expected);
  });

  it.each([
    [en, 3.456, 1, true, '+3.5%'],
    [en, -2, 2, true, '-2.00%'],
    [en, 12.5, undefined, undefined, '12.50%'],
    [en, 0, 1, true, '0.0%'],
    [de, 3.456, 1, true, '+3,5%'],
  ])('percent %#', (f, value, digits, signed, expected) => {
    expect(f.percent(value, digits, signed)).toBe(expected);
  });

  it.each([
    ['90 s ago is one minute ago', -90, 'en-US', -1, 'minute'],
    ['90 s ahead rounds toward the future', 90, 'en-US', 2, 'minute'],
    ['59 s ago stays in seconds', -59, 'en-US', -59, 'second'],
    ['exactly an hour ago', -3_600, 'en-US', -1, 'hour'],
    ['a day and a half ago', -129_600, 'en-US', -1, 'day'],
    ['German narrow form', -7_200, 'de-DE', -2, 'hour'],
  ] as const)('relative: %s', (_case, seconds, locale, amount, unit) => {
    const reference = Date.UTC(2026, 0, 10, 12);
    const expected = new Intl.RelativeTimeFormat(locale, { numeric: 'auto', style: 'narrow' }).format(amount, unit);
    expect(createFmt(locale).relative(reference + seconds * 1000, reference)).toBe(expected);
  });

  // A duration and a file size are the language's own: no Latin unit letter in a
  // language written otherwise (Japanese's narrow "37s"), no US decimal point in German.
  it.each(LANGUAGES.map((l) => [l.code, l.locale] as const))('units in %s', (code, locale) => {
    const f = createFmt(locale);
    const latin = ['en', 'de', 'es', 'fr', 'pt', 'it', 'tr', 'id', 'vi'].includes(code);
    const shown = [f.duration(37_000), f.duration(78_000, { seconds: true }), f.duration(3_725_000), f.bytes(1_572_864)];
    for (const text of shown.slice(0, 3)) {
      expect(text).toMatch(/\d/);
      if (!latin) expect(text, text).not.toMatch(/[A-Za-z]/);
    }
    const mark = new Intl.NumberFormat(locale).formatToParts(1.5).find((p) => p.type === 'decimal')!.value;
    expect(shown[3]!).toContain(`1${mark}5`);
  });

  it('compact figures, file sizes, and a small figure in significant digits', () => {
    expect(en.number(0.000123456, { maximumSignificantDigits: 4 })).toBe('0.0001235');
    expect([en.compact(2.5e9), en.compact(3.456e6), en.compact(1234), en.compact(150), en.compact(12), en.compact(Number.NaN)])
      .toEqual(['2.50B', '3.46M', '1.23K', '150', '12.00', '0.00']);
    expect(nbsp(de.compact(3.456e6))).toBe('3,46 Mio.');
    expect([en.bytes(1023), en.bytes(1024), nbsp(de.bytes(1_572_864))]).toEqual(['1,023B', '1kB', '1,5 MB']);
  });

  it('dates: locale defaults, UTC day when the locale fails, a dash for no date', () => {
    const instant = Date.UTC(2026, 2, 5, 12);
    expect(en.date(instant)).toBe('Mar 5, 2026');
    expect(de.date(new Date(instant))).toBe('5. März 2026');
    expect(createFmt('not a locale!').date(instant)).toBe('2026-03-05');
    expect(en.dateTime('garbage')).toBe('--');
    expect(createFmt('not a locale!').relative(0, 120_000)).toBe('2m');
  });
});

describe('money helpers', () => {
  beforeEach(() => useI18n.getState().setLanguage('en'));
  afterEach(() => useI18n.getState().setLanguage('en'));

  it.each([
    [1234.5, 'USDT', {}, '$1,234.50'],
    [1000, 'JPY', {}, '¥1,000'],
    [-2_500_000, 'USD', { compact: true }, '-$2.5M'],
    [12_000, 'EUR', { compact: true }, '€12k'],
    [9_999.4, 'USD', { compact: true }, '$9,999'],
    [1_500, 'USD', { compact: true, compactFrom: 1_000 }, '$1.5k'],
    [12_000, 'USD', { compact: true, signed: true }, '+$12k'],
    [10_000, 'USD', { compact: true }, '$10k'],
    [1_000_000, 'USD', { compact: true }, '$1M'],
    [0, 'USD', { signed: true }, '$0.00'],
    [-5, 'USD', { signed: true }, '-$5.00'],
    [Number.NaN, 'USD', {}, '$0.00'],
    ['12', 'USD', {}, '$0.00'],
    [5, '', { signed: true }, '+$5.00'],
    [0.5, 'DOGE', {}, 'DOGE 0.50'],
    [-3, 'usd', { decimals: 0 }, '-$3'],
  ])('formatMoney(%j, %j, %j) in English', (amount, currency, options, expected) => {
    expect(formatMoney(amount, currency, options)).toBe(expected);
  });

  it('formatMoney follows the language: German separators and the locale negative pattern', () => {
    useI18n.getState().setLanguage('de');
    expect(nbsp(formatMoney(-1234.5, 'USD'))).toBe('-1.234,50 $');
    expect(nbsp(formatMoney(0.5, 'DOGE'))).toBe('DOGE 0,50');
  });

  it.each([
    [0.004321, undefined, '0.004321'],
    [0.25, undefined, '0.2500'],
    [0.01, undefined, '0.0100'],
    [-1234.5, undefined, '-1,234.50'],
    [1, '', '$1.00'],
    [Number.NaN, undefined, '--'],
    [Number.POSITIVE_INFINITY, 'USD', '--'],
  ])('formatPrice(%j, %j)', (value, currency, expected) => {
    expect(formatPrice(value, currency)).toBe(expected);
  });

  it('currency codes, decimals, symbols, quotes and cash', () => {
    expect([undefined, ' usdc ', 'eur'].map((c) => normalizeCurrency(c))).toEqual(['USD', 'USD', 'EUR']);
    expect(['krw', 'JPY', 'USD', 'BTC'].map(currencyDecimals)).toEqual([0, 0, 2, 2]);
    expect(['USDT', 'GBP', 'EUR', 'DOGE'].map(currencySymbol)).toEqual(['$', '£', '€', 'DOGE']);
    expect(['BTC/USDT', 'EUR/GBP', 'ethusd', 'USD', 'BTC-PERP'].map(quoteCurrencyOf)).toEqual(['USD', 'GBP', 'USD', undefined, undefined]);
    expect([isCashAsset(' usc '), isCashAsset('EUR'), isCashAsset('eur', 'EUR '), isCashAsset('  '), isCashAsset(' ', ' ')]).toEqual([true, false, true, false, false]);
  });
});

describe('reading typed numbers', () => {
  // German, French and others write "0,5": a limit typed that way must be a half, not 5.
  it.each([
    ['0,5', 'en-US', 0.5],
    ['0,5', 'de-DE', 0.5],
    ['1,000', 'en-US', 1000],
    ['1,000', 'de-DE', 1],
    ['1.000', 'de-DE', 1000],
    ['1.000', 'en-US', 1],
    ['1.5', 'de-DE', 1.5],
    ['1,250.40', 'en-US', 1250.4],
    ['1.250,40', 'de-DE', 1250.4],
    ['1.250,40', 'en-US', 1250.4],
    ['1,000,000', 'en-US', 1_000_000],
    ['1 234,5', 'fr-FR', 1234.5],
    ['0.500', 'de-DE', 0.5],
    ['12abc', 'en-US', 12],
    ['-3,5', 'de-DE', -3.5],
    ['.5', 'en-US', 0.5],
    ['  2,5 ', 'de-DE', 2.5],
    ['1  234', 'en-US', 1234],
    ['01,000', 'en-US', 1],
    ['1,0000', 'en-US', 1],
    ['abc', 'en-US', Number.NaN],
    ['-', 'en-US', Number.NaN],
  ])('%j in %s → %d', (text, locale, expected) => {
    expect(parseDecimal(text, locale)).toBe(expected);
  });

  it.each([
    ['£1,250.40', 1250.4],
    ['n/a', 0],
    [Number.POSITIVE_INFINITY, 0],
    [null, 0],
    [undefined, 0],
    [42, 42],
    ['$ 7', 7],
    ['1e3', 1000],
    ['-2.5E-2 USDT', -0.025],
    ['1e', 1],
    ['.5', 0.5],
    ['.55', 0.55],
    ['x2', 0],
    ['1e999', 0],
  ])('parseMoney(%j) → %d', (value, expected) => {
    expect(parseMoney(value)).toBe(expected);
  });

  // Machine texts carry a dot as the decimal mark in every language; only typing follows the locale.
  it.each(LANGUAGES.map((l) => l.code))('parseMoney reads machine texts the same in %s', (code) => {
    useI18n.getState().setLanguage(code);
    try {
      expect([parseMoney('2.345'), parseMoney('1,250.40'), parseMoney('0.001')]).toEqual([2.345, 1250.4, 0.001]);
    } finally {
      useI18n.getState().setLanguage('en');
    }
  });

  it('writes numbers back in a form it reads the same way', () => {
    for (const [locale, value] of [['de-DE', 1.125], ['en-US', 1.125], ['de-DE', 0.0000001], ['en-US', 1234567.5]] as const) {
      expect(parseDecimal(plainNumber(value, locale), locale)).toBe(value);
    }
    expect(plainNumber(7.5, 'de-DE')).toBe('7,5');
  });
});
