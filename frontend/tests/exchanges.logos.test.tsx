// Venue marks: which mark a venue id or broker name finds, how it looks in each theme, and the
// views' fallbacks.
import { act, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it } from 'vitest';
import { useTheme } from '../src/core/theme';
import { logoEntry, logoKey, MT5_LOGO_URL, venueLogoForCanvas, venueLogos, venueLogoStyle } from '../src/exchanges/logos';
import { BrokerLogo, VenueLogo } from '../src/exchanges/VenueLogo';

afterEach(() => {
  act(() => useTheme.getState().set('dark'));
});

describe('logoKey', () => {
  it.each([
    ['binanceus', 'binanceus'], ['Binance Futures', 'binance'], ['  Coinbase Pro ', 'coinbase'], ['okx-demo', 'okx'],
    ['Pepperstone-MT5-Live01', 'pepperstone'], ['IC Markets', 'icmarkets'], ['ic-markets-raw', 'icmarkets'], ['XMGlobal-Real 1', 'xm'],
    ['Deriv-Demo', 'deriv'], ['Interactive Brokers', 'ibkr'], ['tastyworks', 'tastytrade'], ['kucoinfutures', 'kucoin'],
    ['Gate.io', 'gateio'], ['gate_io', 'gateio'], ['MetaTrader 5', 'mt5'], ['ctrader', 'ctrader'], ['FTMO', 'ftmo'], ['', ''],
  ])('%s → %s', (text, key) => {
    expect(logoKey(text)).toBe(key);
  });
});

describe('lookup and themes', () => {
  it.each([
    ['binanceusdm', venueLogos.binance],
    ['binanceus', venueLogos.binanceus],
    ['Pepperstone-MT5-Live01', venueLogos.pepperstone],
    ['FTMO', venueLogos.mt5],
    ['hfm', venueLogos.mt5],
    ['mt4', venueLogos.mt5],
  ])('%s finds its entry', (id, entry) => {
    expect(logoEntry(id)).toBe(entry);
  });

  it('gives no entry for an empty id', () => {
    expect(logoEntry('')).toBeNull();
  });

  it.each([
    ['okx', true, 'invert(1)'], ['okx', false, undefined],
    ['exness', true, 'invert(1)'], ['exness', false, undefined],
    ['icmarkets', true, undefined], ['icmarkets', false, 'invert(1) hue-rotate(180deg)'],
    ['kraken', true, undefined], ['kraken', false, undefined],
  ])('%s in the %s theme has filter %s', (id, dark, filter) => {
    expect(venueLogoStyle(id, dark)?.filter).toBe(filter);
  });

  it('draws the two pictures of a dual mark by theme, and the dark one on a canvas', () => {
    const bybit = venueLogos.bybit as { darkUrl: string; lightUrl: string };
    expect(venueLogoStyle('bybit', true)?.url).toBe(bybit.darkUrl);
    expect(venueLogoStyle('bybit', false)?.url).toBe(bybit.lightUrl);
    expect(venueLogoForCanvas('bybit')).toEqual({ url: bybit.darkUrl, whiten: false });
    expect(venueLogoForCanvas('okx')).toEqual({ url: (venueLogos.okx as { url: string }).url, whiten: true });
    expect(venueLogoForCanvas('kraken')?.whiten).toBe(false);
  });
});

describe('views', () => {
  it('follows the theme', () => {
    render(<VenueLogo name="okx" />);
    const img = screen.getByRole('img', { name: 'okx' });
    expect(img.style.filter).toBe('invert(1)');
    expect(img).toHaveAttribute('width', '24');
    act(() => useTheme.getState().set('light'));
    expect(screen.getByRole('img', { name: 'okx' }).style.filter).toBe('');
  });

  it('falls back once to the MetaTrader mark, then to the letter', () => {
    render(<BrokerLogo name="Pepperstone-MT5-Live01" />);
    const first = screen.getByRole('img', { name: 'Pepperstone-MT5-Live01' });
    expect(first).toHaveAttribute('width', '16');
    fireEvent.error(first);
    const fallback = screen.getByRole('img', { name: 'Pepperstone-MT5-Live01' });
    expect(fallback).toHaveAttribute('src', MT5_LOGO_URL);
    fireEvent.error(fallback);
    expect(screen.getByRole('img', { name: 'Pepperstone-MT5-Live01' })).toHaveTextContent('P');
  });

  it('shows the letter placeholder when the MetaTrader mark itself fails, and "?" for an empty name', () => {
    render(<VenueLogo name="hfm" />);
    fireEvent.error(screen.getByRole('img', { name: 'hfm' }));
    expect(screen.getByRole('img', { name: 'hfm' })).toHaveTextContent('H');
    render(<VenueLogo name="" />);
    expect(screen.getByRole('img', { name: '?' })).toHaveTextContent('?');
  });
});
