// MetaTrader accounts: the brokers the form knows, what a server name tells about the account,
// and which venue, platform and environment an attempt connects as.
import { detectBroker, type DetectedBroker } from '../core/venues/catalog';
import type { Terminal } from './venueConnectMeta';

export interface MtBroker {
  key: string;
  label: string;
  terminals: Terminal[];
  url: string;
}

export const mtBrokers: readonly MtBroker[] = [
  { key: 'exness', label: 'Exness', terminals: ['mt5', 'mt4'], url: 'https://www.exness.com/' },
  { key: 'pepperstone', label: 'Pepperstone', terminals: ['mt5', 'mt4', 'ctrader'], url: 'https://pepperstone.com/' },
  { key: 'icmarkets', label: 'IC Markets', terminals: ['mt5', 'mt4', 'ctrader'], url: 'https://www.icmarkets.com/' },
  { key: 'xm', label: 'XM', terminals: ['mt5', 'mt4'], url: 'https://www.xm.com/' },
  { key: 'fxpro', label: 'FxPro', terminals: ['mt5', 'mt4', 'ctrader'], url: 'https://www.fxpro.com/' },
  { key: 'hfm', label: 'HFM', terminals: ['mt5', 'mt4'], url: 'https://www.hfm.com/' },
  { key: 'axi', label: 'Axi', terminals: ['mt5', 'mt4'], url: 'https://www.axi.com/' },
  { key: 'deriv', label: 'Deriv', terminals: ['mt5', 'mt4'], url: 'https://deriv.com/' },
];

const BROKER_KEYS = new Set(mtBrokers.map((b) => b.key));

export function isMtBroker(id: string): boolean {
  return BROKER_KEYS.has(id);
}

/** Example servers: [MT5 live, MT5 demo, MT4 live, MT4 demo]. */
const EXAMPLE_SERVERS: Readonly<Record<string, readonly [string, string, string, string]>> = {
  exness: ['Exness-MT5Real', 'Exness-MT5Trial', 'Exness-Real', 'Exness-Trial'],
  pepperstone: ['Pepperstone-MT5-Live01', 'Pepperstone-Demo', 'Pepperstone-Edge01', 'Pepperstone-Demo01'],
  icmarkets: ['ICMarketsSC-MT5', 'ICMarketsSC-Demo', 'ICMarketsSC-Live01', 'ICMarketsSC-Demo01'],
  xm: ['XMGlobal-MT5', 'XMGlobal-Demo', 'XMGlobal-Real 1', 'XMGlobal-Demo 3'],
  fxpro: ['FxPro-MT5', 'FxPro-MT5 Demo01', 'FxPro.com-Real01', 'FxPro.com-Demo01'],
  hfm: ['HFMarketsGlobal-Live', 'HFMarketsGlobal-Demo', 'HFMarketsGlobal-Live1', 'HFMarketsGlobal-Demo1'],
  axi: ['Axi-US03-Live', 'Axi-US03-Demo', 'AxiTrader-US01-Live', 'AxiTrader-US88-Demo'],
  deriv: ['Deriv-Server', 'Deriv-Demo', 'Deriv-Server', 'Deriv-Demo'],
};

/** The example server of a broker, or null for the generic venues (they use the dictionary's). */
export function exampleServer(venue: string, platform: 'mt5' | 'mt4', paper: boolean): string | null {
  const row = EXAMPLE_SERVERS[venue];
  if (!row) return null;
  return row[(platform === 'mt4' ? 2 : 0) + (paper ? 1 : 0)] ?? null;
}

export interface ServerAnalysis {
  looksLive: boolean;
  looksDemo: boolean;
  isMt4: boolean;
}

const LIVE_WORDS = ['real', 'live'];
const DEMO_WORDS = ['demo', 'practice', 'contest', 'trial', 'test'];

export function analyzeServer(server: string): ServerAnalysis {
  const s = server.trim().toLowerCase();
  const live = LIVE_WORDS.some((w) => s.includes(w));
  const demo = DEMO_WORDS.some((w) => s.includes(w));
  return {
    looksLive: live && !demo,
    looksDemo: demo && !live,
    isMt4: s.includes('mt4') || s.includes('metatrader 4') || s.includes('metatrader4') || /\bmt4\b/.test(s),
  };
}

export type Verdict = 'live' | 'paper' | null;

/** Paper or live as the attempt will be saved: the server's or the backend's verdict beats the choice. */
export function effectivePaper(chosenPaper: boolean, analysis: ServerAnalysis, backendVerdict: Verdict): boolean {
  if (chosenPaper && (analysis.looksLive || backendVerdict === 'live')) return false;
  if (!chosenPaper && (analysis.looksDemo || backendVerdict === 'paper')) return true;
  return chosenPaper;
}

export interface MtTarget {
  /** The venue id the account is saved under. */
  venue: string;
  /** The broker name shown to the user. */
  label: string;
  detected: DetectedBroker;
}

/** The venue an account connects as: the broker the form is for, else the broker the server names. */
export function mtTarget(venue: string, venueLabel: string, server: string, platform: 'mt5' | 'mt4'): MtTarget {
  const detected = detectBroker(server.trim(), platform);
  if (isMtBroker(venue)) return { venue, label: venueLabel, detected };
  const named = detected.displayName !== 'MetaTrader 5' && detected.displayName !== 'MetaTrader 4';
  const target = isMtBroker(detected.brokerKey) ? detected.brokerKey : venue;
  return { venue: target, label: named ? detected.displayName : venueLabel, detected };
}

/** The platforms a venue offers, first one selected. */
export function platformsOf(venue: string, terminals: readonly Terminal[] | undefined): Terminal[] {
  if (terminals && terminals.length > 0) return [...terminals];
  return venue === 'mt4' ? ['mt4'] : ['mt5'];
}

export function sentPlatform(tab: Terminal, venue: string, analysis: ServerAnalysis): 'mt5' | 'mt4' {
  return tab === 'mt4' || venue === 'mt4' || analysis.isMt4 ? 'mt4' : 'mt5';
}

/** The name an account gets when the user gave none. */
export function defaultAccountName(nickname: string, detected: DetectedBroker): string {
  return nickname.trim() || detected.defaultAlias;
}

/** Minutes and two-digit seconds. */
export function elapsedText(ms: number): string {
  const total = Math.max(0, Math.floor(ms / 1000));
  return `${Math.floor(total / 60)}:${String(total % 60).padStart(2, '0')}`;
}

export const MT_FIRST_CONNECT_MS = 240_000;
export const MT_CONNECT_STEPS = ['saving', 'starting', 'login'] as const;
export type MtPhase = (typeof MT_CONNECT_STEPS)[number] | 'unreachable';
