// The chat's rules that need no screen: what a message becomes, the goal form's text and time
// limit, the order summary of an approval card, attachments and the rows drawn.
import { describe, expect, it, vi } from 'vitest';
import { cleanUserDisplayText } from '../src/agent/agentText';
import { addFiles, formatSize, pastedName, pictureAttachment, type ChatAttachment } from '../src/chat/attachments';
import {
  buildGoalText, EMPTY_GOAL, freeTextOnly, goalFormValid, normaliseTimeLimit, parseTimeLimit, showsNoTimeLimitHint,
} from '../src/chat/goalText';
import { orderSummary } from '../src/chat/orderSummary';
import { priceKey } from '../src/core/prices/keys';
import { useLivePrices } from '../src/core/prices/store';
import { PLAN_MODE_PREFIX, shapeMessage, synthesisRequest } from '../src/chat/sendRules';
import { newestAnswerMissing, shownRows, withRunSummaries } from '../src/chat/chatItems';
import type { StreamItem } from '../src/agent/agentStream';

describe('send rules', () => {
  it.each([
    ['halt with a running run', 'Halt', 'default', true, { text: null, halt: true, chipIn: false }],
    ['halt without a run is a message', 'halt', 'default', false, { text: 'halt', halt: false, chipIn: false }],
    ['chip-in while the run runs', 'buy less', 'default', true, { text: 'buy less', halt: false, chipIn: true }],
    ['plan answers pass untouched', 'APPROVED: go', 'plan', false, { text: 'APPROVED: go', halt: false, chipIn: false }],
    ['revisions pass untouched', 'REVISE PLAN smaller', 'plan', false, { text: 'REVISE PLAN smaller', halt: false, chipIn: false }],
    ['rejections pass untouched', 'REJECTED', 'plan', false, { text: 'REJECTED', halt: false, chipIn: false }],
    ['an empty plan message gets no prefix', '  ', 'plan', false, { text: '', halt: false, chipIn: false }],
  ] as const)('%s', (_name, text, mode, running, expected) => {
    expect(shapeMessage(text, mode, 'default', running)).toEqual(expected);
  });

  it('wraps a plan-mode message and shows what the user typed', () => {
    const out = shapeMessage('  scalp BTC  ', 'default', 'plan', false);
    expect(out.text).toBe(`${PLAN_MODE_PREFIX}scalp BTC`);
    expect(out.displayText).toBe('scalp BTC');
    expect(cleanUserDisplayText(out.text!)).toBe('scalp BTC');
    expect(PLAN_MODE_PREFIX.startsWith('[PLAN MODE ACTIVATED]\n\nYou MUST follow these rules EXACTLY for this response:\n1. ')).toBe(true);
    expect(PLAN_MODE_PREFIX).toContain('    { "step": 1, "action": "First thing to do", "detail": "Optional explanation" },\n');
    expect(PLAN_MODE_PREFIX).toContain('"monitor for the next hour", "watch and act when conditions align". Only set false');
    expect(PLAN_MODE_PREFIX.endsWith('No block = no card for the user.\n\nUser request: ')).toBe(true);
  });

  it('words the Auto Mode request so the chat shows only the goal', () => {
    const text = synthesisRequest('gain 2% today');
    expect(text.startsWith('The user wants to start an Auto Mode run and described their goal in plain English:\n\n"gain 2% today"\n\nYour job:\n1. ')).toBe(true);
    expect(text).toContain('(e.g. "gain 2% on BTC today" or "reach $1500 within 12 hours").\nDo not start any run.');
    expect(cleanUserDisplayText(text)).toBe('gain 2% today');
  });
});

describe('goal form', () => {
  it.each([
    ['2 ore', 'fails'],
    ['90 分钟', '90m'],
    ['3', '3h'],
    ['７h', '7h'],
    ['٢ ساعة', '2h'],
    ['30 Minuten', '30m'],
    ['1,5h', 'fails'],
    ['1.5 heures', '1.5h'],
    ['45 сек', 'fails'],
    ['45 секунд', '45s'],
    ['2 dk', '2m'],
    ['1 ngày', '1d'],
    ['۳ ساعة', '3h'],
    ['1.25 hours', '1.25h'],
    ['-2h', 'fails'],
    ['two hours', 'fails'],
    ['2 hz', 'fails'],
  ])('time limit %s → %s', (input, expected) => {
    const normalised = normaliseTimeLimit(input);
    expect(parseTimeLimit(normalised) === null ? 'fails' : normalised).toBe(expected);
  });

  it.each([
    [{ freeText: 'grow slowly' }, { ok: true, text: 'grow slowly' }],
    [{ targetEquity: '1100' }, { ok: true, text: 'Goal: reach a total equity of $1100.' }],
    [
      { targetReturn: '2', timeLimit: '4 hours', maxLoss: '50', maxTrade: '20', freeText: 'BTC only' },
      { ok: true, text: 'Goal: gain 2%, within 4h. Run-specific risk limits: max loss $50, max single trade $20. BTC only' },
    ],
    [
      { targetEquity: ' 1100 ', targetReturn: ' 2 ', maxLoss: ' 50 ', maxExposure: ' 300 ', maxTrade: ' 20 ', freeText: ' BTC only ' },
      { ok: true, text: 'Goal: reach a total equity of $1100, gain 2%. Run-specific risk limits: max loss $50, max exposure $300, max single trade $20. BTC only' },
    ],
    [{ targetEquity: '  ', timeLimit: ' ', maxLoss: '  ', freeText: '  ' }, { ok: true, text: '' }],
    [{ timeLimit: '6h' }, { ok: true, text: 'Goal: within 6h.' }],
    [{ timeLimit: '7h' }, { ok: false, error: 'too_long' }],
    [{ timeLimit: '2 ore' }, { ok: false, error: 'format' }],
  ])('goal text of %o', (fields, expected) => {
    expect(buildGoalText({ ...EMPTY_GOAL, ...fields }, '$')).toEqual(expected);
  });

  it('hints at the missing time limit only when a goal is set without one', () => {
    expect(showsNoTimeLimitHint({ ...EMPTY_GOAL, targetEquity: '1100' })).toBe(true);
    expect(showsNoTimeLimitHint({ ...EMPTY_GOAL, targetEquity: '1100', timeLimit: '2h' })).toBe(false);
    expect(showsNoTimeLimitHint({ ...EMPTY_GOAL, freeText: 'x' })).toBe(false);
    expect(showsNoTimeLimitHint({ ...EMPTY_GOAL, timeLimit: '2h' })).toBe(false);
    expect(showsNoTimeLimitHint(EMPTY_GOAL)).toBe(false);
  });

  it.each([
    ['nothing', {}, false, false],
    ['blanks only', { freeText: '  ', targetEquity: ' ', targetReturn: ' ', timeLimit: ' ' }, false, false],
    ['a target equity', { targetEquity: '1100' }, true, false],
    ['a target return', { targetReturn: '2' }, true, false],
    ['a time limit', { timeLimit: '2h' }, true, false],
    ['plain words', { freeText: 'grow slowly' }, true, true],
    ['plain words beside a target', { freeText: 'grow slowly', targetReturn: '2' }, true, false],
    ['plain words beside a time limit', { freeText: 'grow slowly', timeLimit: '2h' }, true, false],
    ['plain words beside run limits only', { freeText: 'grow slowly', maxLoss: '50' }, true, true],
  ])('the form with %s: sendable %s, words only %s', (_name, fields, valid, wordsOnly) => {
    const f = { ...EMPTY_GOAL, ...fields };
    expect([goalFormValid(f), freeTextOnly(f)]).toEqual([valid, wordsOnly]);
  });
});

describe('order summary', () => {
  const forex = { activeExchange: 'mt5', connected: [{ exchange: 'mt5', isMt5: true, accountName: 'Demo' }] };
  const crypto = { activeExchange: 'binance', connected: [{ exchange: 'binance' }] };
  it.each([
    ['a forex limit order by rate', 'place_order', { pair: 'eur/usd', lots: 2, rate: 1.1, side: 'BUY' }, forex,
      { isOrder: true, symbol: 'EUR/USD', side: 'buy', orderType: 'LIMIT', quantityStr: '2 Lots', isForex: true, estimatedNotional: '$220,000.00' }],
    ['a tool name with blanks and capitals', 'Place Order', { symbol: 'btcusdt', qty: '0.5', side: 'sell' }, crypto,
      { isOrder: true, symbol: 'BTCUSDT', side: 'sell', orderType: 'MARKET', quantityStr: '0.5 BTC', priceStr: 'Market Execution', estimatedNotional: null }],
    ['short selling without a side', 'short_sell', { ticker: 'ETH/USD', amount: 1, type: 'stop limit', price: '2500' }, crypto,
      { side: 'sell', orderType: 'STOP_LIMIT', quantityStr: '1 ETH', priceStr: '$2,500.00', estimatedNotional: '$2,500.00' }],
    ['forex lots without a price', 'market_order', { symbol: 'GBPUSD', volume: 1 }, forex,
      { quantityStr: '1 Lot', estimatedNotional: '1 Lots (~100,000 Units)', orderType: 'MARKET' }],
    ['forex without a size', 'market_order', { symbol: 'GBPUSD' }, forex, { quantityStr: '', estimatedNotional: null }],
    ['not an order', 'get_quote', { symbol: 'BTC/USD' }, crypto, { isOrder: false, symbol: 'BTC/USD' }],
    ['stop loss and take profit', 'limit_order', { symbol: 'SOL/USDT', size: 3, limit_price: 0.000123, stop_loss: 90, tp: '120' }, crypto,
      { orderType: 'LIMIT', stopLoss: 90, takeProfit: 120, priceStr: '$0.000123' }],
  ])('%s', (_name, tool, params, context, expected) => {
    expect(orderSummary(tool, params, context)).toMatchObject(expected);
  });

  // The agent's tools name their arguments in many ways; each name below is read on its own.
  it.each([
    ['asset, trimmed', 'place_order', { asset: ' eth ' }, { symbol: 'ETH' }],
    ['instrument', 'place_order', { instrument: 'sol/usdt' }, { symbol: 'SOL/USDT' }],
    ['action', 'place_order', { symbol: 'BTC/USDT', action: 'Long' }, { side: 'buy' }],
    ['order_side', 'place_order', { symbol: 'BTC/USDT', order_side: 'SHORT' }, { side: 'sell' }],
    ['no side', 'place_order', { symbol: 'BTC/USDT' }, { side: null }],
    ['buy_to_cover without a side', 'buy_to_cover', { symbol: 'BTC/USDT' }, { side: 'buy' }],
    ['order_type', 'place_order', { symbol: 'BTC/USDT', order_type: 'stop', price: 100 }, { orderType: 'STOP' }],
    ['orderType', 'place_order', { symbol: 'BTC/USDT', orderType: 'market', price: 100 }, { orderType: 'MARKET' }],
    ['limit_order without a type or price', 'limit_order', { symbol: 'BTC/USDT' }, { orderType: 'LIMIT', priceStr: 'Market Execution' }],
    ['a price of 0', 'place_order', { symbol: 'BTC/USDT', price: 0 }, { orderType: 'MARKET', priceStr: 'Market Execution' }],
    ['no quantity', 'place_order', { symbol: 'BTC/USDT' }, { quantity: null, quantityStr: '', estimatedNotional: null }],
    ['stopLoss and take_profit', 'place_order', { stopLoss: 1, take_profit: '3' }, { stopLoss: 1, takeProfit: 3 }],
    ['stop_loss_price and takeProfit', 'place_order', { stop_loss_price: 2, takeProfit: 4 }, { stopLoss: 2, takeProfit: 4 }],
    ['take_profit_price', 'place_order', { take_profit_price: 5 }, { stopLoss: null, takeProfit: 5 }],
    ['no arguments at all', 'place_order', null, { isOrder: true, symbol: '', side: null, quantity: null }],
  ])('reads %s', (_name, tool, params, expected) => {
    expect(orderSummary(tool, params, { activeExchange: 'binance', connected: [{ exchange: 'binance' }] })).toMatchObject(expected);
  });

  const stocks = { activeExchange: 'alpaca', connected: [{ exchange: 'alpaca' }] };
  const euroAccount = { activeExchange: 'kraken', connected: [{ exchange: 'kraken', currency: 'EUR' }] };
  const noAccount = { activeExchange: 'binancecoinm', connected: [] };
  it.each([
    ['one share', { symbol: 'aapl', qty: 1, price: 150 }, stocks, { assetClass: 'stocks', quantityStr: '1 Share', priceStr: '$150.00' }],
    ['shares', { symbol: 'AAPL', qty: 10 }, stocks, { quantityStr: '10 Shares' }],
    ['a coin without a quote', { symbol: 'SOL', qty: 3 }, crypto, { quantityStr: '3 Units' }],
    ['a coin quoted in USD', { symbol: 'btcusd', qty: 1 }, crypto, { quantityStr: '1 BTC' }],
    ['a coin whose name holds USD', { symbol: 'SUSD/USDT', qty: 5 }, crypto, { quantityStr: '5 SUSD' }],
    ['the quote currency alone', { symbol: 'USDT', qty: 5 }, crypto, { quantityStr: '5 Units' }],
    ['the account\'s currency without a quote', { symbol: 'XBT', price: 100 }, euroAccount, { priceStr: '€100.00' }],
    ['the account\'s currency without a symbol', { price: 100 }, euroAccount, { priceStr: '€100.00' }],
    ['the quote before the account\'s currency', { symbol: 'BTC/USD', price: 100 }, euroAccount, { priceStr: '$100.00' }],
    // Valued in dollars, as the gate values it; never in the venue's margin coin.
    ['a major coin on a coin-margined venue without an account', { symbol: 'BTC', price: 100 }, noAccount, { priceStr: '$100.00' }],
    ['no venue named', { symbol: 'BTC', price: 100 }, { activeExchange: '', connected: [] }, { exchange: 'binance', priceStr: '$100.00' }],
  ])('names the units and prices of %s', (_name, params, context, expected) => {
    expect(orderSummary('place_order', params, context)).toMatchObject(expected);
  });

  // Figures in the quote the symbol names: money signs for fiat quotes, the code after the number
  // for coins; small prices keep their significant digits and nothing is written as 1e-7.
  const quotes: Array<[string, string | null]> = [['USDT', '$'], ['USD', '$'], ['BTC', null], ['ETH', null], ['EUR', '€']];
  const prices: Array<[number, string, string]> = [
    [60_000, '60,000.00', '60,000'], [0.05, '0.05', '0.05'], [0.000012345, '0.000012345', '0.000012345'], [0.000001, '0.000001', '0.000001'],
  ];
  const values: Record<string, [string, string]> = {
    '10@60000': ['600,000.00', '600,000'], '10@0.05': ['0.50', '0.5'], '10@0.000012345': ['0.00012345', '0.00012345'],
    '10@0.000001': ['0.00001', '0.00001'], '1e-7@60000': ['0.006', '0.006'], '1e-7@0.05': ['0.000000005', '0.000000005'],
    '1e-7@0.000012345': ['0.0000000000012345', '0.0000000000012345'], '1e-7@0.000001': ['0.0000000000001', '0.0000000000001'],
  };
  const inQuote = (quote: string, sign: string | null, [fiat, coin]: [string, string]) => (sign ? sign + fiat : `${coin} ${quote}`);
  it.each(quotes.flatMap(([quote, sign]) => prices.flatMap(([price, fiat, coin]) => [10, 0.0000001].map((qty) => ({
    name: `${qty} XRP/${quote} at ${price}`, params: { symbol: `XRP/${quote}`, qty, price, side: 'buy' },
    expected: {
      priceStr: inQuote(quote, sign, [fiat, coin]),
      quantityStr: qty === 10 ? '10 XRP' : '0.0000001 XRP',
      estimatedNotional: inQuote(quote, sign, values[`${qty === 10 ? '10' : '1e-7'}@${price}`]!),
    },
  })))))('shows the figures of $name in its quote', ({ params, expected }) => {
    expect(orderSummary('place_order', params, crypto)).toMatchObject(expected);
  });

  // The worth is in the currency the gate values it in: the market's quote however the symbol is
  // written; a currency the order does not let us know is said to be unknown, never taken as dollars.
  it.each([
    ['ETH/BTC', { symbol: 'ETH/BTC' }, crypto, 'BTC', '0.05 BTC', '5 BTC'],
    ['ETHBTC', { symbol: 'ETHBTC' }, crypto, 'BTC', '0.05 BTC', '5 BTC'],
    ['ETH-BTC', { symbol: 'ETH-BTC' }, crypto, 'BTC', '0.05 BTC', '5 BTC'],
    ['ETH_BTC', { symbol: 'eth_btc' }, crypto, 'BTC', '0.05 BTC', '5 BTC'],
    ['ETH/BTC:BTC', { symbol: 'ETH/BTC:BTC' }, crypto, 'BTC', '0.05 BTC', '5 BTC'],
    ['EUR/USD on a crypto venue', { symbol: 'EUR/USD' }, crypto, 'USD', '$0.05', '$5.00'],
    ['EURGBP', { symbol: 'EURGBP' }, crypto, 'GBP', '£0.05', '£5.00'],
    ['a bare coin name nobody prices', { symbol: 'ABCD' }, crypto, null, '0.05 (currency unknown)', '5 (currency unknown)'],
    ['no symbol on a venue without an account', {}, noAccount, null, '0.05 (currency unknown)', '5 (currency unknown)'],
  ])('writes the figures of %s in its currency', (_name, symbol, context, currency, priceStr, estimatedNotional) => {
    const summary = orderSummary('place_order', { ...symbol, side: 'buy', type: 'limit', qty: 100, price: 0.05, sl: 0.04 }, context);
    expect(summary).toMatchObject({ currency, priceStr, estimatedNotional, notional: 5 });
    expect(summary.stopLossStr).toBe(priceStr.replace('0.05', '0.04'));
  });

  it('puts the dollar worth beside a worth in another currency once its dollar price is known', () => {
    const order = { symbol: 'ETH/BTC', side: 'buy', type: 'limit', qty: 100, price: 0.05 };
    useLivePrices.setState({ prices: {} });
    try {
      expect(orderSummary('place_order', order, crypto)).toMatchObject({ estimatedNotional: '5 BTC', dollarNotional: null, dollarNotionalStr: null });
      useLivePrices.setState({ prices: { [priceKey('binance', 'BTC/USD')]: { price: 60_000 } as never } });
      expect(orderSummary('place_order', order, crypto)).toMatchObject({ dollarNotional: 300_000, dollarNotionalStr: '(about $300,000.00)' });
      // Already in dollars: said once.
      expect(orderSummary('place_order', { ...order, symbol: 'ETH/USDT', price: 3000 }, crypto)).toMatchObject({ estimatedNotional: '$300,000.00', dollarNotionalStr: null });
    } finally {
      useLivePrices.setState({ prices: {} });
    }
  });

  it('writes stop loss and take profit in the quote too', () => {
    expect(orderSummary('place_order', { symbol: 'ETH/BTC', qty: 1, price: 0.05, sl: 0.0000001, tp: 0.06 }, crypto))
      .toMatchObject({ stopLoss: 0.0000001, stopLossStr: '0.0000001 BTC', takeProfitStr: '0.06 BTC' });
  });
});

describe('attachments', () => {
  const list = (): { files: ChatAttachment[]; set(u: (l: ChatAttachment[]) => ChatAttachment[]): void } => {
    const box = { files: [] as ChatAttachment[], set: (u: (l: ChatAttachment[]) => ChatAttachment[]) => { box.files = u(box.files); } };
    return box;
  };

  it('keeps five at most, reads pictures and text, and refuses the rest without reading them', async () => {
    const box = list();
    const big = new File([new Uint8Array(5_000_000)], 'shot.png', { type: 'image/png' });
    const files = [
      new File(['a,b'], 'data.csv', { type: '' }),
      new File(['%PDF'], 'report.pdf', { type: 'application/pdf' }),
      big,
      new File([new Uint8Array([137, 80])], 'tiny.PNG', { type: '' }),
      new File(['x'], 'notes.md', { type: '' }),
      new File(['y'], 'sixth.txt', { type: 'text/plain' }),
    ];
    addFiles(files, box.files, box.set);
    expect(box.files.map((f) => f.name)).toEqual(['data.csv', 'report.pdf', 'shot.png', 'tiny.PNG', 'notes.md']);
    await vi.waitFor(() => expect(box.files.every((f) => !f.loading)).toBe(true));
    const by = Object.fromEntries(box.files.map((f) => [f.name, f]));
    expect(by['data.csv']!.textContent).toBe('a,b');
    expect(by['report.pdf']!.readError).toBe('binary');
    expect(by['shot.png']!.readError).toBe('too large (4.8MB · max 4.5MB)');
    expect(by['shot.png']!.dataUrl).toBeUndefined();
    expect(by['tiny.PNG']!.dataUrl).toMatch(/^data:/);
    addFiles([new File(['z'], 'more.txt')], box.files, box.set);
    expect(box.files).toHaveLength(5);
  });

  it('adds one of two pasted pictures to four attachments', () => {
    const box = list();
    box.files = [1, 2, 3, 4].map((id) => ({ id, name: `f${id}`, size: 1, type: '', loading: false }));
    addFiles([new File(['a'], pastedName('image/png')), new File(['b'], pastedName('image/png'))], box.files, box.set);
    expect(box.files).toHaveLength(5);
  });

  it('names, sizes and reads prefilled pictures as the composer shows them', () => {
    expect(pastedName('image/jpeg', new Date('2026-12-15T02:30:05.123Z'))).toBe('pasted-2026-12-15T02-30-05.jpeg');
    expect(pastedName('', new Date('2026-12-15T02:30:05Z'))).toBe('pasted-2026-12-15T02-30-05.png');
    expect([1023, 1024, 1_572_864].map(formatSize)).toEqual(['1,023B', '1kB', '1.5MB']);
    expect(pictureAttachment({ name: 'chart.jpg', dataUrl: 'data:image/jpeg;base64,AAAA' }, 7)).toMatchObject({
      type: 'image/jpeg', size: 20, loading: false,
    });
  });
});

describe('rows', () => {
  const item = (id: string, kind: StreamItem['kind'], text = ''): StreamItem => ({ id, kind, text });

  it('places each ended run’s summary before the first reply after its last check', () => {
    const items = [
      item('u0', 'user', 'go'), item('c1', 'system', 'Check #1'), item('a1', 'agent'), item('c2', 'system', 'Check #2'),
      item('u1', 'user', 'thanks'), item('c3', 'system', 'Check #1'), item('a2', 'agent'),
    ];
    const out = withRunSummaries(items, [
      { id: 'r2', phase: 'halted', start_ms: 2, summary_text: 's' },
      { id: 'r1', phase: 'complete', start_ms: 1, summary_text: 's' },
    ]);
    expect(out.map((i) => i.id)).toEqual(['u0', 'c1', 'a1', 'c2', 'ins-summary-r1', 'u1', 'c3', 'a2', 'ins-summary-r2']);
  });

  it('marks earlier proposals superseded and joins neighbouring tool lines', () => {
    const rows = shownRows([
      item('p1', 'plan_proposal'), item('t1', 'tool_call'), item('t2', 'tool_call'), item('r', 'reasoning'), item('p2', 'plan_proposal'),
    ], true);
    expect(rows.map((r) => [r.item.id, r.superseded, r.joinedAbove, r.joinedBelow])).toEqual([
      ['p1', true, false, false], ['t1', false, false, true], ['t2', false, true, false], ['p2', false, false, false],
    ]);
  });

  it('finds a Sentinel answer missing only when its first 160 characters are not shown', () => {
    const long = `${'word '.repeat(40)}end`;
    const stored = [{ role: 'user', content: 'x' }, { role: 'assistant', content: long }, { role: 'assistant', content: '  ' }];
    expect(newestAnswerMissing(stored, [item('a', 'agent', long.replace(/ /g, '  '))])).toBe(false);
    expect(newestAnswerMissing(stored, [item('a', 'agent', 'something else')])).toBe(true);
  });
});
