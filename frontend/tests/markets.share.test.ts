import { describe, expect, it } from 'vitest';
import type { OrderShare, TradeShare } from '../src/agent/toolResults';
import { sharePageUrl } from '../src/markets/share/save';
import { closedCaption, durationText, orderCaption, orderFileName, riskTexts, shareFileName, sharePrice, SHARE_URL, tradeFileName } from '../src/markets/share/texts';
import { venueName } from '../src/markets/share/draw';

const order: OrderShare = {
  symbol: 'BTC/USDT', exchange: 'binance', side: 'buy', short: false, entry_price: 65_000, stop_price: 63_700, target_price: 68_900,
  paper_mode: false, order_type: 'market', timestamp_ms: 1_700_000_000_000,
};
const trade: TradeShare = {
  symbol: 'ETH/USD', exchange: 'kraken', side: 'sell', qty: 1, entry_price: 3000, exit_price: 2900, pnl_usd: 100, pnl_pct: 3.33,
  duration_ms: 5_400_000, paper_mode: true, currency: 'USD', timestamp_ms: 1_700_000_000_000,
};

describe('share texts', () => {
  it('states risk, reward and their ratio, and nothing without levels', () => {
    expect(riskTexts(order)).toEqual(['Risk 2.00%', 'Reward 6.00%', 'Reward to risk 3.0']);
    expect(riskTexts({ ...order, stop_price: undefined, target_price: undefined })).toEqual([]);
  });

  it.each([[5_400_000, '1h 30m'], [59_600, '60s'], [3 * 86_400_000 + 2 * 3_600_000, '3d'], [7_200_000, '2h'], [600_000, '10m']])('%i ms reads %s', (ms, text) => {
    expect(durationText(ms)).toBe(text);
  });

  it.each<[number | undefined, string, string]>([
    [65_000, 'BTC/USDT', '$65,000.00'], [1.085, 'USD/CHF', 'CHF 1.085'], [1.08505, 'EUR/USD', '$1.0851'], [0.000123456, 'PEPE/USD', '$0.0001235'],
    [0, 'BTC/USD', '-'], [undefined, 'BTC/USD', '-'], [-3, 'BTC/USD', '-'],
  ])('price %s of %s reads %s', (value, symbol, text) => {
    expect(sharePrice(value, symbol)).toBe(text);
  });

  it('writes the captions: levels, the paper line, the amount when shown', () => {
    expect(orderCaption(order)).toBe(`My AI trading agent just placed this trade on Orbeline: Buy BTC/USDT at $65,000.00, stop loss $63,700.00, target $68,900.00.\n\nTry it: ${SHARE_URL}`);
    expect(orderCaption({ ...order, paper_mode: true, side: 'sell', short: true, stop_price: undefined })).toContain('Sell (short) BTC/USDT at $65,000.00, target $68,900.00. On a paper (demo) account.\n\n');
    expect(closedCaption(trade, false)).toBe(`+3.33% on ETH/USD in 1h 30m. On a paper (demo) account.\n\nMy AI trading agent just closed this trade on Orbeline.\n\nTry it: ${SHARE_URL}`);
    expect(closedCaption({ ...trade, pnl_pct: -1.5, pnl_usd: -1500 }, true)).toMatch(/^-1\.50% \(-\$1,500\) on/);
  });

  it('names the files', () => {
    expect(orderFileName(order)).toBe('orbeline-BTC-USDT-buy-1700000000000.png');
    expect(tradeFileName(trade)).toBe('orbeline-ETH-USD-closed-1700000000000.png');
    expect(shareFileName(['', '//'])).toBe('orbeline-trade.png');
    expect(venueName('okx')).toBe('OKX');
    expect(venueName('mt5')).toMatch(/\d/);
  });

  it('opens share pages with every value encoded, Telegram without the link in its text', () => {
    const caption = orderCaption(order);
    expect(sharePageUrl('x', caption, SHARE_URL)).toBe(`https://twitter.com/intent/tweet?text=${encodeURIComponent(caption)}`);
    const telegram = new URL(sharePageUrl('telegram', caption, SHARE_URL));
    expect(telegram.pathname).toBe('/share/url');
    expect(telegram.searchParams.get('url')).toBe(SHARE_URL);
    expect(telegram.searchParams.get('text')).not.toContain(SHARE_URL);
    expect(new URL(sharePageUrl('facebook', caption, SHARE_URL)).searchParams.get('u')).toBe(SHARE_URL);
    expect(new URL(sharePageUrl('linkedin', caption, SHARE_URL)).searchParams.get('shareActive')).toBe('true');
    expect(new URL(sharePageUrl('whatsapp', caption, SHARE_URL)).searchParams.get('text')).toBe(caption);
  });
});
