// The venues' marks, how a venue id or broker name finds its mark, and how a mark adapts to the
// dark and light themes. The marks are our own simple tiles; a few are files among the assets.

export type LogoEntry =
  | { url: string; invert?: 'dark' | 'light'; lightFilter?: string; dual?: undefined }
  | { dual: true; darkUrl: string; lightUrl: string };

function tile(text: string, bg: string, fg: string, round = false): string {
  const size = text.length > 2 ? 22 : text.length > 1 ? 26 : 32;
  const shape = round ? '<circle cx="32" cy="32" r="30"' : '<rect width="64" height="64" rx="14"';
  const svg = `<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 64 64">${shape} fill="${bg}"/>` +
    `<text x="32" y="${Math.round(32 + size * 0.36)}" font-family="Arial,Helvetica,sans-serif" font-size="${size}" ` +
    `font-weight="700" text-anchor="middle" fill="${fg}">${text}</text></svg>`;
  return `data:image/svg+xml,${encodeURIComponent(svg)}`;
}

function asset(file: string): string {
  const base = typeof import.meta.env?.BASE_URL === 'string' ? import.meta.env.BASE_URL : '/';
  return `${base}logos/${file}`;
}

export const MT5_LOGO_URL = asset('mt5.png');

const binance = { url: tile('B', '#f3ba2f', '#1e2026') };
const kucoin = { url: tile('KC', '#23af91', '#ffffff') };

export const venueLogos: Readonly<Record<string, LogoEntry>> = {
  binance,
  binanceusdm: binance,
  binancecoinm: binance,
  binanceus: { url: tile('US', '#f3ba2f', '#1e2026') },
  coinbase: { url: tile('C', '#0052ff', '#ffffff', true) },
  kraken: { url: tile('K', '#5741d9', '#ffffff') },
  alpaca: { url: tile('A', '#fcd72b', '#111111') },
  oanda: { url: tile('O', '#111111', '#ffffff') },
  pepperstone: { url: tile('P', '#0e2a47', '#00b3ff') },
  tradier: { url: tile('T', '#2f80ed', '#ffffff') },
  ibkr: { url: tile('IB', '#d81222', '#ffffff') },
  robinhood: { url: tile('R', '#00c805', '#000000', true) },
  deriv: { url: tile('D', '#ff444f', '#ffffff') },
  ctrader: { url: tile('cT', '#e13b2c', '#ffffff') },
  tradestation: { url: tile('TS', '#1b5fa8', '#ffffff') },
  tastytrade: { url: tile('tt', '#e0004d', '#ffffff') },
  webull: { url: tile('W', '#1f6bff', '#ffffff', true) },
  gateio: { url: tile('G', '#2354e6', '#ffffff', true) },
  bitget: { url: tile('BG', '#00f0ff', '#0b1a1f') },
  mexc: { url: tile('M', '#1972e2', '#ffffff') },
  deribit: { url: tile('D', '#0a3a3a', '#29d3b7') },
  gemini: { url: tile('G', '#00dcfa', '#0b1a1f') },
  tradelocker: { url: tile('TL', '#101828', '#4ade80') },
  dxtrade: { url: tile('DX', '#0b2447', '#f97316') },
  kucoin,
  kucoinfutures: kucoin,
  schwab: { url: asset('schwab.svg') },
  hyperliquid: { url: asset('hyperliquid.svg') },
  okx: { url: asset('okx.svg'), invert: 'dark' },
  exness: { url: tile('ex', '#ffffff', '#141d22'), invert: 'dark' },
  icmarkets: { url: asset('icmarkets.svg'), lightFilter: 'invert(1) hue-rotate(180deg)' },
  bybit: { dual: true, darkUrl: tile('BY', '#17181e', '#f7a600'), lightUrl: tile('BY', '#ffffff', '#17181e') },
  xm: { dual: true, darkUrl: tile('XM', '#111111', '#e5e7eb'), lightUrl: tile('XM', '#ffffff', '#b91c1c') },
  mt5: { url: MT5_LOGO_URL },
};

const SELF_PREFIXES = ['coinbase', 'kraken', 'bybit', 'okx', 'robinhood', 'alpaca', 'oanda', 'exness', 'pepperstone'];
const LATER_PREFIXES = ['bitget', 'mexc', 'deribit', 'gemini', 'tradelocker', 'dxtrade'];

/** The table key for a venue id or broker name; unknown names come back as they are (lower case). */
export function logoKey(text: string | null | undefined): string {
  const a = (text ?? '').trim().toLowerCase();
  const starts = (...words: string[]) => words.some((w) => a.startsWith(w));
  if (starts('binanceus')) return 'binanceus';
  if (starts('binance')) return 'binance';
  for (const w of SELF_PREFIXES) if (a.startsWith(w)) return w;
  if (starts('icmarkets', 'ic-markets', 'ic markets')) return 'icmarkets';
  if (starts('xm')) return 'xm';
  if (starts('deriv')) return 'deriv';
  if (starts('tradier')) return 'tradier';
  if (starts('ibkr', 'interactive')) return 'ibkr';
  if (starts('schwab')) return 'schwab';
  if (starts('tradestation')) return 'tradestation';
  if (starts('tastytrade', 'tastyworks')) return 'tastytrade';
  if (starts('webull')) return 'webull';
  if (starts('hyperliquid')) return 'hyperliquid';
  if (starts('kucoin')) return 'kucoin';
  if (starts('gateio', 'gate_io', 'gate.io')) return 'gateio';
  for (const w of LATER_PREFIXES) if (a.startsWith(w)) return w;
  if (starts('mt5', 'metatrader')) return 'mt5';
  if (starts('ctrader')) return 'ctrader';
  return a;
}

/** The entry for an id: its own, else its key's, else the MetaTrader mark; none for an empty id. */
export function logoEntry(id: string | null | undefined): LogoEntry | null {
  const a = (id ?? '').trim().toLowerCase();
  if (a === '') return null;
  if (Object.hasOwn(venueLogos, a)) return venueLogos[a]!;
  const key = logoKey(a);
  return Object.hasOwn(venueLogos, key) ? venueLogos[key]! : venueLogos.mt5!;
}

export interface LogoStyle {
  url: string;
  /** A CSS filter, when the mark needs one in this theme. */
  filter?: string;
}

export function venueLogoStyle(id: string | null | undefined, dark: boolean): LogoStyle | null {
  const entry = logoEntry(id);
  if (!entry) return null;
  if (entry.dual) return { url: dark ? entry.darkUrl : entry.lightUrl };
  if (entry.invert === (dark ? 'dark' : 'light')) return { url: entry.url, filter: 'invert(1)' };
  if (!dark && entry.lightFilter) return { url: entry.url, filter: entry.lightFilter };
  return { url: entry.url };
}

/** The mark for drawing on a dark canvas: `whiten` asks the painter to draw a dark mark in white. */
export function venueLogoForCanvas(id: string | null | undefined): { url: string; whiten: boolean } | null {
  const entry = logoEntry(id);
  if (!entry) return null;
  if (entry.dual) return { url: entry.darkUrl, whiten: false };
  return { url: entry.url, whiten: entry.invert === 'dark' };
}
