import { afterEach, describe, expect, it } from 'vitest';
import { closeRequestText } from '../src/shell/dashboard/PositionDialog';
import { useI18n } from '../src/core/i18n/store';
import type { LanguageCode } from '../src/core/i18n/languages';

// The request lands in the composer and is sent as the user's own message: their language, their figures.
describe('the close request the position dialog writes', () => {
  afterEach(() => useI18n.getState().setLanguage('en'));

  it.each<[LanguageCode, string]>([
    ['en', 'Close my BTC/USDT position on Binance (0.0025 BTC/USDT)'],
    ['de', 'Schließe meine BTC/USDT-Position auf Binance (0,0025 BTC/USDT)'],
    ['es', 'Cierra mi posición de BTC/USDT en Binance (0,0025 BTC/USDT)'],
    ['ar', 'على Binance (\u20660.0025\u2069 BTC/USDT)'],
    ['ja', 'Binance の BTC/USDT ポジション（0.0025 BTC/USDT）'],
  ])('%s', (language, part) => {
    useI18n.getState().setLanguage(language);
    expect(closeRequestText({ exchange: 'binance', symbol: 'BTC/USDT', qty: -0.0025 })).toContain(part);
  });
});
