// What the connect wizard knows about each venue it can connect: names, credential fields, paper
// availability and where the user creates credentials. The service's catalogue overrides the
// names, links, hints, flags and guides per venue without a new release (`mergeCatalog`).
import type { AssetClass } from '../core/venues/catalog';
import type { CatalogEntry } from './catalog';
import type { ConnectGuide } from './guides';

export type Terminal = 'mt5' | 'mt4' | 'ctrader';

/** A connection guide per mode, in the guide format of the help pages. */
export interface GuidesByMode {
  live?: ConnectGuide;
  paper?: ConnectGuide;
}

export interface VenueConnectMeta {
  label: string;
  category: AssetClass;
  url?: string;
  testnetUrl?: string;
  hint: string;
  testnetHint?: string;
  passphrase: boolean;
  passphraseLabel?: string;
  /** False when the third field holds an account id, account number or server: shown unmasked. */
  passphraseSecret?: boolean;
  apiKeyLabel?: string;
  apiKeyPlaceholder?: string;
  apiSecretLabel?: string;
  noApiSecret?: boolean;
  noTestnet?: boolean;
  hidden?: boolean;
  comingSoon?: boolean;
  brokerExamples?: string;
  keyFile?: { keyField: string; secretField: string };
  supportsMt5?: boolean;
  mt5Only?: boolean;
  terminals?: Terminal[];
  mt5Hint?: string;
  guide?: GuidesByMode;
  ctraderGuide?: GuidesByMode;
}

const MT_BROKER_EXAMPLES = 'Exness, Pepperstone, IC Markets, XM, FxPro, HFM, Axi, Deriv, FTMO, FundedNext, The5ers';
const MT5_HINT =
  'Use the login (account number), trading password and server name that your broker sent you when you opened the MetaTrader account. The server name is shown in the MetaTrader login window.';

function apiKeyVenue(
  label: string, category: AssetClass, url: string, hint: string, extra: Partial<VenueConnectMeta> = {},
): VenueConnectMeta {
  return { label, category, url, hint, passphrase: false, ...extra };
}

function mtBroker(label: string, url: string, terminals: Terminal[], examples: string): VenueConnectMeta {
  return {
    label,
    category: 'forex',
    url,
    hint: `Connect your ${label} MetaTrader account with its login, trading password and server.`,
    testnetHint: `Open a demo account in the ${label} client area, then use its login, password and demo server.`,
    passphrase: false,
    hidden: true,
    supportsMt5: true,
    mt5Only: true,
    terminals,
    brokerExamples: examples,
    mt5Hint: MT5_HINT,
  };
}

const plainThird = (passphraseLabel: string) => ({ passphrase: true, passphraseLabel, passphraseSecret: false }) as const;
const maskedPassphrase = { passphrase: true, passphraseLabel: 'Passphrase' } as const;
const KEY_HINT = 'Create an API key with reading and trading switched on and withdrawals switched off, then paste the key and its secret here.';

export const venueConnectMeta: Readonly<Record<string, VenueConnectMeta>> = {
  binance: apiKeyVenue('Binance', 'crypto', 'https://www.binance.com/en/my/settings/api-management', KEY_HINT, {
    testnetUrl: 'https://testnet.binance.vision/',
    testnetHint: 'Sign in to the Binance Spot Test Network with GitHub, generate an HMAC key and paste both parts here.',
  }),
  binanceusdm: apiKeyVenue('Binance Futures (USDT-M)', 'crypto', 'https://www.binance.com/en/my/settings/api-management', KEY_HINT, {
    hidden: true, testnetUrl: 'https://testnet.binancefuture.com/', testnetHint: 'Create a key on the Binance Futures testnet and paste both parts here.',
  }),
  binancecoinm: apiKeyVenue('Binance Futures (Coin-M)', 'crypto', 'https://www.binance.com/en/my/settings/api-management', KEY_HINT, {
    hidden: true, testnetUrl: 'https://testnet.binancefuture.com/', testnetHint: 'Create a key on the Binance Futures testnet and paste both parts here.',
  }),
  bybit: apiKeyVenue('Bybit', 'crypto', 'https://www.bybit.com/app/user/api-management', KEY_HINT, {
    testnetUrl: 'https://testnet.bybit.com/app/user/api-management', testnetHint: 'Create a system-generated key on the Bybit testnet with reading and trading on.',
  }),
  okx: apiKeyVenue('OKX', 'crypto', 'https://www.okx.com/account/my-api', `${KEY_HINT} OKX also asks for the passphrase you chose for the key.`, {
    ...maskedPassphrase,
    testnetUrl: 'https://www.okx.com/account/my-api', testnetHint: 'Switch OKX to Demo Trading, create a demo API key there and note its passphrase.',
  }),
  coinbase: apiKeyVenue('Coinbase', 'crypto', 'https://www.coinbase.com/settings/api', 'Create a CDP API key with View and Trade permissions and download its JSON key file.', {
    noTestnet: true, keyFile: { keyField: 'name', secretField: 'privateKey' },
  }),
  kraken: apiKeyVenue('Kraken', 'crypto', 'https://www.kraken.com/u/security/api', 'Create an API key with Query and Trade permissions; leave Withdraw Funds off.', { noTestnet: true }),
  exness: mtBroker('Exness', 'https://www.exness.com/', ['mt5', 'mt4'], 'MT5 · MT4'),
  pepperstone: mtBroker('Pepperstone', 'https://pepperstone.com/', ['mt5', 'mt4', 'ctrader'], 'MT5 · MT4 · cTrader'),
  icmarkets: mtBroker('IC Markets', 'https://www.icmarkets.com/', ['mt5', 'mt4', 'ctrader'], 'MT5 · MT4 · cTrader'),
  xm: mtBroker('XM', 'https://www.xm.com/', ['mt5', 'mt4'], 'MT5 · MT4'),
  fxpro: mtBroker('FxPro', 'https://www.fxpro.com/', ['mt5', 'mt4', 'ctrader'], 'MT5 · MT4 · cTrader'),
  hfm: mtBroker('HFM', 'https://www.hfm.com/', ['mt5', 'mt4'], 'MT5 · MT4'),
  axi: mtBroker('Axi', 'https://www.axi.com/', ['mt5', 'mt4'], 'MT5 · MT4 · cTrader'),
  deriv: mtBroker('Deriv', 'https://deriv.com/', ['mt5', 'mt4'], 'MT5 · MT4'),
  mt5: {
    ...mtBroker('MetaTrader 5 Broker', 'https://www.metatrader5.com/', ['mt5'], MT_BROKER_EXAMPLES),
    hidden: undefined, terminals: undefined,
    hint: 'Connect any MetaTrader 5 account with its login, trading password and server.',
  },
  mt4: {
    ...mtBroker('MetaTrader 4 Broker', 'https://www.metatrader4.com/', ['mt4'], MT_BROKER_EXAMPLES),
    hidden: undefined, terminals: undefined,
    hint: 'Connect any MetaTrader 4 account with its login, trading password and server.',
  },
  ctrader: {
    label: 'cTrader Broker', category: 'forex', url: 'https://openapi.ctrader.com/',
    hint: 'Sign in with your cTrader ID, or paste a cTrader Open API access token and the account ID of the account to connect.',
    testnetHint: 'Use a demo account of your cTrader broker; its account ID is shown in cTrader.',
    apiKeyLabel: 'cTrader Access Token', apiKeyPlaceholder: 'Paste your Spotware cTrader Access Token',
    noApiSecret: true, ...plainThird('Account ID'),
    brokerExamples: 'Pepperstone, IC Markets, FxPro, Fondex, Skilling, FTMO', supportsMt5: false,
  },
  oanda: apiKeyVenue('OANDA', 'forex', 'https://www.oanda.com/account/tpa/personal_token', 'Generate a personal access token in the OANDA hub and paste it with your account ID (for example 001-001-1234567-001).', {
    ...plainThird('Account ID'), testnetUrl: 'https://www.oanda.com/demo-account/tpa/personal_token', testnetHint: 'Generate the token from your OANDA practice (demo) account.',
  }),
  tradelocker: apiKeyVenue('TradeLocker', 'forex', 'https://tradelocker.com/', 'Sign in to TradeLocker, copy your access token (JWT) and the account number (accNum) of the account to trade.', {
    apiKeyLabel: 'Access Token (JWT)', apiKeyPlaceholder: 'Paste your TradeLocker JWT Token', noApiSecret: true, ...plainThird('Account Number (accNum)'),
    testnetHint: 'Use the token and account number of your TradeLocker demo account.',
  }),
  dxtrade: apiKeyVenue('DXtrade', 'forex', 'https://dx.trade/', 'Use the username and password of your broker\'s DXtrade platform and that platform\'s web address.', {
    apiKeyLabel: 'Username', apiKeyPlaceholder: 'Your DXtrade login', apiSecretLabel: 'Password', ...plainThird('Broker server address'),
    testnetHint: 'Use your DXtrade demo login and the demo platform address of your broker.',
  }),
  alpaca: apiKeyVenue('Alpaca', 'stocks', 'https://app.alpaca.markets/brokerage/dashboard/overview', 'Generate API keys on the Alpaca dashboard and paste the key ID and secret.', {
    testnetUrl: 'https://app.alpaca.markets/paper/dashboard/overview', testnetHint: 'Switch the dashboard to your paper account and generate its own keys.',
  }),
  ibkr: apiKeyVenue('Interactive Brokers', 'stocks', 'https://www.interactivebrokers.com/', 'Create API credentials in the IBKR client portal and paste them with your account ID (for example U1234567).', {
    ...plainThird('Account ID'), testnetHint: 'Use the credentials and account ID (for example DU1234567) of your IBKR paper account.',
  }),
  tradier: apiKeyVenue('Tradier', 'stocks', 'https://dash.tradier.com/settings/api', 'Copy your API access token from the Tradier dashboard and your account number.', {
    ...plainThird('Account ID'), testnetUrl: 'https://dash.tradier.com/settings/api', testnetHint: 'Use the sandbox token and sandbox account number.',
  }),
  robinhood: apiKeyVenue('Robinhood', 'stocks', 'https://robinhood.com/account/crypto', 'Create an API key for Robinhood Crypto trading and paste it with its private key.', { noTestnet: true }),
  schwab: apiKeyVenue('Charles Schwab', 'stocks', 'https://developer.schwab.com/', 'Register an app on the Schwab developer portal and paste its key, secret and your account hash or number.', {
    ...plainThird('Account Hash / Number'), noTestnet: true,
  }),
  tradestation: apiKeyVenue('TradeStation', 'stocks', 'https://developer.tradestation.com/', 'Request API keys from TradeStation and paste them with your account ID.', {
    ...plainThird('Account ID'), testnetHint: 'Use the simulated (SIM) account ID with the same keys.',
  }),
  tastytrade: apiKeyVenue('Tastytrade', 'stocks', 'https://developer.tastytrade.com/', 'Create OAuth credentials on the tastytrade developer portal and paste them with your account number.', {
    ...plainThird('Account Number'), testnetHint: 'Use the credentials of the tastytrade sandbox and its account number.',
  }),
  webull: apiKeyVenue('Webull', 'stocks', 'https://developer.webull.com/', 'Apply for Webull OpenAPI access and paste the app key and secret.', { noTestnet: true }),
  hyperliquid: apiKeyVenue('Hyperliquid', 'crypto', 'https://app.hyperliquid.xyz/API', 'Paste the address of the wallet to trade. Approve an API wallet for trading on Hyperliquid; it cannot withdraw.', {
    apiKeyLabel: 'Wallet Address (0x...)', apiKeyPlaceholder: '0x...', noApiSecret: true,
    testnetUrl: 'https://app.hyperliquid-testnet.xyz/API', testnetHint: 'Use a wallet on the Hyperliquid testnet.',
  }),
  kucoin: apiKeyVenue('KuCoin', 'crypto', 'https://www.kucoin.com/account/api', `${KEY_HINT} KuCoin also asks for the key's passphrase.`, { ...maskedPassphrase, noTestnet: true }),
  kucoinfutures: apiKeyVenue('KuCoin Futures', 'crypto', 'https://www.kucoin.com/account/api', `${KEY_HINT} KuCoin also asks for the key's passphrase.`, { ...maskedPassphrase, noTestnet: true }),
  gateio: apiKeyVenue('Gate.io', 'crypto', 'https://www.gate.io/myaccount/apikeys', KEY_HINT, { noTestnet: true }),
  bitget: apiKeyVenue('Bitget', 'crypto', 'https://www.bitget.com/account/newapi', `${KEY_HINT} Bitget also asks for the key's passphrase.`, {
    ...maskedPassphrase, testnetUrl: 'https://www.bitget.com/account/newapi', testnetHint: 'Create a demo-trading API key in Bitget and note its passphrase.',
  }),
  mexc: apiKeyVenue('MEXC', 'crypto', 'https://www.mexc.com/user/openapi', KEY_HINT, { noTestnet: true }),
  deribit: apiKeyVenue('Deribit', 'crypto', 'https://www.deribit.com/account/BTC/api', 'Create an API key with trade read and write scopes and paste its client ID and client secret.', {
    apiKeyLabel: 'Client ID', apiSecretLabel: 'Client Secret',
    testnetUrl: 'https://test.deribit.com/account/BTC/api', testnetHint: 'Create the key on test.deribit.com.',
  }),
  binanceus: apiKeyVenue('Binance.US', 'crypto', 'https://www.binance.us/settings/api-management', KEY_HINT, { noTestnet: true }),
  gemini: apiKeyVenue('Gemini', 'crypto', 'https://exchange.gemini.com/settings/api', 'Create a primary API key with the Trader role and paste the key and secret.', {
    testnetUrl: 'https://exchange.sandbox.gemini.com/settings/api', testnetHint: 'Create the key in the Gemini sandbox.',
  }),
};

function pick<T>(value: T | undefined, fallback: T | undefined): T | undefined {
  return value !== undefined ? value : fallback;
}

/** The local table with each venue's catalogue entry laid over it; catalogue-only venues are left out. */
export function mergeCatalog(
  local: Readonly<Record<string, VenueConnectMeta>>,
  entries: Readonly<Record<string, CatalogEntry>> | null | undefined,
): Record<string, VenueConnectMeta> {
  const merged: Record<string, VenueConnectMeta> = {};
  for (const [id, meta] of Object.entries(local)) {
    const entry = entries && Object.hasOwn(entries, id) ? entries[id] : undefined;
    if (!entry) {
      merged[id] = meta;
      continue;
    }
    const fields = Array.isArray(entry.fields) ? entry.fields : null;
    const next: VenueConnectMeta = {
      ...meta,
      label: typeof entry.name === 'string' && entry.name !== '' ? entry.name : meta.label,
      url: entry.live?.url,
      hint: typeof entry.live?.hint === 'string' ? entry.live.hint : meta.hint,
      hidden: entry.hidden,
      comingSoon: pick(entry.comingSoon, meta.comingSoon),
      noApiSecret: fields && fields.length > 0 ? !fields.some((f) => f?.key === 'api_secret') : meta.noApiSecret,
      noTestnet: entry.paper?.support === 'none',
      testnetUrl: pick(entry.paper?.url, meta.testnetUrl),
      testnetHint: pick(entry.paper?.hint, meta.testnetHint),
      brokerExamples: pick(entry.brokerExamples, meta.brokerExamples),
      guide: pick(entry.guide, meta.guide),
      ctraderGuide: pick(entry.ctraderGuide, meta.ctraderGuide),
    };
    merged[id] = next;
  }
  return merged;
}

/** The key name of a field label or placeholder from the table: "Account ID" → "account_id" (under "exchange."). */
export function fieldSlug(text: string): string {
  return text.toLowerCase().replace(/[^a-z0-9]/g, '_');
}
