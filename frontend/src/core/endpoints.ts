// Every address the front end reaches lives here. On the desktop the shell injects its
// configuration (built from its endpoint variables) before the page's scripts run; in a plain
// browser the build's configuration applies (VITE_* variables), with the production hosts as
// defaults.

export interface PublicHosts {
  binanceRest: string;
  binanceStream: string;
  binanceUsRest: string;
  binanceUsStream: string;
  binanceFuturesRest: string;
  coinbaseRest: string;
  coinbaseAdvancedWs: string;
  coinbaseExchangeWs: string;
  krakenRest: string;
  krakenWs: string;
  okxWeb: string;
  okxWs: string;
  bybitRest: string;
  bybitStream: string;
  quoteService: string;
  dohResolver: string;
}

export interface ShellConfig {
  apiBase?: string;
  siteBase?: string;
  cognitoDomain?: string;
  cognitoClientId?: string;
  hosts?: Partial<PublicHosts>;
}

declare global {
  interface Window {
    __ORBELINE_CONFIG__?: ShellConfig;
  }
}

function shellConfig(): ShellConfig {
  return (typeof window === 'undefined' ? undefined : window.__ORBELINE_CONFIG__) ?? {};
}

function pick(...values: Array<unknown>): string {
  for (const v of values) if (typeof v === 'string' && v !== '') return v;
  return '';
}

const injected = shellConfig();
const env = import.meta.env;

/** Base address of the backend REST API; its WebSockets (/live, /agent, /dictation) share the host. */
export const apiBase = pick(injected.apiBase, env.VITE_API_BASE, 'https://api.orbeline.app');
/** The product's web site (sign-in page of the browser path). */
export const siteBase = pick(injected.siteBase, env.VITE_SITE_BASE, 'https://orbeline.app');
export const cognitoDomain = pick(injected.cognitoDomain, env.VITE_COGNITO_DOMAIN, 'https://auth.orbeline.app');
export const cognitoClientId = pick(injected.cognitoClientId, env.VITE_COGNITO_CLIENT_ID, 'ct4bylngdknn074rtjlwe5es91');

const DEFAULT_HOSTS: PublicHosts = {
  binanceRest: 'https://api.binance.com',
  binanceStream: 'wss://stream.binance.com:9443',
  binanceUsRest: 'https://api.binance.us',
  binanceUsStream: 'wss://stream.binance.us:9443',
  binanceFuturesRest: 'https://fapi.binance.com',
  coinbaseRest: 'https://api.coinbase.com',
  coinbaseAdvancedWs: 'wss://advanced-trade-ws.coinbase.com',
  coinbaseExchangeWs: 'wss://ws-feed.exchange.coinbase.com',
  krakenRest: 'https://api.kraken.com',
  krakenWs: 'wss://ws.kraken.com',
  okxWeb: 'https://www.okx.com',
  okxWs: 'wss://ws.okx.com:8443',
  bybitRest: 'https://api.bybit.com',
  bybitStream: 'wss://stream.bybit.com',
  quoteService: 'https://query1.finance.yahoo.com',
  dohResolver: 'https://1.1.1.1',
};

/** Public endpoints of the exchanges, the quote service and the online check's resolver. */
export const publicHosts: Readonly<PublicHosts> = Object.fromEntries(
  (Object.keys(DEFAULT_HOSTS) as Array<keyof PublicHosts>).map((k) => [k, pick(injected.hosts?.[k], DEFAULT_HOSTS[k])]),
) as unknown as PublicHosts;

function socketOrigin(base: string): string {
  try {
    const url = new URL(base);
    return `${url.protocol === 'http:' ? 'ws:' : 'wss:'}//${url.host}`;
  } catch {
    return '';
  }
}

/** ws(s):// origin of the backend's sockets. */
export const wsBase = socketOrigin(apiBase);

/**
 * The service's outbound addresses that users allow on exchange API keys, until the backend's
 * own list arrives.
 */
export const BUILTIN_STATIC_IPS: readonly string[] = ['203.0.113.41', '203.0.113.42'];

/** The local agent server a plain browser reaches when the cloud agent is switched off. */
export const LOCAL_AGENT_URL = 'ws://127.0.0.1:4800';
