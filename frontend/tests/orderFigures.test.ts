import { afterEach, describe, expect, it } from 'vitest';
import { useLivePrices } from '../src/core/prices/store';
import { priceKey } from '../src/core/prices/keys';
import {
  amountInDollars, liveDollarPrice, orderCurrency, orderDollarWorth, orderLivePrice, orderWorthOn, quoteOfSymbol, type Amount,
  firstText, isForexVenue, numberOf, orderAccount, orderExchange, orderKind, orderNotional, orderNotionalOn, orderPrice, orderQuantity,
  orderSide, orderWorstNotionalOn, orderWorstPrice, type OrderAccount, type OrderKind,
} from '../src/agent/orderFigures';

describe('an order\'s figures', () => {
  it.each<[string, unknown, number | null]>([
    ['a number', 2.5, 2.5],
    ['a negative number', -3, -3],
    ['an endless number', Infinity, null],
    ['not a number', Number.NaN, null],
    ['a text with blanks and thousands', ' 1,250.5 ', 1250.5],
    ['a blank text', '   ', null],
    ['a text that is no number', '12abc', null],
    ['an endless text', '1e999', null],
    ['a flag', true, null],
    ['nothing', null, null],
  ])('numberOf reads %s', (_name, value, expected) => {
    expect(numberOf(value)).toBe(expected);
  });

  it.each<[string, Record<string, unknown>, number | null, number | null]>([
    // The tool may read any of the names: the largest is the one judged.
    ['several names: the largest wins', { qty: 3, quantity: 2, limit_price: 9, price: 7 }, 3, 9],
    ['a negative size counts by its size', { qty: -5, quantity: 2 }, -5, null],
    ['a name holding nothing readable is passed over', { quantity: null, qty: undefined, amount: 'lots', lots: '4', price: '', rate: '1.5' }, 4, 1.5],
    ['the last names', { volume: 6, stop_price: 8 }, 6, 8],
    ['none', { symbol: 'BTC/USDT' }, null, null],
  ])('quantity and price: %s', (_name, args, qty, price) => {
    expect([orderQuantity(args), orderPrice(args)]).toEqual([qty, price]);
  });

  it.each<[string, Record<string, unknown>, boolean, number | null, number | null]>([
    ['quantity times price', { qty: 2, price: 300 }, false, null, 600],
    ['a sell of a negative quantity counts its size', { qty: -2, price: 300 }, false, null, 600],
    ['forex lots', { lots: 0.5, price: 2 }, true, null, 100_000],
    ['the live price values an order without one', { qty: 2 }, false, 50, 100],
    ['the live price values an order priced at 0', { qty: 2, price: 0 }, false, 50, 100],
    ['a named price wins over the live one', { qty: 2, price: 10 }, false, 50, 20],
    ['a negative price and no live one', { qty: 2, price: -10 }, false, null, null],
    ['a live price of 0', { qty: 2 }, false, 0, null],
    ['no quantity', { price: 10 }, false, 50, null],
    ['a notional past every number', { qty: 1e300, price: 1e300 }, false, null, null],
  ])('notional: %s', (_name, args, forex, live, expected) => {
    expect(orderNotional(args, forex, live)).toBe(expected);
  });

  it.each<[string, Record<string, unknown>, string]>([
    ['the first name holding a text', { exchange: '', broker: 'OANDA', venue: 'x' }, 'OANDA'],
    ['blanks are no name', { exchange: '  ', venue: 'kraken' }, 'kraken'],
    ['a number as text', { exchange: 7 }, '7'],
    ['an endless number is none', { exchange: Infinity }, 'binance'],
    ['neither', { exchange: null, broker: true }, 'binance'],
  ])('the venue: %s', (_name, args, venue) => {
    expect(orderExchange(args, 'binance')).toBe(venue);
  });

  it('firstText without a field is empty', () => {
    expect(firstText({}, ['exchange'])).toBe('');
  });

  const accounts: OrderAccount[] = [
    { exchange: 'acme', broker: 42 as unknown as string, accountName: 'My Funded', isMt5: true },
    { exchange: 'Kraken', broker: '', accountName: null as unknown as string },
  ];
  it.each<[string, string, OrderAccount | null]>([
    ['by its account name, in any case', 'my funded', accounts[0]!],
    ['by its exchange, in any case', 'KRAKEN', accounts[1]!],
    ['none for another name', 'okx', null],
    ['none for no name', '', null],
  ])('the account: %s', (_name, exchange, account) => {
    expect(orderAccount(exchange, accounts)).toBe(account);
  });

  it.each<[string, string, OrderAccount | null, boolean]>([
    ['no venue', '', { exchange: '', isMt5: true }, false],
    ['a forex venue', 'exness', null, true],
    ['a forex venue writing sizes in units, for a quantity named lots', 'oanda', null, true],
    ['a MetaTrader account', 'acme', accounts[0]!, true],
    ['a crypto venue', 'kraken', null, false],
  ])('lots are counted on %s', (_name, exchange, account, lots) => {
    expect(isForexVenue(exchange, account)).toBe(lots && exchange !== 'oanda');
    expect(orderNotionalOn({ lots: 0.01, price: 2 }, exchange, null, account ? [account] : [])).toBeCloseTo(lots ? 2000 : 0.02);
  });

  it.each<[string, string, Record<string, unknown>, OrderKind]>([
    ['a limit type', 'place_order', { type: 'limit' }, 'limit'],
    ['a stop-limit type is priced at its limit', 'place_order', { order_type: 'STOP_LIMIT', stop_price: 9 }, 'limit'],
    ['a stop type', 'place_order', { orderType: 'stop', price: 9 }, 'stop'],
    ['a market type naming a price', 'limit_order', { type: 'Market', price: 9 }, 'market'],
    ['market_order naming a price', 'market_order', { price: 9 }, 'market'],
    ['limit_order naming no price', 'limit_order', {}, 'limit'],
    ['an order naming a limit price', 'place_order', { limit_price: '9' }, 'limit'],
    ['an order naming only a target', 'place_order', { target_price: 9 }, 'market'],
    ['an order naming a price of 0', 'place_order', { price: 0 }, 'market'],
  ])('the kind of %s', (_name, tool, args, kind) => {
    expect(orderKind(tool, args)).toBe(kind);
  });

  it.each<[string, string, Record<string, unknown>, 'buy' | 'sell' | null]>([
    ['a buy', 'place_order', { side: 'BUY' }, 'buy'],
    ['a long by its action', 'place_order', { action: 'go long' }, 'buy'],
    ['a sell by its order side', 'place_order', { order_side: 'sell' }, 'sell'],
    ['a short', 'trade', { side: 'short' }, 'sell'],
    ['short_sell saying nothing', 'short_sell', {}, 'sell'],
    ['buy_to_cover saying nothing', 'buy_to_cover', {}, 'buy'],
    ['the side named wins over the tool', 'short_sell', { side: 'buy' }, 'buy'],
    ['an order saying nothing', 'place_order', { side: 'hold' }, null],
    ['an order naming no side', 'place_order', {}, null],
  ])('the side of %s', (_name, tool, args, side) => {
    expect(orderSide(tool, args)).toBe(side);
  });

  // The market trades at 100 where a live price is given.
  it.each<[string, string, Record<string, unknown>, number | null, number | null]>([
    ['a market order at the live price', 'place_order', { type: 'market', price: 50 }, 100, 100],
    ['a market order without a live price', 'place_order', {}, null, null],
    ['a live price of 0 is none', 'place_order', {}, 0, null],
    ['a buy limit at its limit', 'place_order', { side: 'buy', price: 50 }, 100, 50],
    ['a sell limit below the market at the market', 'place_order', { side: 'sell', price: 50 }, 100, 100],
    ['a sell limit above the market at its limit', 'place_order', { side: 'sell', price: 150 }, 100, 150],
    ['a sell limit without a live price at its limit', 'place_order', { side: 'sell', price: 50 }, null, 50],
    ['a limit naming no price above 0 at the live price', 'limit_order', { side: 'buy', price: -5 }, 100, 100],
    ['a stop at its stop price', 'place_order', { type: 'stop', side: 'sell', stop_price: 50, price: 60 }, 100, 50],
    ['a stop at its trigger price', 'place_order', { type: 'stop', trigger_price: 70 }, 100, 70],
    ['a stop naming only a price', 'place_order', { type: 'stop', price: 60 }, 100, 60],
    ['a stop naming no price', 'place_order', { type: 'stop', stop_price: 0 }, 100, 100],
    ['a stop-limit buy at its limit, not its stop', 'place_order', { type: 'stop_limit', side: 'buy', stop_price: 80, limit_price: 70 }, 100, 70],
  ])('the worst price of %s', (_name, tool, args, live, price) => {
    expect(orderWorstPrice(tool, args, live)).toBe(price);
  });

  it('the worst notional counts forex lots', () => {
    expect(orderWorstNotionalOn('place_order', { lots: 0.02, price: 1.1 }, 'oanda', null, [])).toBeCloseTo(2200);
    expect(orderWorstNotionalOn('place_order', { qty: 2, price: 1.1 }, 'kraken', null, [])).toBeCloseTo(2.2);
    expect(orderWorstNotionalOn('place_order', { price: 1.1 }, 'kraken', null, [])).toBeNull();
  });
});

describe("an order's worth carries its currency", () => {
  afterEach(() => useLivePrices.setState({ prices: {} }));
  const live = (exchange: string, symbol: string, price: number) =>
    useLivePrices.setState({ prices: { ...useLivePrices.getState().prices, [priceKey(exchange, symbol)]: { price } as never } });

  it.each<[string, string | null]>([
    ['ETH/BTC', 'BTC'], ['ETHBTC', 'BTC'], ['ETH-BTC', 'BTC'], ['ETH_BTC', 'BTC'], ['eth/btc', 'BTC'], ['ETH/BTC:BTC', 'BTC'],
    ['BTCUSDT', 'USDT'], ['BTC/USDC', 'USDC'], ['EURUSD', 'USD'], ['EURUSDm', 'USD'], ['EURUSD.pro', 'USD'], ['USDJPY', 'JPY'],
    ['BTC-USD-SWAP', 'USD'], ['BTC-PERP', null], ['AAPL', null], ['', null],
  ])('the quote of %j is %j', (symbol, quote) => {
    expect(quoteOfSymbol(symbol)).toBe(quote);
  });

  it.each<[string, Record<string, unknown>, string, OrderAccount | null, string | null]>([
    ['a quoted market', { symbol: 'ETHBTC' }, 'binance', null, 'BTC'],
    ['a bare stock on a broker of US listings', { symbol: 'AAPL' }, 'alpaca', null, 'USD'],
    ['a bare stock where the account names its currency', { symbol: 'VOD' }, 'ibkr', { exchange: 'ibkr', currency: 'gbp' } as OrderAccount, 'GBP'],
    ['a bare stock where nothing says', { symbol: 'VOD' }, 'ibkr', null, null],
    ['a bare major coin, priced in dollars here', { symbol: 'BTC' }, 'binance', null, 'USD'],
    ['no market at all', {}, 'binance', null, null],
  ])('the currency of %s', (_name, args, exchange, account, currency) => {
    expect(orderCurrency(args, exchange, account)).toBe(currency);
  });

  it('values a coin-quoted order in its quote, never in dollars', () => {
    const worth = orderWorthOn('place_order', { symbol: 'ETH/BTC', side: 'buy', type: 'limit', quantity: 100, price: 0.05 }, 'binance', null, []);
    expect(worth).toEqual({ value: 5, currency: 'BTC' });
  });

  it('has no worth in any currency for an order without a quantity', () => {
    expect(orderWorthOn('place_order', { symbol: 'ETH/BTC', side: 'buy', type: 'limit', price: 0.05 }, 'binance', null, [])).toBeNull();
  });

  it.each<[string, Amount, Array<[string, number]>, number | null]>([
    ['dollars as they stand', { value: 250, currency: 'USD' }, [], 250],
    ['a dollar stable coin as dollars', { value: 250, currency: 'USDT' }, [], 250],
    ['a coin at its dollar price', { value: 5, currency: 'BTC' }, [['BTC/USDT', 60_000]], 300_000],
    ['a currency at the inverse of its dollar market', { value: 15_000, currency: 'JPY' }, [['USD/JPY', 150]], 100],
    ['a coin without a known price: unknown', { value: 5, currency: 'BTC' }, [['ETH/USDT', 3000]], null],
    ['an unknown currency: unknown', { value: 5, currency: null }, [], null],
    ['an endless amount: unknown', { value: Infinity, currency: 'USD' }, [], null],
  ])('in dollars: %s', (_name, amount, prices, dollars) => {
    for (const [symbol, price] of prices) live('binance', symbol, price);
    expect(amountInDollars(amount, 'binance')).toBe(dollars);
  });

  it('prices the worth of a coin-quoted order in dollars only with the quote\'s live price', () => {
    const order = { symbol: 'ETH/BTC', side: 'buy', type: 'limit', quantity: 100, price: 0.05 };
    expect(orderDollarWorth('place_order', order, 'binance', [])).toBeNull();
    live('binance', 'BTC/USDT', 60_000);
    expect(orderDollarWorth('place_order', order, 'binance', [])).toBe(300_000);
  });

  it.each<[string, Record<string, unknown>, string, Array<[string, number]>, number | null]>([
    ['the market the order names', { symbol: 'BTC/USDT' }, 'binance', [['BTC/USDT', 60_000]], 60_000],
    ['no market named: not the default market\'s price', {}, 'binance', [['BTC/USD', 60_000]], null],
    ['the market priced on another exchange only', { symbol: 'BTC/USDT' }, 'kraken', [['BTC/USDT', 60_000]], null],
    ['a price of 0', { symbol: 'BTC/USDT' }, 'binance', [['BTC/USDT', 0]], null],
    ['a negative price', { symbol: 'BTC/USDT' }, 'binance', [['BTC/USDT', -1]], null],
    ['no price at all', { symbol: 'BTC/USDT' }, 'binance', [], null],
  ])('the live price of an order: %s', (_name, args, exchange, prices, price) => {
    for (const [symbol, p] of prices) live('binance', symbol, p);
    expect(orderLivePrice(args, exchange)).toBe(price);
  });

  // A dead market (0, negative or no number) gives way to the other direction; another coin's price is never taken.
  it.each<[string, string, Array<[string, number]>, number | null]>([
    ['its dollar market', 'BTC', [['BTC/USDT', 60_000]], 60_000],
    ['one over its inverse market', 'JPY', [['USD/JPY', 150]], 1 / 150],
    ['the inverse beside a dollar market at 0', 'JPY', [['JPY/USD', 0], ['USD/JPY', 150]], 1 / 150],
    ['the inverse beside a negative dollar market', 'JPY', [['JPY/USD', -1], ['USD/JPY', 150]], 1 / 150],
    ['the inverse beside an endless dollar market', 'JPY', [['JPY/USD', Infinity], ['USD/JPY', 150]], 1 / 150],
    ['an inverse at 0: unknown', 'JPY', [['USD/JPY', 0]], null],
    ['only another coin priced: unknown', 'ETH', [['BTC/USDT', 60_000]], null],
    ['nothing priced: unknown', 'JPY', [], null],
  ])('the dollar price of a currency: %s', (_name, currency, prices, price) => {
    for (const [symbol, p] of prices) live('binance', symbol, p);
    expect(liveDollarPrice(currency, 'binance')).toBe(price);
  });

  it.each<[string, Amount, number | null, number | null]>([
    ['a usable price', { value: 5, currency: 'BTC' }, 60_000, 300_000],
    ['a stable coin written in lower case needs none', { value: 250, currency: 'usdt' }, null, 250],
    ['a price of 0', { value: 5, currency: 'BTC' }, 0, null],
    ['a negative price', { value: 5, currency: 'BTC' }, -60_000, null],
    ['a price that is no number', { value: 5, currency: 'BTC' }, Number.NaN, null],
    ['an endless price', { value: 5, currency: 'BTC' }, Infinity, null],
    ['a worth past every number in dollars', { value: 1e300, currency: 'BTC' }, 1e10, null],
  ])('in dollars at a given price: %s', (_name, amount, price, dollars) => {
    expect(amountInDollars(amount, 'binance', () => price)).toBe(dollars);
  });

  it.each<[string, Record<string, unknown>, Array<[string, number]>, number | null]>([
    ['a market order at its market\'s live price', { symbol: 'BTC/USDT', side: 'buy', quantity: 2 }, [['BTC/USDT', 60_000]], 120_000],
    ['a market order whose market has no live price', { symbol: 'SOL/USDT', side: 'buy', quantity: 2 }, [['BTC/USDT', 60_000]], null],
    ['an order without a quantity', { symbol: 'BTC/USDT', side: 'buy', type: 'limit', price: 50_000 }, [['BTC/USDT', 60_000]], null],
  ])('the dollar worth of %s', (_name, order, prices, dollars) => {
    for (const [symbol, p] of prices) live('binance', symbol, p);
    expect(orderDollarWorth('place_order', order, 'binance', [])).toBe(dollars);
  });
});
