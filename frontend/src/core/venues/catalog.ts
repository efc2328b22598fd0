import { translate } from '../i18n/store';

export type AssetClass = 'crypto' | 'forex' | 'stocks';

export interface CashModel {
  cashLabel: string;
  cashCurrency: string;
  /** The live account's base currency is chosen at account creation and may differ. */
  userDefinedCurrency?: boolean;
  /** Looked up in the current language at every read. */
  readonly cashTip: string;
}

function cashModel(
  cashLabel: string, cashCurrency: string, tipKey: string, tip: string, userDefinedCurrency = false,
): CashModel {
  const model = {
    cashLabel,
    cashCurrency,
    get cashTip() {
      return translate(tipKey, tip);
    },
  };
  return userDefinedCurrency ? Object.assign(model, { userDefinedCurrency: true }) : model;
}

export const CASH_MODELS = {
  CASH: cashModel('CASH', 'USD', 'exchange.cash_tip_usd', 'Uninvested USD available to deploy immediately.'),
  USDT: cashModel('USDT', 'USDT', 'exchange.cash_tip_usdt',
    'Uninvested USDT available to deploy. This exchange settles in USDT, not real USD.'),
  COIN: cashModel('COIN', 'BTC', 'exchange.cash_tip_coin_margin',
    'Coin-margined futures: your margin is held in the underlying coin (BTC for BTC contracts, ETH for ETH contracts). Paper mode uses BTC as the seed asset.'),
  MARGIN: cashModel('MARGIN', 'USD', 'exchange.cash_tip_margin_usd',
    'Available margin (account equity not tied up in open positions). Base currency is set at account creation: paper mode uses USD. Your live account may use a different currency.',
    true),
} as const;

export interface Venue {
  name: string;
  assetClass: AssetClass;
  cash: CashModel;
  /** Derivatives venue (long and short rather than buy and sell). */
  futures?: true;
}

function venue(name: string, assetClass: AssetClass, cash: CashModel, futures = false): Venue {
  return futures ? { name, assetClass, cash, futures: true } : { name, assetClass, cash };
}

const FOREX_VENUES: ReadonlyArray<[string, string]> = [
  ['exness', 'Exness'], ['pepperstone', 'Pepperstone'], ['icmarkets', 'IC Markets'], ['xm', 'XM'],
  ['deriv', 'Deriv'], ['ftmo', 'FTMO'], ['octafx', 'OctaFX'], ['vantage', 'Vantage'],
  ['roboforex', 'RoboForex'], ['justmarkets', 'JustMarkets'], ['fxtm', 'FXTM'], ['avatrade', 'AvaTrade'],
  ['tickmill', 'Tickmill'], ['fpmarkets', 'FP Markets'], ['fxcm', 'FXCM'], ['forexcom', 'Forex.com'],
  ['fundednext', 'FundedNext'], ['alphacapital', 'Alpha Capital'], ['toptiertrader', 'TopTier Trader'],
  ['the5ers', 'The5ers'], ['fxpro', 'FxPro'], ['hfm', 'HFM'], ['axi', 'Axi'], ['oanda', 'OANDA'],
  ['ctrader', 'cTrader'], ['mt5', 'MetaTrader 5'], ['mt4', 'MetaTrader 4'], ['tradelocker', 'TradeLocker'],
  ['dxtrade', 'DXtrade'],
];

const { CASH, USDT, COIN, MARGIN } = CASH_MODELS;

export const venueCatalog: Readonly<Record<string, Venue>> = {
  binance: venue('Binance', 'crypto', CASH),
  coinbase: venue('Coinbase', 'crypto', CASH),
  kraken: venue('Kraken', 'crypto', CASH),
  binanceus: venue('Binance.US', 'crypto', CASH),
  gemini: venue('Gemini', 'crypto', CASH),
  bybit: venue('Bybit', 'crypto', USDT),
  okx: venue('OKX', 'crypto', USDT),
  kucoin: venue('KuCoin', 'crypto', USDT),
  gateio: venue('Gate.io', 'crypto', USDT),
  bitget: venue('Bitget', 'crypto', USDT),
  mexc: venue('MEXC', 'crypto', USDT),
  binanceusdm: venue('Binance USDM', 'crypto', USDT, true),
  kucoinfutures: venue('KuCoin Futures', 'crypto', USDT, true),
  binancecoinm: venue('Binance COINM', 'crypto', COIN, true),
  hyperliquid: venue('Hyperliquid', 'crypto', cashModel('USDC', 'USDC', 'exchange.cash_tip_hyperliquid',
    'Hyperliquid L1 DEX: USDC cross-margin margin pool.'), true),
  deribit: venue('Deribit', 'crypto', cashModel('BTC/ETH/USDC', 'USDC', 'exchange.cash_tip_deribit',
    'Deribit crypto derivatives and options margin.'), true),
  ...Object.fromEntries(FOREX_VENUES.map(([id, name]) => [id, venue(name, 'forex', MARGIN)])),
  alpaca: venue('Alpaca', 'stocks', cashModel('CASH', 'USD', 'exchange.cash_tip_alpaca',
    'USD cash available to deploy. Stocks trade 9:30am–4pm ET; crypto on Alpaca trades 24/7.')),
  ibkr: venue('Interactive Brokers', 'stocks', cashModel('CASH', 'USD', 'exchange.cash_tip_ibkr',
    'Reporting in USD (IBKR default). Live accounts hold native balances in each currency: EUR, GBP, JPY etc. are tracked separately and not converted automatically.',
    true)),
  tradier: venue('Tradier', 'stocks', CASH),
  robinhood: venue('Robinhood', 'stocks', cashModel('CASH', 'USD', 'exchange.cash_tip_robinhood',
    'USD cash available. Stocks trade 9:30am–4pm ET; crypto on Robinhood trades 24/7.')),
  schwab: venue('Charles Schwab', 'stocks', cashModel('CASH', 'USD', 'exchange.cash_tip_schwab',
    'USD cash balance. Schwab equities & options trade during regular market and extended hours.')),
  tradestation: venue('TradeStation', 'stocks', cashModel('CASH', 'USD', 'exchange.cash_tip_tradestation',
    'TradeStation multi-asset account cash balance.')),
  tastytrade: venue('Tastytrade', 'stocks', cashModel('CASH', 'USD', 'exchange.cash_tip_tastytrade',
    'Tastytrade options and equity trading cash balance.')),
  webull: venue('Webull', 'stocks', cashModel('CASH', 'USD', 'exchange.cash_tip_webull',
    'Webull cash and trading buying power.')),
};

export interface AssetClassStyle {
  readonly label: string;
  /** Text colour, with its darker light-theme form. */
  text: string;
  bg: string;
}

function classStyle(key: string, label: string, text: string, bg: string): AssetClassStyle {
  return {
    get label() {
      return translate(key, label);
    },
    text,
    bg,
  };
}

export const assetClassStyle: Readonly<Record<AssetClass, AssetClassStyle>> = {
  crypto: classStyle('exchange.cat_crypto', 'Crypto', 'text-orange-400 light:text-orange-600', 'bg-orange-400/10'),
  forex: classStyle('exchange.cat_forex', 'Forex', 'text-blue-400 light:text-blue-600', 'bg-blue-400/10'),
  stocks: classStyle('exchange.cat_stocks', 'Stocks', 'text-emerald-400 light:text-emerald-600', 'bg-emerald-400/10'),
};

/** Connected-account record fields the rules read (subsystem 7's record; all optional). */
export interface VenueConnection {
  exchange?: string | null;
  isMt5?: boolean | null;
  connection_type?: string | null;
  server?: string | null;
  broker?: string | null;
  accountName?: string | null;
}

const FOREX_ALIASES = new Set([
  'mt5', 'mt4', 'exness', 'pepperstone', 'pepp', 'icmarkets', 'icm', 'ic-markets', 'xm', 'xmglobal',
  'xm-global', 'deriv', 'ftmo', 'octafx', 'octa', 'vantage', 'roboforex', 'justmarkets', 'justmarket',
  'justforex', 'fxtm', 'avatrade', 'tickmill', 'fpmarkets', 'fxcm', 'forexcom', 'forex.com', 'fundednext',
  'alphacapital', 'toptiertrader', 'the5ers', 'fxpro', 'hfm', 'axi',
]);
const NON_MT_FOREX_PLATFORMS = new Set(['oanda', 'ctrader', 'tradelocker', 'dxtrade']);
const MT_CONNECTION_TYPES = new Set(['mt5_cloud', 'mt5_local', 'mt5_bridge', 'mt4_cloud', 'mt4_bridge']);
const OTHER_CONNECTION_TYPES = new Set(['ctrader', 'tradelocker', 'dxtrade', 'rest']);

function lower(value: unknown): string {
  return typeof value === 'string' ? value.trim().toLowerCase() : '';
}

/** The text before its first "#", "_", blank or "-". */
function firstPart(text: string): string {
  return text.split(/[#_\s-]/)[0] ?? '';
}

function inTable(id: string): Venue | undefined {
  return Object.hasOwn(venueCatalog, id) ? venueCatalog[id] : undefined;
}

function looksForex(n: string): boolean {
  return n.includes('mt5') || n.includes('mt4') || n.includes('forex') ||
    FOREX_ALIASES.has(n) || FOREX_ALIASES.has(firstPart(n));
}

export function isMetaTraderAccount(venueId: string, connection?: VenueConnection | null): boolean {
  const type = lower(connection?.connection_type);
  if (connection?.isMt5 === true || MT_CONNECTION_TYPES.has(type)) return true;
  if (OTHER_CONNECTION_TYPES.has(type)) return false;
  if (lower(connection?.server)) return true;
  const a = lower(connection?.exchange) || lower(venueId);
  if (!a) return false;
  const first = firstPart(a);
  if (NON_MT_FOREX_PLATFORMS.has(a) || NON_MT_FOREX_PLATFORMS.has(first)) return false;
  if (a.includes('mt5') || a.includes('mt4') || first === 'mt5' || first === 'mt4') return true;
  if (a.includes('forex') || first === 'forex') return true;
  if (FOREX_ALIASES.has(a) || FOREX_ALIASES.has(first)) return true;
  return (inTable(a) ?? inTable(first))?.assetClass === 'forex';
}

export function isApiKeyAccount(venueId: string, connection?: VenueConnection | null): boolean {
  if (isMetaTraderAccount(venueId, connection)) return false;
  const type = lower(connection?.connection_type);
  if (type === 'ctrader' || type === 'tradelocker' || type === 'dxtrade') return false;
  const a = lower(connection?.exchange) || lower(venueId);
  return a !== '' && !/^(ctrader|tradelocker|dxtrade)\b/.test(a);
}

export function assetClassOf(venueId: string, connection?: VenueConnection | null): AssetClass {
  const recorded = inTable(lower(connection?.exchange));
  if (recorded) return recorded.assetClass;
  if (isMetaTraderAccount(venueId, connection)) return 'forex';
  const n = lower(venueId);
  if (!n) return 'crypto';
  const listed = inTable(n) ?? inTable(firstPart(n));
  if (listed) return listed.assetClass;
  if (looksForex(n)) return 'forex';
  if (['alpaca', 'tradier', 'ibkr', 'interactive'].some((w) => n.includes(w))) return 'stocks';
  return 'crypto';
}

export function cashModelOf(venueId: string, connection?: VenueConnection | null): CashModel {
  const recorded = inTable(lower(connection?.exchange));
  if (recorded) return recorded.cash;
  if (isMetaTraderAccount(venueId, connection)) return MARGIN;
  const n = lower(venueId);
  const listed = inTable(n) ?? inTable(firstPart(n));
  if (listed) return listed.cash;
  return looksForex(n) ? MARGIN : CASH;
}

function titleWords(text: string): string {
  return text
    .split(/[-_\s]+/)
    .filter(Boolean)
    .map((w) => w.charAt(0).toUpperCase() + w.slice(1).toLowerCase())
    .join(' ');
}

export function venueDisplayName(venueId: string, connection?: VenueConnection | null): string {
  const recorded = typeof connection?.exchange === 'string' ? connection.exchange.trim() : '';
  const a = recorded || (typeof venueId === 'string' ? venueId.trim() : '');
  const s = a.toLowerCase();
  const listed = inTable(s) ?? inTable(s.split(/[#_]/)[0] ?? '');
  if (listed) return listed.name;
  if (s === 'icm' || s.startsWith('icm-') || s.startsWith('icm_')) return 'IC Markets';
  if (s === 'pepp' || s.startsWith('pepp-') || s.startsWith('pepp_')) return 'Pepperstone';
  const words = titleWords(a);
  return words || translate('exchange.generic_exchange', 'Exchange');
}

export interface DetectedBroker {
  brokerKey: string;
  displayName: string;
  defaultAlias: string;
}

const BROKER_WORDS: ReadonlyArray<[string[], string, string]> = [
  [['deriv'], 'deriv', 'Deriv'],
  [['pepperstone'], 'pepperstone', 'Pepperstone'],
  [['icmarket', 'ic market', 'ictrading'], 'icmarkets', 'IC Markets'],
  [['exness'], 'exness', 'Exness'],
  [['xm'], 'xm', 'XM'],
  [['ftmo'], 'ftmo', 'FTMO'],
  [['octa'], 'octafx', 'OctaFX'],
  [['vantage'], 'vantage', 'Vantage'],
  [['roboforex'], 'roboforex', 'RoboForex'],
  [['justmarket', 'justforex'], 'justmarkets', 'JustMarkets'],
  [['fxtm', 'forextime'], 'fxtm', 'FXTM'],
  [['avatrade', 'ava-real', 'ava-demo'], 'avatrade', 'AvaTrade'],
  [['tickmill'], 'tickmill', 'Tickmill'],
  [['fpmarket', 'fp market'], 'fpmarkets', 'FP Markets'],
  [['fxcm'], 'fxcm', 'FXCM'],
  [['forex.com', 'forexcom', 'gain capital'], 'forexcom', 'Forex.com'],
  [['fundednext'], 'fundednext', 'FundedNext'],
  [['alphacapital'], 'alphacapital', 'Alpha Capital'],
  [['toptier'], 'toptiertrader', 'TopTier Trader'],
  [['the5ers', '5ers', 'fivepercent'], 'the5ers', 'The5ers'],
  [['fxpro'], 'fxpro', 'FxPro'],
  [['hfm', 'hotforex', 'hfmarkets'], 'hfm', 'HFM'],
  [['axi', 'axitrader'], 'axi', 'Axi'],
  [['oanda'], 'oanda', 'OANDA'],
];

/** Guesses the broker of a MetaTrader or cTrader account from its server or account name. */
export function detectBroker(text: string | null | undefined, platform?: string | null): DetectedBroker {
  const t = (text ?? '').trim();
  const a = t.toLowerCase();
  const p = (platform ?? '').trim().toLowerCase();
  const version = p === 'mt4' || (a.includes('mt4') && !a.includes('mt5')) ? 'MT4' : 'MT5';
  for (const [words, brokerKey, displayName] of BROKER_WORDS) {
    if (words.some((w) => a.includes(w))) return { brokerKey, displayName, defaultAlias: `${displayName} ${version}` };
  }
  if (!t) {
    const brokerKey = p || 'mt5';
    const displayName = inTable(brokerKey)?.name ?? venueDisplayName(brokerKey);
    return { brokerKey, displayName, defaultAlias: `${displayName} ${version}` };
  }
  if (p.startsWith('ctrader')) return { brokerKey: 'ctrader', displayName: 'cTrader', defaultAlias: 'cTrader account' };
  const displayName = version === 'MT4' ? 'MetaTrader 4' : 'MetaTrader 5';
  return { brokerKey: version.toLowerCase(), displayName, defaultAlias: `${displayName} account` };
}

export interface BrokerIdentity {
  displayName: string;
  brokerKey: string;
}

const PLATFORM_KEYS = new Set(['mt5', 'mt4', 'ctrader']);

function isRealBroker(key: string): boolean {
  return key !== '' && !PLATFORM_KEYS.has(key);
}

export function brokerIdentity(connection: VenueConnection | null | undefined, venueId: string): BrokerIdentity {
  const n = lower(connection?.exchange) || lower(venueId);
  const a = n.split(/[#_]/)[0] ?? '';

  const broker = typeof connection?.broker === 'string' ? connection.broker.trim() : '';
  if (broker) {
    const listed = inTable(broker.toLowerCase());
    if (listed) return { displayName: listed.name, brokerKey: broker.toLowerCase() };
    return {
      displayName: broker.charAt(0).toUpperCase() + broker.slice(1),
      brokerKey: broker.toLowerCase().replace(/[^a-z0-9]/g, '') || 'mt5',
    };
  }

  const listedA = inTable(a);
  if (listedA && !PLATFORM_KEYS.has(a)) return { displayName: listedA.name, brokerKey: a };

  const server = typeof connection?.server === 'string' ? connection.server.trim() : '';
  if (PLATFORM_KEYS.has(n) || n.includes('mt5') || n.includes('mt4') || server) {
    if (server) {
      const found = detectBroker(server, n);
      if (a !== 'ctrader' || isRealBroker(found.brokerKey)) {
        return { displayName: found.displayName, brokerKey: found.brokerKey };
      }
    } else if (typeof connection?.accountName === 'string' && connection.accountName.trim()) {
      const found = detectBroker(connection.accountName, n);
      if (isRealBroker(found.brokerKey)) return { displayName: found.displayName, brokerKey: found.brokerKey };
    }
    if (a === 'ctrader') return { displayName: 'cTrader', brokerKey: 'ctrader' };
    if (a === 'mt4') return { displayName: 'MetaTrader 4', brokerKey: 'mt4' };
    return { displayName: 'MetaTrader 5', brokerKey: 'mt5' };
  }

  return { displayName: inTable(n)?.name ?? venueDisplayName(n), brokerKey: a || n || 'mt5' };
}
