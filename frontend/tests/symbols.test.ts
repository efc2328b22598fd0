// One reader of base and quote for every venue's way of writing a market, and the worth, price
// lookup, card and run limit that read it.
import fc from 'fast-check';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { marketCoin, normalizeSymbol, readSymbol, sameMarketSymbol } from '../src/core/bridge/symbols';
import { sameInstrument } from '../src/charts/pane/priceLines';
import { botCoin } from '../src/sentinel/screen/bots';
import { shownCoin } from '../src/sentinel/screen/feed';
import { livePrice, normaliseSymbol } from '../src/sentinel/screen/model';
import { marketNames } from '../src/sentinel/screen/planText';
import { rowCoin } from '../src/sentinel/screen/watch';
import { priceKey } from '../src/core/prices/keys';
import { flushLivePrices, useLivePrices } from '../src/core/prices/store';
import { venueCatalog } from '../src/core/venues/catalog';
import { orderDollarWorth, type OrderAccount } from '../src/agent/orderFigures';
import { judgeRunOrder } from '../src/automode/orderGuard';
import { setRunDriverLoader, useAutoRunStore, type RunDriver } from '../src/automode/runStore';
import { orderSummary } from '../src/chat/orderSummary';
import { useTradingState } from '../src/core/tradingState';
import { resetUserStores } from '../src/core/userChange';
import { makeRun } from './support/autoMode';

describe('base and quote of every venue\'s form', () => {
  it.each<[string, string | null, string | null, string]>([
    ['BTCUSDT', 'BTC', 'USDT', 'BTC/USD'],
    ['BTC/USDT', 'BTC', 'USDT', 'BTC/USD'],
    ['BTC-USDT', 'BTC', 'USDT', 'BTC/USD'],
    ['BTC_USDT', 'BTC', 'USDT', 'BTC/USD'],
    ['btc-usdt', 'BTC', 'USDT', 'BTC/USD'],
    ['BTC-USD', 'BTC', 'USD', 'BTC/USD'],
    ['ETH-USDT-SWAP', 'ETH', 'USDT', 'ETH/USD'],
    ['BTC/USDT:USDT', 'BTC', 'USDT', 'BTC/USD'],
    ['XBT/USD', 'BTC', 'USD', 'BTC/USD'],
    ['XBTUSD', 'BTC', 'USD', 'BTC/USD'],
    ['XXBTZUSD', 'BTC', 'USD', 'BTC/USD'],
    ['XETHZEUR', 'ETH', 'EUR', 'ETH/EUR'],
    ['XDGUSD', 'DOGE', 'USD', 'DOGE/USD'],
    ['EUR_USD', 'EUR', 'USD', 'EUR/USD'],
    ['EUR/USD', 'EUR', 'USD', 'EUR/USD'],
    ['EURUSD', 'EUR', 'USD', 'EUR/USD'],
    ['EURGBP', 'EUR', 'GBP', 'EUR/GBP'],
    ['USD_JPY', 'USD', 'JPY', 'USD/JPY'],
    ['ETHBTC', 'ETH', 'BTC', 'ETH/BTC'],
    ['FETUSD', 'FET', 'USD', 'FET/USD'],
    ['PEPEFDUSD', 'PEPE', 'FDUSD', 'PEPE/FDUSD'],
    // A broker's own market keeps its own key.
    ['EURUSDm', 'EUR', 'USD', 'EURUSDM'],
    ['EURUSD.pro', 'EUR', 'USD', 'EURUSD.PRO'],
    ['AAPL', 'AAPL', null, 'AAPL'],
    ['BRK.B', 'BRK.B', null, 'BRK.B'],
    ['SOL', 'SOL', null, 'SOL/USD'],
    ['BTC-PERP', 'BTC', null, 'BTC-PERP'],
    ['BTCUSDT-PERP', 'BTC', 'USDT', 'BTC/USD'],
    ['USDT', 'USDT', null, 'USDT'],
    ['BUSD', 'BUSD', null, 'BUSD'],
    ['', null, null, 'BTC/USD'],
    // Separators alone name nothing; a doubled one splits no market apart.
    ['-', null, null, '-'],
    ['BTC--USDT', 'BTC', 'USDT', 'BTC/USD'],
    ['BTC / USDT', 'BTC', 'USDT', 'BTC/USD'],
    ['BNBUSD', 'BNB', 'USD', 'BNB/USD'],
  ])('%j is base %j and quote %j, keyed %s', (symbol, base, quote, key) => {
    const read = readSymbol(symbol);
    expect(read?.base ?? null).toBe(base);
    expect(read?.quote ?? null).toBe(quote);
    expect(normalizeSymbol(symbol)).toBe(key);
  });
});

// The demo's markets and their prices in dollars.
const DEMO: Readonly<Record<string, number>> = {
  BTC: 90_000, ETH: 3_100, SOL: 140, XRP: 0.62, BNB: 590, DOGE: 0.16, ADA: 0.45, AVAX: 31.2, LINK: 17.9, DOT: 6.42,
};
const venuesOf = (kind: string) => Object.keys(venueCatalog).filter((id) => venueCatalog[id]!.assetClass === kind);

/** Every way a venue writes a coin's dollar market. */
const coinForm = (coin: string) => fc.tuple(
  fc.constantFrom('USDT', 'USD', 'USDC'), fc.constantFrom('', '/', '-', '_'), fc.boolean(), fc.constantFrom('', '-SWAP', ':USDT'),
).map(([quote, sep, lower, tail]) => {
  const name = coin === 'BTC' && quote === 'USD' && sep !== '_' ? 'XBT' : coin;
  const text = `${name}${sep}${quote}${sep === '' ? '' : tail}`;
  return lower ? text.toLowerCase() : text;
});

const forexForm = (base: string, quote: string) =>
  fc.constantFrom(`${base}/${quote}`, `${base}_${quote}`, `${base}-${quote}`, `${base}${quote}`, `${base}/${quote}`.toLowerCase());

describe('a market the demo prices is valued in every form', () => {
  afterEach(() => useLivePrices.setState({ prices: {} }));
  const price = (exchange: string, symbol: string, p: number) => {
    useLivePrices.getState().ingest(exchange, symbol, p, Date.now(), 'poll');
    flushLivePrices();
  };

  it('a coin priced in one form is valued by an order in any other, on every coin venue', () => {
    const cases = fc.tuple(fc.constantFrom(...venuesOf('crypto')), fc.constantFrom(...Object.keys(DEMO)), fc.double({ min: 0.001, max: 50, noNaN: true }))
      .chain(([venue, coin, qty]) => fc.tuple(fc.constant(venue), fc.constant(coin), fc.constant(qty), coinForm(coin), coinForm(coin)));
    fc.assert(
      fc.property(cases, ([venue, coin, qty, priced, ordered]) => {
        useLivePrices.setState({ prices: {} });
        price(venue, priced, DEMO[coin]!);
        const worth = orderDollarWorth('place_order', { symbol: ordered, side: 'buy', quantity: qty }, venue, []);
        expect(worth, `${priced} priced, ${ordered} ordered on ${venue}`).not.toBeNull();
        expect(worth! / (qty * DEMO[coin]!)).toBeCloseTo(1, 9);
      }),
    );
  });

  it('a currency pair priced in one form is valued by an order in any other, in units or lots as the venue writes them', () => {
    const pairs: Array<[string, string, number]> = [['EUR', 'USD', 1.08], ['GBP', 'USD', 1.27], ['USD', 'JPY', 150], ['AUD', 'USD', 0.66]];
    const cases = fc.tuple(
      fc.constantFrom(...venuesOf('forex')), fc.constantFrom(...pairs), fc.constantFrom('units', 'lots', 'quantity'), fc.integer({ min: 1, max: 5000 }),
    ).chain(([venue, pair, field, size]) => fc.tuple(
      fc.constant(venue), fc.constant(pair), fc.constant(field), fc.constant(size), forexForm(pair[0], pair[1]), forexForm(pair[0], pair[1]),
    ));
    fc.assert(
      fc.property(cases, ([venue, [base, quote, rate], field, size, priced, ordered]) => {
        useLivePrices.setState({ prices: {} });
        price(venue, priced, rate);
        const lots = field === 'lots' || (field === 'quantity' && venue !== 'oanda');
        const units = size * (lots ? 100_000 : 1);
        // The worth is in the quote: dollars for EUR/USD, yen for USD/JPY (one dollar a unit).
        const dollars = quote === 'USD' ? units * rate : units;
        const worth = orderDollarWorth('place_order', { symbol: ordered, side: 'buy', [field]: size }, venue, []);
        expect(worth, `${base}/${quote} ${priced} priced, ${ordered} ordered on ${venue}`).not.toBeNull();
        expect(worth! / dollars).toBeCloseTo(1, 9);
      }),
    );
  });

  it('a stock of a broker of US listings is valued in dollars', () => {
    fc.assert(
      fc.property(fc.constantFrom(...venuesOf('stocks').filter((v) => v !== 'ibkr')), fc.constantFrom('AAPL', 'SPY', 'TSLA'), (venue, ticker) => {
        useLivePrices.setState({ prices: {} });
        price(venue, ticker, 200);
        expect(orderDollarWorth('place_order', { symbol: ticker, side: 'buy', quantity: 3 }, venue, [])).toBe(600);
      }),
    );
  });

  it('a stock of a broker of many markets is valued only in the account\'s currency', () => {
    price('ibkr', 'VOD', 70);
    expect(orderDollarWorth('place_order', { symbol: 'VOD', side: 'buy', quantity: 3 }, 'ibkr', [])).toBeNull();
    const account: OrderAccount = { exchange: 'ibkr', currency: 'USD' };
    expect(orderDollarWorth('place_order', { symbol: 'VOD', side: 'buy', quantity: 3 }, 'ibkr', [account])).toBe(210);
  });
});

// A run with a $500 trade limit on each venue: a $60 order passes, a $600 one is declined, and the
// card shows the figure the limit judged.
describe('the run limit and the card value the venue\'s own form', () => {
  beforeEach(() => {
    setRunDriverLoader(async () => ({ start: vi.fn(), stop: vi.fn() }) as RunDriver);
    useTradingState.setState({ activeExchange: 'binance', paperMode: true, activeExchangeAccountId: '' });
  });
  afterEach(() => {
    useLivePrices.setState({ prices: {} });
    resetUserStores();
  });

  // The price store holds the market as the app's feeds name it (BTC/USDT); the agent names it the venue's way.
  it.each<[string, string, string, string, number, Record<string, unknown>, 'decline' | null, string, string]>([
    ['a $60 market buy on OKX', 'okx', 'BTC/USDT', 'BTC-USDT', 60_000, { quantity: 0.001 }, null, '$60.00', '0.001 BTC'],
    ['a $600 market buy on OKX', 'okx', 'BTC/USDT', 'BTC-USDT', 60_000, { quantity: 0.01 }, 'decline', '$600.00', '0.01 BTC'],
    ['a $60 market buy on Coinbase', 'coinbase', 'BTC/USD', 'BTC-USD', 60_000, { quantity: 0.001 }, null, '$60.00', '0.001 BTC'],
    ['a $60 market buy on Gate.io', 'gateio', 'ETH/USDT', 'ETH_USDT', 3_000, { quantity: 0.02 }, null, '$60.00', '0.02 ETH'],
    ['a $60 market buy on Kraken', 'kraken', 'BTC/USD', 'XBT/USD', 60_000, { quantity: 0.001 }, null, '$60.00', '0.001 BTC'],
    ['a $600 market buy on Kraken', 'kraken', 'BTC/USD', 'XBT/USD', 60_000, { quantity: 0.01 }, 'decline', '$600.00', '0.01 BTC'],
    ['a $60 order of units on OANDA', 'oanda', 'EUR/USD', 'EUR_USD', 1.2, { units: 50 }, null, '$60.00', '50 EUR'],
    ['1,000 units on OANDA are $1,200, not lots', 'oanda', 'EUR/USD', 'EUR_USD', 1.2, { units: 1000 }, 'decline', '$1,200.00', '1,000 EUR'],
    ['a size on OANDA is units', 'oanda', 'EUR/USD', 'EUR/USD', 1.2, { quantity: 400 }, null, '$480.00', '400 EUR'],
    ['0.001 lots on a MetaTrader broker', 'exness', 'EUR/USD', 'EURUSD', 1.2, { lots: 0.001 }, null, '$120.00', '0.001 Lots'],
    ['units on a MetaTrader broker are units', 'exness', 'EUR/USD', 'EURUSD', 1.2, { units: 400 }, null, '$480.00', '400 EUR'],
  ])('%s', (_name, venue, fed, symbol, live, size, verdict, shown, quantity) => {
    useAutoRunStore.setState({ runs: [makeRun({ goal: { exchange: venue, max_single_trade_usd: 500 } })] });
    useLivePrices.getState().ingest(venue, fed, live, Date.now(), 'poll');
    flushLivePrices();
    const params = { symbol, side: 'buy', type: 'market', ...size };
    expect(judgeRunOrder({ threadId: 'th-1', toolName: 'place_order', params })?.action ?? null).toBe(verdict);
    const card = orderSummary('place_order', params, { activeExchange: venue, connected: [{ exchange: venue }] });
    expect([card.estimatedNotional, card.quantityStr]).toEqual([shown, quantity]);
  });

  it('prices are looked up under one key whatever form stored them', () => {
    expect(priceKey('okx', 'BTC-USDT')).toBe(priceKey('okx', 'BTC/USDT'));
    expect(priceKey('kraken', 'XBT/USD')).toBe(priceKey('kraken', 'BTCUSD'));
    expect(priceKey('oanda', 'EUR_USD')).toBe(priceKey('oanda', 'EURUSD'));
  });
});

// Every screen that shows a market's coin, or matches two symbols, reads them one way.
describe('every screen reads a market in any venue\'s form the one way', () => {
  const forms: Array<[string, readonly string[]]> = [
    ['BTC', ['BTCUSDT', 'BTC/USDT', 'BTC-USDT', 'BTC_USDT', 'btc-usdt', 'XBT/USD', 'XBTUSD', 'XXBTZUSD', 'BTC/USDT:USDT', 'BTCUSDT-PERP']],
    ['EURUSD', ['EURUSD', 'EUR/USD', 'EUR_USD', 'EUR-USD', 'EURUSDm', 'EURUSD.pro', 'EURUSD#']],
    ['XAUUSD', ['XAUUSD', 'XAU/USD', 'XAU_USD', 'XAUUSD.m', 'XAUUSD:CFD']],
    ['ETH/BTC', ['ETHBTC', 'ETH/BTC', 'ETH-BTC', 'ETH_BTC']],
    ['AAPL', ['AAPL']],
  ];
  it.each(forms)('%s in every form', (coin, symbols) => {
    for (const symbol of symbols) {
      const shown = [marketCoin(symbol), shownCoin(symbol), botCoin(symbol), rowCoin(symbol), marketNames([symbol])];
      expect(shown, symbol).toEqual(shown.map(() => coin));
      expect(normaliseSymbol(symbol), symbol).toBe(coin.replace('/', ''));
      for (const other of symbols) expect(sameInstrument(symbol, other), `${symbol} ${other}`).toBe(true);
    }
  });

  it.each<[string, string, boolean]>([
    ['BTC/EUR', 'BTC/USDT', false],
    ['ETH/BTC', 'ETH/USDT', false],
    ['BTC-PERP', 'BTCUSDT', true],
    ['EURUSDm', 'GBPUSDm', false],
  ])('%s and %s are one market: %s', (a, b, same) => {
    expect(sameMarketSymbol(a, b)).toBe(same);
    expect(sameInstrument(a, b)).toBe(same);
  });

  it('the Sentinel finds a price stored under another venue\'s form', () => {
    expect(livePrice({ 'BTC/USDT': 90_000 }, 'XBT/USD')).toBe(90_000);
    expect(livePrice({ EURUSD: 1.08 }, 'EUR_USD')).toBe(1.08);
    expect(livePrice({ 'BTC/USDT': 90_000 }, 'BTC/EUR')).toBeNull();
  });
});
