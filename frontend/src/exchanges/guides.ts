// Step-by-step connection guides, one per venue and environment. They are data: the remote
// catalogue may replace any of them per venue. Text between double asterisks is emphasised.
import { translate as t } from '../core/i18n/store';

export type GuideStepKind = 'link' | 'create' | 'permissions' | 'ip_whitelist' | 'copy' | 'info' | 'paste';
export type WithdrawCheck = 'enforced' | 'user_checked' | 'cannot_move_money';

export interface GuideStep {
  kind: GuideStepKind | string;
  title: string;
  detail?: string;
  url?: string;
  urlLabel?: string;
}

export interface ConnectGuide {
  intro?: string;
  steps: GuideStep[];
  permissions?: { on: string[]; off: string[] };
  ipWhitelist?: boolean;
  withdrawCheck?: WithdrawCheck | string;
}

export interface VenueGuides {
  live: ConnectGuide;
  paper?: ConnectGuide;
  ctrader?: { live?: ConnectGuide; paper?: ConnectGuide };
}

// The guides are built when they are shown, so they are in the language of that moment.
const connectButton = (paper: boolean) => (paper ? t('exchange.connect_paper', 'Connect Paper') : t('exchange.connect_live', 'Connect Live'));
const pasteStep = (paper: boolean) => t('guide.paste_step', 'Paste them below and click {button}', { button: `**${connectButton(paper)}**` });
const PASSPHRASE = () => t('guide.passphrase_note', 'Choose a **passphrase** and keep it: you enter it below.');

interface ApiVenue {
  name: string;
  apiUrl: string;
  paperUrl?: string;
  on: string[];
  off: string[];
  secretNote?: () => string;
  live: WithdrawCheck;
  paper?: WithdrawCheck;
}

function apiKeyLive(v: ApiVenue): ConnectGuide {
  return {
    intro: t('guide.api_live_intro', 'Create an API key on {exchange} that can read and trade, and nothing more. It takes about two minutes.', { exchange: v.name }),
    steps: [
      { kind: 'link', title: t('guide.api_open_page', 'Open the {exchange} API page', { exchange: v.name }), url: v.apiUrl, urlLabel: t('guide.open_venue', 'Open {exchange}', { exchange: v.name }) },
      { kind: 'create', title: t('guide.api_create', 'Create a new API key'), detail: [t('guide.api_create_detail', 'Name it **Orbeline** so you can find it later.'), v.secretNote?.()].filter(Boolean).join(' ') },
      { kind: 'permissions', title: t('guide.set_permissions', 'Set the permissions'), detail: t('guide.permissions_live_detail', 'Turn on reading and trading. Leave **withdrawals and transfers off**.') },
      { kind: 'ip_whitelist', title: t('guide.ip_title', 'Restrict the key to our addresses'), detail: t('guide.ip_detail', 'Paste both Orbeline addresses into the key\'s IP allow list, separated by a comma.') },
      { kind: 'copy', title: t('guide.copy_title', 'Copy the key and the secret'), detail: t('guide.copy_live_detail', 'The secret is shown only once. Copy it in full, without spaces.') },
      { kind: 'paste', title: pasteStep(false) },
    ],
    permissions: { on: v.on, off: v.off },
    ipWhitelist: true,
    withdrawCheck: v.live,
  };
}

function apiKeyPaper(v: ApiVenue): ConnectGuide {
  return {
    intro: t('guide.api_paper_intro', '{exchange} has a separate test environment with demo funds. Its keys only work there.', { exchange: v.name }),
    steps: [
      { kind: 'link', title: t('guide.open_test_env', 'Open the {exchange} test environment', { exchange: v.name }), url: v.paperUrl ?? v.apiUrl, urlLabel: t('guide.open_venue_demo', 'Open {exchange} demo', { exchange: v.name }) },
      { kind: 'create', title: t('guide.create_demo_key', 'Create a demo API key'), detail: t('guide.create_demo_key_detail', 'Sign in to the demo site (it has its own login) and create a key named **Orbeline**.') },
      { kind: 'permissions', title: t('guide.set_permissions', 'Set the permissions'), detail: t('guide.permissions_paper_detail', 'Turn on reading and trading.') },
      { kind: 'copy', title: t('guide.copy_title', 'Copy the key and the secret'), detail: t('guide.copy_paper_detail', 'Copy both in full, without spaces.') },
      { kind: 'paste', title: pasteStep(true) },
    ],
    permissions: { on: v.on, off: v.off },
    ipWhitelist: false,
    withdrawCheck: v.paper ?? v.live,
  };
}

/** `name` null: any broker (the mt5 and mt4 entries), named as "your broker". */
function metaTrader(name: string | null, url: string, paper: boolean, platform = 'MetaTrader 5'): ConnectGuide {
  const named = { broker: name ?? '', platform };
  const server = `${name === null ? 'Broker' : name.replace(/\s+/g, '')}-${paper ? 'Demo' : 'Live'}`;
  let intro: string;
  let open: string;
  let find: string;
  if (name === null) {
    intro = paper
      ? t('guide.mt_paper_intro_any', 'Open a free {platform} demo account at your broker, then sign in with its login, password and server.', named)
      : t('guide.mt_live_intro_any', 'Sign in with the {platform} login of your broker\'s trading account. We run a private terminal for it.', named);
    open = paper ? t('guide.mt_open_demo_any', 'Open a demo account at your broker') : t('guide.mt_open_client_area_any', 'Open your broker\'s client area');
    find = t('guide.mt_find_login_detail_any', 'Your broker\'s e-mail and client area show both, for example **12345678** and **{server}**.', { server });
  } else {
    intro = paper
      ? t('guide.mt_paper_intro', 'Open a free {platform} demo account at {broker}, then sign in with its login, password and server.', named)
      : t('guide.mt_live_intro', 'Sign in with the {platform} login of your {broker} trading account. We run a private terminal for it.', named);
    open = paper ? t('guide.mt_open_demo', 'Open a {broker} demo account', named) : t('guide.mt_open_client_area', 'Open your {broker} client area', named);
    find = t('guide.mt_find_login_detail', 'The e-mail from {broker} and the client area show both, for example **12345678** and **{server}**.', { broker: name, server });
  }
  return {
    intro,
    steps: [
      { kind: 'link', title: open, url, urlLabel: t('guide.open_venue', 'Open {exchange}', { exchange: name ?? platform }) },
      { kind: 'info', title: t('guide.mt_find_login', 'Find the login number and the server'), detail: find },
      { kind: 'info', title: t('guide.mt_trading_password', 'Use the trading password'), detail: t('guide.mt_trading_password_detail', 'Not the investor (read-only) password: the investor password cannot place trades.') },
      { kind: 'paste', title: pasteStep(paper) },
    ],
    ipWhitelist: false,
    withdrawCheck: 'cannot_move_money',
  };
}

function ctraderBroker(name: string, paper: boolean): ConnectGuide {
  return {
    intro: t('guide.ctrader_intro', 'Your {broker} cTrader accounts sign in with your cTrader ID. No password is stored by Orbeline.', { broker: name }),
    steps: [
      { kind: 'info', title: t('guide.ctrader_sign_in', 'Sign in with your **cTrader ID**'), detail: t('guide.ctrader_sign_in_detail', 'Use the same e-mail and password as in the {broker} cTrader app.', { broker: name }) },
      {
        kind: 'info',
        title: paper ? t('guide.ctrader_tick_demo', 'Tick your **demo** accounts') : t('guide.ctrader_tick_live', 'Tick your **live** accounts'),
        detail: t('guide.ctrader_tick_detail', 'All accounts of your cTrader ID are listed; choose the ones to connect.'),
      },
      { kind: 'paste', title: t('guide.ctrader_connect', 'Click {button} to add them', { button: `**${connectButton(paper)}**` }) },
    ],
    ipWhitelist: false,
    withdrawCheck: 'cannot_move_money',
  };
}

interface TokenVenue {
  name: string;
  url: string;
  paperUrl?: string;
  create: () => string;
  copy: () => string;
  extra?: () => string;
}

function tokenGuide(v: TokenVenue, paper: boolean): ConnectGuide {
  const steps: GuideStep[] = [
    {
      kind: 'link',
      title: paper ? t('guide.token_open_paper', 'Open {exchange} (paper)', { exchange: v.name }) : t('guide.open_venue', 'Open {exchange}', { exchange: v.name }),
      url: paper ? (v.paperUrl ?? v.url) : v.url,
      urlLabel: t('guide.open_venue', 'Open {exchange}', { exchange: v.name }),
    },
    { kind: 'create', title: v.create() },
    { kind: 'copy', title: v.copy() },
  ];
  if (v.extra) steps.push({ kind: 'info', title: v.extra() });
  steps.push({ kind: 'paste', title: pasteStep(paper) });
  return {
    intro: t('guide.token_intro', '{exchange} signs in with a token or login that can trade but cannot move money out.', { exchange: v.name }),
    steps,
    ipWhitelist: false,
    withdrawCheck: 'cannot_move_money',
  };
}

const READ_TRADE = ['Read', 'Trade'];
const NO_MOVE = ['Withdraw', 'Transfer'];

const API_VENUES: Record<string, ApiVenue> = {
  binance: { name: 'Binance', apiUrl: 'https://www.binance.com/en/my/settings/api-management', paperUrl: 'https://testnet.binance.vision/', on: ['Enable Reading', 'Enable Spot & Margin Trading'], off: ['Enable Withdrawals', 'Universal Transfer'], live: 'enforced' },
  binanceusdm: { name: 'Binance Futures', apiUrl: 'https://www.binance.com/en/my/settings/api-management', paperUrl: 'https://testnet.binancefuture.com/', on: ['Enable Reading', 'Enable Futures'], off: ['Enable Withdrawals', 'Universal Transfer'], live: 'enforced' },
  binancecoinm: { name: 'Binance Futures (Coin-M)', apiUrl: 'https://www.binance.com/en/my/settings/api-management', paperUrl: 'https://testnet.binancefuture.com/', on: ['Enable Reading', 'Enable Futures'], off: ['Enable Withdrawals', 'Universal Transfer'], live: 'enforced' },
  bybit: { name: 'Bybit', apiUrl: 'https://www.bybit.com/app/user/api-management', paperUrl: 'https://testnet.bybit.com/app/user/api-management', on: ['Read-Write', 'Orders', 'Positions'], off: ['Withdrawal', 'Transfer'], live: 'enforced' },
  okx: { name: 'OKX', apiUrl: 'https://www.okx.com/account/my-api', paperUrl: 'https://www.okx.com/demo-trading', on: ['Read', 'Trade'], off: ['Withdraw'], secretNote: PASSPHRASE, live: 'enforced' },
  coinbase: { name: 'Coinbase', apiUrl: 'https://www.coinbase.com/settings/api', on: ['View', 'Trade'], off: ['Transfer'], secretNote: () => t('guide.coinbase_key_file', 'Coinbase gives you a key file: you can load it in the form below.'), live: 'enforced' },
  kraken: { name: 'Kraken', apiUrl: 'https://www.kraken.com/u/security/api', on: ['Query Funds', 'Query Open Orders & Trades', 'Create & Modify Orders'], off: ['Withdraw Funds', 'Deposit Funds'], live: 'enforced' },
  kucoin: { name: 'KuCoin', apiUrl: 'https://www.kucoin.com/account/api', on: ['General', 'Spot Trading'], off: ['Withdrawal', 'Transfer'], secretNote: PASSPHRASE, live: 'enforced' },
  kucoinfutures: { name: 'KuCoin Futures', apiUrl: 'https://www.kucoin.com/account/api', on: ['General', 'Futures Trading'], off: ['Withdrawal', 'Transfer'], secretNote: PASSPHRASE, live: 'enforced' },
  gateio: { name: 'Gate.io', apiUrl: 'https://www.gate.io/myaccount/apiv4keys', on: ['Spot Trade (read and write)'], off: ['Withdrawal'], live: 'user_checked' },
  bitget: { name: 'Bitget', apiUrl: 'https://www.bitget.com/account/newapi', paperUrl: 'https://www.bitget.com/demo-trading', on: ['Read', 'Trade'], off: ['Withdraw', 'Transfer'], secretNote: PASSPHRASE, live: 'enforced' },
  mexc: { name: 'MEXC', apiUrl: 'https://www.mexc.com/user/openapi', on: ['View Account Details', 'Trade'], off: ['Withdraw'], live: 'user_checked' },
  deribit: { name: 'Deribit', apiUrl: 'https://www.deribit.com/account/BTC/api', paperUrl: 'https://test.deribit.com/account/BTC/api', on: ['account:read', 'trade:read_write'], off: ['wallet:read_write'], live: 'enforced' },
  binanceus: { name: 'Binance.US', apiUrl: 'https://www.binance.us/settings/api-management', on: READ_TRADE, off: NO_MOVE, live: 'user_checked' },
  gemini: { name: 'Gemini', apiUrl: 'https://exchange.gemini.com/settings/api', paperUrl: 'https://exchange.sandbox.gemini.com/settings/api', on: ['Trading'], off: ['Fund Management', 'Transfers'], live: 'enforced' },
};

const API_PAPER = new Set(['binance', 'binanceusdm', 'binancecoinm', 'bybit', 'okx', 'bitget', 'deribit', 'gemini']);

const MT_BROKERS: Record<string, [string | null, string, string]> = {
  exness: ['Exness', 'https://my.exness.com/', 'https://my.exness.com/'],
  pepperstone: ['Pepperstone', 'https://secure.pepperstone.com/', 'https://pepperstone.com/en/trading/demo-account/'],
  icmarkets: ['IC Markets', 'https://secure.icmarkets.com/', 'https://www.icmarkets.com/global/en/open-trading-account/demo'],
  xm: ['XM', 'https://my.xm.com/', 'https://www.xm.com/register/profile-demo'],
  fxpro: ['FxPro', 'https://direct.fxpro.com/', 'https://direct.fxpro.com/en/demo'],
  hfm: ['HFM', 'https://my.hfm.com/', 'https://www.hfm.com/en/open-demo-account'],
  axi: ['Axi', 'https://clientportal.axi.com/', 'https://www.axi.com/int/demo-account'],
  deriv: ['Deriv', 'https://app.deriv.com/appstore/traders-hub', 'https://app.deriv.com/appstore/traders-hub'],
  mt5: [null, 'https://www.metatrader5.com/en/trading-platform', 'https://www.metatrader5.com/en/trading-platform'],
  mt4: [null, 'https://www.metatrader4.com/en/trading-platform', 'https://www.metatrader4.com/en/trading-platform'],
};

const TOKEN_VENUES: Record<string, TokenVenue & { paper: boolean }> = {
  ctrader: { name: 'cTrader', url: 'https://id.ctrader.com/', create: () => t('guide.token_ctrader_create', 'Sign in with your **cTrader ID**, or create an access token in the Open API portal'), copy: () => t('guide.token_ctrader_copy', 'Copy the access token and the account ID'), paper: true },
  tradelocker: { name: 'TradeLocker', url: 'https://tradelocker.com/', create: () => t('guide.token_tradelocker_create', 'Sign in to your broker\'s TradeLocker platform'), copy: () => t('guide.token_tradelocker_copy', 'Copy the access token (JWT) and the account number (accNum)'), paper: true },
  dxtrade: { name: 'DXtrade', url: 'https://dx.trade/', create: () => t('guide.token_dxtrade_create', 'Find your DXtrade username and password in your broker\'s e-mail'), copy: () => t('guide.token_dxtrade_copy', 'Note the broker\'s server address, for example trade.yourbroker.com'), extra: () => t('guide.token_dxtrade_extra', 'The login domain is usually **default**'), paper: true },
  oanda: { name: 'OANDA', url: 'https://www.oanda.com/account/tpa/personal_token', paperUrl: 'https://www.oanda.com/demo-account/tpa/personal_token', create: () => t('guide.token_oanda_create', 'Generate a **personal access token**'), copy: () => t('guide.token_oanda_copy', 'Copy the token and your account ID (for example 001-001-1234567-001)'), paper: true },
  alpaca: { name: 'Alpaca', url: 'https://app.alpaca.markets/brokerage/dashboard/overview', paperUrl: 'https://app.alpaca.markets/paper/dashboard/overview', create: () => t('guide.token_alpaca_create', 'Generate API keys on the dashboard'), copy: () => t('guide.token_alpaca_copy', 'Copy the key ID and the secret key'), paper: true },
  ibkr: { name: 'Interactive Brokers', url: 'https://www.interactivebrokers.com/portal', create: () => t('guide.token_ibkr_create', 'Create API credentials in the Client Portal'), copy: () => t('guide.token_ibkr_copy', 'Copy the key, the secret and your account ID'), paper: true },
  tradier: { name: 'Tradier', url: 'https://dash.tradier.com/settings/api', create: () => t('guide.token_tradier_create', 'Create an access token in the API settings'), copy: () => t('guide.token_tradier_copy', 'Copy the token and your account ID'), paper: true },
  robinhood: { name: 'Robinhood', url: 'https://robinhood.com/account/crypto', create: () => t('guide.token_robinhood_create', 'Create an API key in the crypto trading settings'), copy: () => t('guide.token_robinhood_copy', 'Copy the API key and the private key'), paper: false },
  schwab: { name: 'Charles Schwab', url: 'https://developer.schwab.com/', create: () => t('guide.token_schwab_create', 'Register an app on the Schwab developer portal'), copy: () => t('guide.token_schwab_copy', 'Copy the app key, the secret and your account hash'), paper: false },
  tradestation: { name: 'TradeStation', url: 'https://www.tradestation.com/', create: () => t('guide.token_tradestation_create', 'Request API access for your account'), copy: () => t('guide.token_tradestation_copy', 'Copy the API key, the secret and your account ID'), paper: true },
  tastytrade: { name: 'Tastytrade', url: 'https://my.tastytrade.com/', create: () => t('guide.token_tastytrade_create', 'Create API credentials in your account settings'), copy: () => t('guide.token_tastytrade_copy', 'Copy them with your account number'), paper: true },
  webull: { name: 'Webull', url: 'https://www.webull.com/', create: () => t('guide.token_webull_create', 'Apply for OpenAPI access in the Webull app'), copy: () => t('guide.token_webull_copy', 'Copy the app key and the app secret'), paper: false },
  hyperliquid: { name: 'Hyperliquid', url: 'https://app.hyperliquid.xyz/API', paperUrl: 'https://app.hyperliquid-testnet.xyz/API', create: () => t('guide.token_hyperliquid_create', 'Create an **API wallet** and authorise it for your account'), copy: () => t('guide.token_hyperliquid_copy', 'Copy your account\'s wallet address (0x...)'), paper: true },
};

function buildGuides(): Record<string, VenueGuides> {
  const out: Record<string, VenueGuides> = {};
  for (const [id, v] of Object.entries(API_VENUES)) {
    out[id] = { live: apiKeyLive(v), ...(API_PAPER.has(id) ? { paper: apiKeyPaper(v) } : {}) };
  }
  for (const [id, [name, url, demoUrl]] of Object.entries(MT_BROKERS)) {
    const platform = id === 'mt4' ? 'MetaTrader 4' : 'MetaTrader 5';
    out[id] = { live: metaTrader(name, url, false, platform), paper: metaTrader(name, demoUrl, true, platform) };
  }
  for (const id of ['pepperstone', 'icmarkets', 'fxpro']) {
    const name = MT_BROKERS[id]![0] ?? id;
    out[id]!.ctrader = { live: ctraderBroker(name, false), paper: ctraderBroker(name, true) };
  }
  for (const [id, v] of Object.entries(TOKEN_VENUES)) {
    out[id] = { live: tokenGuide(v, false), ...(v.paper ? { paper: tokenGuide(v, true) } : {}) };
  }
  return out;
}

/** The built-in guides, by venue id, in the current language. */
export function connectGuides(): Readonly<Record<string, VenueGuides>> {
  return buildGuides();
}

export function guideFor(venueId: string, paper: boolean, throughCtrader = false): ConnectGuide | undefined {
  const id = (venueId ?? '').toLowerCase();
  const guides = connectGuides();
  const entry = Object.hasOwn(guides, id) ? guides[id] : undefined;
  if (!entry) return undefined;
  if (throughCtrader) {
    const viaCtrader = paper ? entry.ctrader?.paper : entry.ctrader?.live;
    if (viaCtrader) return viaCtrader;
  }
  return paper ? entry.paper : entry.live;
}

/** A three-step guide for venues that have none. */
export function defaultGuide(
  label: string, liveUrl: string | undefined, hint: string | undefined, paper: boolean, paperUrl?: string, paperHint?: string,
): ConnectGuide {
  const title = t('guide.open_venue', 'Open {exchange}', { exchange: label });
  const url = paper ? (paperUrl || liveUrl) : liveUrl;
  return {
    steps: [
      { kind: 'link', title, url, urlLabel: title },
      { kind: 'create', title: t('guide.create_credentials', 'Create your credentials'), detail: paper ? (paperHint || hint) : hint },
      { kind: 'paste', title: pasteStep(paper) },
    ],
    ipWhitelist: false,
    withdrawCheck: 'user_checked',
  };
}
