import { describe, expect, it } from 'vitest';
import {
  firstText, isForexVenue, numberOf, orderAccount, orderExchange, orderNotional, orderNotionalOn, orderPrice, orderQuantity,
  type OrderAccount,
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
    ['the first name wins', { qty: 3, quantity: 2, limit_price: 9, price: 7 }, 2, 7],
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
    ['a forex venue', 'oanda', null, true],
    ['a MetaTrader account', 'acme', accounts[0]!, true],
    ['a crypto venue', 'kraken', null, false],
  ])('lots are counted on %s', (_name, exchange, account, lots) => {
    expect(isForexVenue(exchange, account)).toBe(lots);
    expect(orderNotionalOn({ lots: 0.01, price: 2 }, exchange, null, account ? [account] : [])).toBeCloseTo(lots ? 2000 : 0.02);
  });
});
