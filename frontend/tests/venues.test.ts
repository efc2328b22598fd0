import { afterEach, describe, expect, it } from 'vitest';
import {
  accountCurrency,
  accountCurrencyKey,
  assetClassOf,
  brokerIdentity,
  CASH_MODELS,
  cashModelOf,
  detectBroker,
  isApiKeyAccount,
  isMetaTraderAccount,
  recordAccountCurrency,
  useAccountCurrencies,
  venueCatalog,
  venueDisplayName,
  type VenueConnection,
} from '../src/core/venues';

describe('venue catalogue', () => {
  it('holds 16 crypto, 29 forex and 8 stock venues; futures only on derivatives venues', () => {
    const venues = Object.values(venueCatalog);
    const count = (c: string) => venues.filter((v) => v.assetClass === c).length;
    expect([count('crypto'), count('forex'), count('stocks')]).toEqual([16, 29, 8]);
    expect(Object.entries(venueCatalog).filter(([, v]) => v.futures).map(([id]) => id).sort())
      .toEqual(['binancecoinm', 'binanceusdm', 'deribit', 'hyperliquid', 'kucoinfutures']);
  });

  it('cash tips are read in the current language at each read', () => {
    expect(CASH_MODELS.USDT.cashTip).toContain('settles in USDT');
    expect(venueCatalog.ibkr?.cash).toMatchObject({ cashLabel: 'CASH', cashCurrency: 'USD', userDefinedCurrency: true });
    expect(venueCatalog.deribit?.cash).toMatchObject({ cashLabel: 'BTC/ETH/USDC', cashCurrency: 'USDC' });
  });

  it.each<[string, VenueConnection | undefined, string, string, string]>([
    ['binance#live#12345', undefined, 'Binance', 'crypto', 'CASH'],
    ['icm_demo', undefined, 'IC Markets', 'forex', 'MARGIN'],
    ['pepp-live', undefined, 'Pepperstone', 'forex', 'MARGIN'],
    ['my-broker_x', undefined, 'My Broker X', 'crypto', 'CASH'],
    ['', undefined, 'Exchange', 'crypto', 'CASH'],
    ['okx', undefined, 'OKX', 'crypto', 'USDT'],
    ['Interactive-Brokers', undefined, 'Interactive Brokers', 'stocks', 'CASH'],
    ['acct-9', { exchange: 'bybit' }, 'Bybit', 'crypto', 'USDT'],
    ['xyz', { server: 'Exness-MT5Real8' }, 'Xyz', 'forex', 'MARGIN'],
    ['someforexbroker', undefined, 'Someforexbroker', 'forex', 'MARGIN'],
    ['binancecoinm', undefined, 'Binance COINM', 'crypto', 'COIN'],
  ])('%s %j → %s, %s, %s', (venue, connection, name, assetClass, cashLabel) => {
    expect(venueDisplayName(venue, connection)).toBe(name);
    expect(assetClassOf(venue, connection)).toBe(assetClass);
    expect(cashModelOf(venue, connection).cashLabel).toBe(cashLabel);
  });

  it.each<[string, VenueConnection | undefined, boolean, boolean]>([
    ['exness', undefined, true, false],
    ['oanda', undefined, false, true],
    ['dxtrade', undefined, false, false],
    ['tradelocker', undefined, false, false],
    ['ctrader-demo', undefined, false, false],
    ['binance', undefined, false, true],
    ['x', { server: 'Exness-MT5Real8' }, true, false],
    ['mt5', { connection_type: 'rest' }, false, true],
    ['binance', { isMt5: true }, true, false],
    ['binance', { connection_type: 'mt4_bridge' }, true, false],
    ['forex_prop', undefined, true, false],
    ['', undefined, false, false],
  ])('%s %j: MetaTrader %s, API keys %s', (venue, connection, mt, apiKey) => {
    expect(isMetaTraderAccount(venue, connection)).toBe(mt);
    expect(isApiKeyAccount(venue, connection)).toBe(apiKey);
  });

  it.each([
    ['Exness-MT5Real8', undefined, { brokerKey: 'exness', displayName: 'Exness', defaultAlias: 'Exness MT5' }],
    ['Exness-MT5Real8', 'mt4', { brokerKey: 'exness', displayName: 'Exness', defaultAlias: 'Exness MT4' }],
    ['ICMarketsSC-Demo', undefined, { brokerKey: 'icmarkets', defaultAlias: 'IC Markets MT5' }],
    ['Unknown-Server01', undefined, { brokerKey: 'mt5', displayName: 'MetaTrader 5', defaultAlias: 'MetaTrader 5 account' }],
    ['Broker-MT4-Live', undefined, { brokerKey: 'mt4', defaultAlias: 'MetaTrader 4 account' }],
    ['Unknown', 'ctrader', { brokerKey: 'ctrader', displayName: 'cTrader', defaultAlias: 'cTrader account' }],
    ['', 'mt4', { brokerKey: 'mt4', displayName: 'MetaTrader 4', defaultAlias: 'MetaTrader 4 MT4' }],
    ['', undefined, { brokerKey: 'mt5', displayName: 'MetaTrader 5', defaultAlias: 'MetaTrader 5 MT5' }],
  ])('detectBroker(%j, %j)', (text, platform, expected) => {
    expect(detectBroker(text, platform)).toMatchObject(expected);
  });

  it.each<[VenueConnection | null, string, { displayName: string; brokerKey: string }]>([
    [{ broker: 'pepperstone' }, 'mt5', { displayName: 'Pepperstone', brokerKey: 'pepperstone' }],
    [{ broker: 'acme fx!' }, 'mt5', { displayName: 'Acme fx!', brokerKey: 'acmefx' }],
    [{ broker: '!!' }, 'mt5', { displayName: '!!', brokerKey: 'mt5' }],
    [null, 'oanda_live', { displayName: 'OANDA', brokerKey: 'oanda' }],
    [{ server: 'Exness-MT5Real8' }, 'mt5', { displayName: 'Exness', brokerKey: 'exness' }],
    [{ server: 'Mystery-Live' }, 'ctrader', { displayName: 'cTrader', brokerKey: 'ctrader' }],
    [{ server: 'Pepperstone-cT' }, 'ctrader', { displayName: 'Pepperstone', brokerKey: 'pepperstone' }],
    [{ server: 'Mystery-Live' }, 'mt5', { displayName: 'MetaTrader 5', brokerKey: 'mt5' }],
    [{ accountName: 'FTMO Challenge' }, 'mt4', { displayName: 'FTMO', brokerKey: 'ftmo' }],
    [{ accountName: 'Savings' }, 'mt4', { displayName: 'MetaTrader 4', brokerKey: 'mt4' }],
    [null, 'somebroker', { displayName: 'Somebroker', brokerKey: 'somebroker' }],
  ])('brokerIdentity(%j, %j)', (connection, venue, expected) => {
    expect(brokerIdentity(connection, venue)).toEqual(expected);
  });
});

describe('account currencies', () => {
  afterEach(() => useAccountCurrencies.setState({ currencies: {} }));

  it.each([
    ['Binance#live', 'paper', ' 42 ', 'binance:demo:42'],
    ['okx:sub', 'live', 'DEFAULT', 'okx:live'],
    [':odd', 'demo', undefined, ':odd:demo'],
  ])('key of %j %j %j is %j', (exchange, mode, id, key) => {
    expect(accountCurrencyKey(exchange, mode, id)).toBe(key);
  });

  it.each([
    ['binancecoinm', false, undefined, 'USD'],
    ['binanceusdm', false, undefined, 'USD'],
    ['ibkr', false, 'U123', 'USD'],
    ['deribit', true, undefined, 'USD'],
    ['', false, undefined, 'USD'],
  ])('defaults: %s → %s', (exchange, testnet, id, expected) => {
    expect(accountCurrency(exchange, testnet, id)).toBe(expected);
  });

  it('learns currencies per account and answers account-less questions only when unambiguous', () => {
    recordAccountCurrency('exness', false, '777', 'EUR');
    expect(accountCurrency('exness', false, '777')).toBe('EUR');
    expect(accountCurrency('exness', false)).toBe('EUR');
    expect(accountCurrency('exness', true)).toBe('USD');
    recordAccountCurrency('exness', false, '778', 'GBP');
    expect(accountCurrency('exness', false)).toBe('USD');

    recordAccountCurrency('ibkr', false, null, ' usdt ');
    expect(useAccountCurrencies.getState().currencies['ibkr:live']).toBe('USD');
    recordAccountCurrency('ibkr', false, undefined, 'CHF');
    expect(accountCurrency('ibkr', false, 'U999')).toBe('CHF');
  });

  it('ignores empty input and does not touch the store for an unchanged value', () => {
    recordAccountCurrency('', false, '1', 'EUR');
    recordAccountCurrency('kraken', false, '1', '  ');
    expect(useAccountCurrencies.getState().currencies).toEqual({});
    recordAccountCurrency('kraken', false, '1', 'eur');
    const before = useAccountCurrencies.getState().currencies;
    recordAccountCurrency('kraken', false, '1', 'EUR');
    expect(useAccountCurrencies.getState().currencies).toBe(before);
  });
});
