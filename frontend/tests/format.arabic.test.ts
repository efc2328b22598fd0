// Figures in Arabic: each one is held in a left-to-right isolate, so its sign, unit and currency stay
// in order inside right-to-left words; other languages get the figure as it was.
import { afterEach, describe, expect, it } from 'vitest';
import { figureIn, isRtlLocale, withoutIsolates } from '../src/core/format/bidi';
import { createFmt } from '../src/core/format/fmt';
import { formatMoney, formatPrice } from '../src/core/format/money';
import { parseDecimal } from '../src/core/format/parse';
import { useI18n } from '../src/core/i18n/store';

const LRI = '\u2066';
const PDI = '\u2069';
const isolated = (text: string) => text.startsWith(LRI) && text.endsWith(PDI) && withoutIsolates(text) === text.slice(1, -1);

describe('Arabic figures', () => {
  const initial = useI18n.getState().language;
  afterEach(() => useI18n.setState({ language: initial }));

  const ar = createFmt('ar-AE');
  it.each([
    ['money', () => ar.money(10_000, { digits: 0 })],
    ['signed money', () => ar.money(-12.5, { signed: true })],
    ['percent', () => ar.percent(58, 0)],
    ['signed percent', () => ar.percent(1.5, 1, true)],
    ['number', () => ar.number(30)],
  ])('%s is isolated', (_name, make) => {
    expect(isolated(make())).toBe(true);
  });

  it('a figure next to Arabic words keeps its sign and unit inside its isolate', () => {
    const digits = new Intl.NumberFormat('ar-AE', { minimumFractionDigits: 0, maximumFractionDigits: 0 }).format(58);
    expect(`احتمال النجاح: ${ar.percent(58, 0)}`).toBe(`احتمال النجاح: ${LRI}${digits}%${PDI}`);
    const money = ar.money(-12.5, { signed: true });
    expect(money.indexOf('-')).toBe(1);
  });

  it('formatMoney and formatPrice isolate in Arabic only', () => {
    useI18n.setState({ language: 'ar' });
    expect(isolated(formatMoney(10_000))).toBe(true);
    expect(isolated(formatMoney(25_000, 'USD', { compact: true }))).toBe(true);
    expect(isolated(formatPrice(90_000.5, 'USDT'))).toBe(true);
    useI18n.setState({ language: 'en' });
    expect(formatMoney(10_000)).toBe('$10,000.00');
    expect(createFmt('en-US').percent(58, 0)).toBe('58%');
  });

  it('an isolated figure reads back as the number it shows', () => {
    expect(parseDecimal(figureIn('ar-AE', '1,800.50'), 'ar-AE')).toBe(1800.5);
  });

  it.each([
    ['ar-AE', true], ['ar', true], ['he-IL', true], ['en-US', false], ['id-ID', false], ['fr-FR', false],
  ])('%s runs right to left: %s', (locale, rtl) => {
    expect(isRtlLocale(locale)).toBe(rtl);
  });
});
