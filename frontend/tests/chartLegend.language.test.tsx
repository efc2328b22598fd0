// The chart legend and the indicator menu name indicators in the user's language: "Volume" is a
// word, not a ticker.
import { render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it } from 'vitest';
import { useI18n } from '../src/core/i18n/store';
import { LiveLegend } from '../src/charts/pane/Legend';

const BARS = { current: [{ time: 1_765_879_200, open: 100, high: 110, low: 90, close: 105, volume: 5 }] };

afterEach(() => useI18n.getState().setLanguage('en'));

describe('indicator names on the chart', () => {
  it.each([
    ['en', 'Volume'], ['de', 'Volumen'], ['ru', 'Объём'], ['ja', '出来高'], ['ar', 'الحجم'],
  ])('%s: the legend names the volume %s', (language, name) => {
    useI18n.getState().setLanguage(language);
    render(<LiveLegend title="BTC/USDT" bars={BARS} hover={null} indicators={['volume:0', 'rsi:14:close']} barSeconds={3600} precision={2} readOnly onIndicators={() => undefined} />);
    expect(document.querySelector('[data-legend-key="volume:0"]')?.textContent).toContain(name);
    // A ticker-like name stays as it is.
    expect(screen.getByText('RSI 14')).toBeTruthy();
  });
});
