// Which account error a dashboard list shows, and with what words. Background failures never
// become dialogs; most of them are either hidden (a broker still starting, a timeout the next poll
// will mend) or turned into one plain line.

import type { Translator } from '../../core/i18n/translator';

export interface ErrorLineText {
  /** The dictionary key of the line; "" for an error shown as it came. */
  key: string;
  text: (t: Translator) => string;
  /** The line carries a button that opens the exchange manager. */
  settings: boolean;
}

type Rule = {
  matches: (lower: string) => boolean;
  line: ErrorLineText | null;
};

const has = (...needles: string[]) => (lower: string) => needles.some((n) => lower.includes(n));

const TERMINAL_STARTING = (lower: string) =>
  has('state.json', 'autotrading', 'orbeline ea', 'terminal_not_ready', 'terminal_starting', 'terminal not ready',
    'connecting to broker', 'terminal is connecting')(lower) ||
  (lower.includes('starting') && (lower.includes('terminal') || lower.includes('mt5')));

const LOGIN_FAILED = has('auth_failed', 'invalid_credentials', 'invalid mt5 broker credentials', 'account login failed');
const TRANSIENT = has('timeout', 'aborted', 'session unavailable');

const LOGIN_LINE: ErrorLineText = {
  key: 'dashboard.err_login_failed', text: (t) => t('dashboard.err_login_failed', 'Account login failed. Please verify your broker credentials in Settings -> Exchanges.'),
  settings: true,
};

const EXCHANGE_ERROR = 'exchange_error:';

/** The detail after "exchange_error:", trimmed; null when there is none or it is blank. */
function exchangeErrorDetail(text: string): string | null {
  const at = text.toLowerCase().indexOf(EXCHANGE_ERROR);
  if (at < 0) return null;
  const detail = text.slice(at + EXCHANGE_ERROR.length).trim();
  return detail === '' ? null : detail;
}

const RULES: readonly Rule[] = [
  { matches: TERMINAL_STARTING, line: null },
  { matches: LOGIN_FAILED, line: LOGIN_LINE },
  {
    matches: has('not_connected'),
    line: { key: 'dashboard.err_not_connected', text: (t) => t('dashboard.err_not_connected', 'No exchange connected for this mode. Go to Settings → Exchanges to connect.'), settings: true },
  },
  {
    matches: has('429', 'too many requests', 'rate_limited'),
    line: { key: 'dashboard.err_throttled', text: (t) => t('dashboard.err_throttled', 'Exchange is temporarily throttling requests. Data will refresh automatically in a moment.'), settings: false },
  },
  {
    matches: has('401', 'unauthorized', 'needs_reauth', 'invalid api-key', 'rejected'),
    line: { key: 'dashboard.err_credentials', text: (t) => t('dashboard.err_credentials', 'Exchange credentials need updating or verification. Go to Settings → Exchanges.'), settings: true },
  },
  {
    matches: has('403', 'forbidden', 'permission'),
    line: { key: 'dashboard.err_permission', text: (t) => t('dashboard.err_permission', "API key doesn't have permission for this action. Check your key settings on the exchange."), settings: false },
  },
];

const LATER_RULES: readonly Rule[] = [
  { matches: TRANSIENT, line: null },
  { matches: has('network', 'fetch'), line: { key: 'dashboard.err_network', text: (t) => t('dashboard.err_network', 'Connection issue. Check your internet connection.'), settings: false } },
  { matches: has('503', '502', 'gateway'), line: { key: 'dashboard.err_unavailable', text: (t) => t('dashboard.err_unavailable', 'Exchange is temporarily unavailable. Retrying...'), settings: false } },
];

export const MAX_RAW_ERROR_LENGTH = 119;

/** The line for an account error text, or null when nothing is to be shown. */
export function errorLineFor(text: string | null | undefined): ErrorLineText | null {
  if (!text) return null;
  const lower = text.toLowerCase();
  if (lower.includes('not signed in')) return null;
  for (const rule of RULES) if (rule.matches(lower)) return rule.line;
  const detail = exchangeErrorDetail(text);
  if (detail !== null) {
    const d = detail.toLowerCase();
    if (TERMINAL_STARTING(d) || TRANSIENT(d)) return null;
    if (LOGIN_FAILED(d)) return LOGIN_LINE;
    return { key: 'dashboard.err_exchange', text: (t) => t('dashboard.err_exchange', 'Exchange error: {detail}', { detail }), settings: false };
  }
  for (const rule of LATER_RULES) if (rule.matches(lower)) return rule.line;
  const length = [...text].length;
  if (length >= 1 && length <= MAX_RAW_ERROR_LENGTH) return { key: '', text: () => text, settings: false };
  return { key: 'dashboard.err_generic', text: (t) => t('dashboard.err_generic', "Couldn't load data. Will retry shortly."), settings: false };
}
