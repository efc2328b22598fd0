// Failures of connecting an account, as one short translated sentence that says what to do. The
// raw texts are backend codes ("code: detail"), venue messages passed through, transport errors
// and MetaTrader service states.
import { translate as t } from '../core/i18n/store';
import { BUILTIN_STATIC_IPS } from '../core/endpoints';

const ips = () => BUILTIN_STATIC_IPS.join(',');

const NETWORK = /failed to fetch|networkerror|network request failed|load failed|error sending request|connection (refused|reset|closed)|dns error|operation timed out/;

export function isNetworkFailure(lower: string): boolean {
  return NETWORK.test(lower);
}

function terminalStarting(a: string): boolean {
  return ['terminal_not_ready', 'terminal_starting', 'terminal not ready', 'connecting to broker', 'terminal is connecting'].some((w) => a.includes(w)) ||
    (a.includes('starting') && (a.includes('terminal') || a.includes('mt5')));
}

const has = (a: string, words: readonly string[]) => words.some((w) => a.includes(w));

const loginFailed = () => t('exchange.err_login_failed', 'Account login failed. Please verify your broker credentials in Settings -> Exchanges.');
const gateway = () => t('exchange.err_gateway', 'Unable to reach the exchange gateway right now. Please try again shortly.');
const sessionExpired = () => t('exchange.err_session_expired', 'Your sign-in has expired. Sign in again, then connect your account.');
const rateLimited = () => t('exchange.err_rate_limited', 'Too many connection attempts in a short time. Wait a minute, then try again.');
const alreadyLinked = () => t(
  'exchange.err_already_linked',
  'This broker or exchange account is already connected to another Orbeline account. Please disconnect it from that account first or contact support if you need assistance.',
);
const verification = () => t('exchange.err_verification', 'Could not reach the exchange to verify credentials. Try again in a moment.');

const ENV_CODES = new Set(['environment_mismatch_to_live', 'environment_mismatch_to_demo', 'ENVIRONMENT_MISMATCH', 'environment_mismatch']);

function byCode(code: string, detail: string): string | null {
  const detailOr = (fallback: () => string) => detail || fallback();
  switch (code) {
    case 'not signed in':
      return t('exchange.err_not_signed_in', 'Sign in first: exchange credentials are tied to your account.');
    case 'internal':
      return detailOr(gateway);
    case 'invalid_api_key':
      return t('exchange.err_api_key_short', 'API key looks too short. Double-check what you pasted.');
    case 'invalid_api_secret':
      return t('exchange.err_api_secret_short', 'API secret looks too short. Double-check what you pasted.');
    case 'invalid_dxtrade_username':
      return t('exchange.err_dxtrade_username', 'Enter your DXtrade username.');
    case 'invalid_dxtrade_password':
      return t('exchange.err_dxtrade_password', 'Enter your DXtrade password.');
    case 'invalid_dxtrade_server':
      return t(
        'exchange.err_dxtrade_server',
        'That server address does not look right. Use the address of your broker\'s DXtrade platform, for example trade.yourbroker.com.',
      );
    case 'unsupported_exchange':
    case 'exchange_not_supported':
    case 'exchange_not_yet_supported':
      return t('exchange.err_unsupported', 'That exchange isn\'t supported yet.');
    case 'no_valid_scopes':
      return t('exchange.err_no_scopes', 'Pick at least one scope (read or trade).');
    case 'credentials_invalid':
      return notJudged(detail) ?? keyRejected(detail) ?? loginFailed();
    case 'unauthenticated':
    case 'unauthorized':
    case 'invalid_token':
    case 'token_expired':
      return sessionExpired();
    case 'rate_limited':
      return rateLimited();
    case 'withdrawal_permission_detected':
      return t(
        'exchange.err_withdraw_permission',
        'This API key can withdraw or transfer funds, so we refuse it. Turn off withdrawals and transfers for this key at the exchange, then connect again.',
      );
    case 'paper_unavailable':
      return t('exchange.err_paper_unavailable', 'Paper (demo) is not available on this exchange.');
    case 'invalid_mt5_login':
      return t('exchange.err_mt_login_format', 'The MetaTrader login is your account number, digits only.');
    case 'invalid_mt5_password':
    case 'invalid_mt5_server':
      return t('exchange.mt5_enter_all_fields', 'Enter your MetaTrader login, password, and server.');
    case 'verification_failed':
      return notJudged(detail) ?? verification();
    case 'mt5_required':
    case 'mt5_bridge_required':
      return detailOr(() => t('exchange.err_mt5_required', 'This broker connects through the MetaTrader 5 Cloud gateway.'));
    case 'broker_mismatch':
    case 'BROKER_MISMATCH':
    case 'server_required':
    case 'unsupported_terminal':
      return detailOr(() => t('exchange.err_broker_mismatch', 'Please verify the selected broker card matches your trading account.'));
    case 'mt4_unavailable':
      return t('exchange.mt4_coming_soon', 'MetaTrader 4 is coming soon. For now, connect a MetaTrader 5 account.');
    case 'exchange_coming_soon':
      return t('exchange.err_coming_soon', 'This broker is coming soon. You can connect another broker for now.');
    case 'account_already_linked':
    case 'ACCOUNT_ALREADY_LINKED':
      return alreadyLinked();
    case 'duplicate_connection':
    case 'DUPLICATE_CONNECTION':
      return t('exchange.err_duplicate', 'You have already connected this exchange account. Please edit or re-verify your existing connection.');
    default:
      if (ENV_CODES.has(code)) {
        return `${code}: ${detailOr(() => t('exchange.err_env_mismatch', 'Mode mismatch: The credentials belong to a different environment than selected.'))}`;
      }
      return null;
  }
}

/** The sentence shown for a failure of the connections store; "" while a MetaTrader terminal starts. */
export function friendlyError(text: string): string {
  const raw = typeof text === 'string' ? text : String(text ?? '');
  const a = raw.toLowerCase();
  if (isNetworkFailure(a)) return t('exchange.err_server_unreachable', 'We could not reach Orbeline. Check your internet connection and try again.');
  if (terminalStarting(a)) return '';
  if (has(a, ['auth_failed', 'invalid_credentials', 'invalid mt5 broker credentials', 'account login failed'])) return loginFailed();
  if (a.includes('mt_live_unavailable')) {
    return t('exchange.err_mt_live_unavailable', 'Live MetaTrader accounts aren\'t available yet. You can connect a demo account now.');
  }
  if (a.includes('mt_gateway_unavailable')) {
    return t('exchange.err_mt_gateway_unavailable', 'MetaTrader connections aren\'t open for your account yet. Please try again soon.');
  }
  if (a.includes('broker_not_supported')) {
    return t(
      'exchange.err_mt_broker_not_supported',
      'This broker isn\'t supported yet. Supported: Exness, IC Markets, Pepperstone, Deriv, XM, FxPro, HFM, Axi and OANDA.',
    );
  }
  if (a.includes('mt_gateway_stuck')) {
    return t(
      'exchange.err_mt_gateway_stuck',
      'Our MetaTrader service could not keep this account online. The fault is ours, not your password or server, and our team has been told. Press Reconnect to try again.',
    );
  }
  if (a.includes('mt_login_stalled')) {
    return t(
      'exchange.mt_login_stalled',
      'Your broker has not finished the login. This usually means the server is not the right one. Check the server, then press Reconnect.',
    );
  }
  if (a.includes('mt_account_exists')) {
    return t(
      'exchange.err_mt_account_exists',
      'This MetaTrader account is already connected in Orbeline. Use the account you already have, or disconnect it first.',
    );
  }
  if (a.includes('broker_unreachable') || a.includes('mt_stopped')) {
    return t(
      'exchange.err_mt_server_unreachable',
      'We couldn\'t reach your broker\'s server. Check the server name exactly as your broker shows it, then try again.',
    );
  }
  if (a.includes('provision_failed')) {
    return t('exchange.err_mt_provision_failed', 'We couldn\'t start MetaTrader right now. Please try again in a minute.');
  }
  const at = raw.indexOf(': ');
  const code = at < 0 ? raw : raw.slice(0, at);
  const detail = at < 0 ? '' : raw.slice(at + 2);
  const known = byCode(code, detail);
  if (known !== null) return known;
  if (a.includes('account_already_linked')) return alreadyLinked();
  if (/http 401\b/.test(a)) return sessionExpired();
  if (/http 429\b/.test(a)) return rateLimited();
  if (/http 5\d\d\b/.test(a)) return gateway();
  return raw;
}

/** The verdict for a check failure that says nothing about the credentials; null when it does. */
export function notJudged(text: string | null | undefined): string | null {
  const a = (text ?? '').toLowerCase();
  if (a === '') return null;
  if (/clock|timestamp|recvwindow|recv_window/.test(a)) {
    return t('exchange.err_clock', 'The exchange\'s clock and ours disagreed for a moment. Your keys were not the problem. Please try again.');
  }
  if (
    /fetch failed|failed to fetch|timed? ?out|\beconn|enotfound|eai_again|socket hang up|network error|proxy error|aborted|service unavailable|bad gateway|gateway time|too many requests|mt_unavailable/.test(a) ||
    /\b(returned|http|status) (5\d\d|429)\b|\((5\d\d|429)\)/.test(a)
  ) {
    return verification();
  }
  return null;
}

const IP_WORDS = /unmatched ip|invalid ip|ip_forbidden|ip address is not|not in (the )?(ip )?white ?list|not included in your api key's ip|ip.{0,40}(white ?list|allow ?list|not allowed|forbidden|restrict|bound)/;
const IP_CODES = /"(code|retcode|ret_code)"\s*:\s*"?(700006|10010|50110|40018|400006)(?!\d)/;

/** Why a venue refused an API key; null for venues without API keys. */
export function keyRejected(text: string | null | undefined): string | null {
  const a = (text ?? '').toLowerCase();
  if (a === '' || /ctrader|tradelocker|dxtrade|metatrader|mt5|mt4/.test(a)) return null;
  if (IP_WORDS.test(a) || (IP_CODES.test(a) && /\bip\b/.test(a))) {
    return t(
      'exchange.err_ip_not_allowed',
      'The exchange refused our server\'s address. On this API key, allow both Orbeline IP addresses ({ips}) with no spaces, then try again.',
      { ips: ips() },
    );
  }
  if (a.includes('passphrase')) {
    return t('exchange.err_passphrase_wrong', 'The passphrase does not match this API key. Enter the passphrase you set when you created the key.');
  }
  if (/\b(has|have|is) expired\b|key expired|expired (api )?key/.test(a)) {
    return t('exchange.err_key_expired', 'This API key has expired. Create a new key at the exchange and connect with it.');
  }
  if (a.includes('signature')) {
    return t('exchange.err_secret_wrong', 'The API secret does not match this API key. Copy the secret again in full, or create a new key.');
  }
  if (/account id required|account not found|invalid account ?id/.test(a)) {
    return t('exchange.err_account_id', 'The account ID was not found. Check the account ID exactly as your broker shows it.');
  }
  if (/permission|access denied|not authori[sz]ed|insufficient (scope|privilege)/.test(a) && !/invalid api[- ]?key/.test(a)) {
    return t(
      'exchange.err_key_permission',
      'This API key is not allowed to do what we need. Turn on reading and trading for this key at the exchange, then try again.',
    );
  }
  return t(
    'exchange.err_key_rejected',
    'The exchange refused this API key. Check that the key and secret were copied in full with no extra spaces, that reading and trading are turned on, and that both Orbeline IP addresses ({ips}) are allowed.',
    { ips: ips() },
  );
}

const ENV_PREFIX = /^(environment_mismatch_to_live|environment_mismatch_to_demo|environment_mismatch|ENVIRONMENT_MISMATCH):\s*/;

/** The store's error without the environment-mismatch code in front. */
export function connectErrorText(text: string): string {
  return (text ?? '').replace(ENV_PREFIX, '');
}

export function mtReconnectReason(text: string | null | undefined, broker: string): string {
  const a = (text ?? '').toLowerCase();
  if (a.includes('mt_gateway_stuck')) {
    return t(
      'creds.reason_gateway_stuck',
      'Our MetaTrader service could not keep your {broker} account online. The fault is ours, not your password or server, and our team has been told. Press Reconnect to try again.',
      { broker },
    );
  }
  if (/master password|password change required|temporary password/.test(a)) {
    return t('creds.reason_new_password', '{broker} wants you to set a new password first. Change it with {broker}, then reconnect.', { broker });
  }
  if (/mt_stopped|broker_unreachable|server/.test(a) && !a.includes('invalid mt5 broker credentials')) {
    return t('creds.reason_server', '{broker} could not find this server name. Pick the server exactly as {broker} shows it.', { broker });
  }
  if (a.includes('broker_not_supported') || a.includes('mt4_unavailable')) {
    return friendlyError(a.includes('mt4_unavailable') ? 'mt4_unavailable' : 'broker_not_supported');
  }
  return t(
    'creds.reason_password',
    '{broker} did not accept your password. It may have been changed, or the account may be closed or archived at {broker}.',
    { broker },
  );
}

/** The text member "message" (else "error") of a JSON-like object inside the text, when there is one. */
function embeddedMessage(text: string): string | null {
  for (const member of ['message', 'error']) {
    const match = new RegExp(`"${member}"\\s*:\\s*"((?:[^"\\\\]|\\\\.)*)"`, 'i').exec(text);
    if (match && text.includes('{')) return match[1]!.replace(/\\(.)/g, '$1');
  }
  return null;
}

const MT_WORDS = ['mt_gateway_stuck', 'mt4_unavailable', 'broker_not_supported', 'mt_stopped', 'mt_login_stalled', 'broker_unreachable'];

function cleanForDisplay(value: string): string {
  return value
    .replace(/exchange_error:\s*/gi, '')
    .replace(/https?:\/\/\S*/g, '')
    .replace(/\b(GET|POST)\s+\S+/g, '')
    .replace(/(?<![\w-])[0-9a-fA-F-]{24,}(?![\w-])/g, '')
    .replace(/->\s*\d{3}:?/g, '')
    .replace(/[{}"\\]/g, '')
    .trim();
}

/** The sentence for an account whose credentials stopped working. */
export function credentialErrorText(text: string | null | undefined, paper?: boolean | null): string {
  const rejectedVerify = () => t('creds.rejected_verify', 'The broker rejected your credentials. Please verify your login details.');
  const raw = (text ?? '').trim();
  if (raw === '') return rejectedVerify();
  const value = embeddedMessage(raw) ?? raw;
  const a = value.toLowerCase();
  if (has(a, ['master password must be changed', 'password change required', 'change your temporary password', 'change master password'])) {
    return t(
      'creds.master_password_change',
      'Your broker requires an initial master password change for security reasons. Please update your trading password in your broker portal or MetaTrader app, then enter your new password here.',
    );
  }
  if (has(a, ['invalid account number', 'expired demo', 'invalid account'])) {
    if (paper === true) {
      return t('creds.invalid_account_demo', 'Invalid account number, password, or expired demo account. Please verify your demo broker login and server.');
    }
    if (paper === false) {
      return t('creds.invalid_account_live', 'Invalid account number, password, or server. Please verify your live broker login credentials and server.');
    }
    return t('creds.invalid_account', 'Invalid account number or credentials. Please verify your broker login and server.');
  }
  if (has(a, ['invalid_credentials', 'auth_failed', 'authorization failed'])) {
    return paper === false
      ? t('creds.rejected_live', 'Broker rejected credentials. Please check your live account number, password, and server.')
      : t('creds.rejected', 'Broker rejected credentials. Please check your account number, password, and server.');
  }
  if (has(a, ['incorrect password', 'invalid password', 'bad_password'])) {
    return t('creds.incorrect_password', 'Incorrect trading account password. Please re-enter your broker password.');
  }
  if (has(a, ['needs_reauth', 'session expired'])) {
    return t('creds.session_expired', 'Your broker session has expired. Please update your credentials to restore connection.');
  }
  if (has(a, ['rate_limited', 'too many requests'])) {
    return t('creds.rate_limited', 'Too many requests sent to the broker. Please wait a moment before trying again.');
  }
  const word = MT_WORDS.find((w) => a.includes(w));
  if (word) return friendlyError(word);
  const cleaned = cleanForDisplay(value);
  return cleaned === '' ? rejectedVerify() : cleaned;
}
