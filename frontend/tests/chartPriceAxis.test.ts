// The chart's prices (axis, crosshair, series labels) in the user's language, at the symbol's
// precision: the chart library alone writes "90000.00" in every language.
import { afterEach, describe, expect, it } from 'vitest';
import { axisPrice, axisPriceFormat } from '../src/charts/priceAxis';
import { loadDictionary } from '../src/core/i18n/dictionaries';
import type { LanguageCode } from '../src/core/i18n/languages';
import { useI18n } from '../src/core/i18n/store';

async function useLanguage(code: LanguageCode): Promise<void> {
  await loadDictionary(code);
  useI18n.getState().setLanguage(code);
}

afterEach(() => useLanguage('en'));

describe('chart prices', () => {
  it.each<[LanguageCode, number, number, string]>([
    ['en', 90_000, 2, '90000.00'],
    ['de', 90_000, 2, '90000,00'],
    ['de', 0.123456, 5, '0,12346'],
    ['fr', 3_105.5, 2, '3105,50'],
    ['ar', 90_000.25, 2, '90000.25'],
    ['de', -0.001, 2, '0,00'],
    ['de', -12.5, 1, '-12,5'],
  ])('in %s, %d at %d decimals reads %s', async (language, value, precision, shown) => {
    await useLanguage(language);
    expect(axisPrice(value, precision)).toBe(shown);
  });

  it('follow a change of language with the same series format', async () => {
    const format = axisPriceFormat(2);
    expect(format.minMove).toBe(0.01);
    expect(format.formatter(1_234.5)).toBe('1234.50');
    await useLanguage('de');
    expect(format.formatter(1_234.5)).toBe('1234,50');
  });
});
