// The failure texts of connecting an account: every rule of the store's friendly text, the
// credential verdicts and the texts for accounts that need new credentials.
import { describe, expect, it } from 'vitest';
import { BUILTIN_STATIC_IPS } from '../src/core/endpoints';
import {
  connectErrorText, credentialErrorText, friendlyError, isNetworkFailure, keyRejected, mtReconnectReason, notJudged,
} from '../src/exchanges/errorTexts';

const IPS = BUILTIN_STATIC_IPS.join(',');
const UNREACHABLE = 'We could not reach Orbeline. Check your internet connection and try again.';
const LOGIN_FAILED = 'Account login failed. Please verify your broker credentials in Settings -> Exchanges.';
const GATEWAY = 'Unable to reach the exchange gateway right now. Please try again shortly.';
const SESSION = 'Your sign-in has expired. Sign in again, then connect your account.';
const RATE = 'Too many connection attempts in a short time. Wait a minute, then try again.';
const CLOCK = 'The exchange\'s clock and ours disagreed for a moment. Your keys were not the problem. Please try again.';
const VERIFY = 'Could not reach the exchange to verify credentials. Try again in a moment.';
const KEY_REJECTED = `The exchange refused this API key. Check that the key and secret were copied in full with no extra spaces, that reading and trading are turned on, and that both Orbeline IP addresses (${IPS}) are allowed.`;
const IP_REFUSED = `The exchange refused our server's address. On this API key, allow both Orbeline IP addresses (${IPS}) with no spaces, then try again.`;
const MISMATCH = 'Mode mismatch: The credentials belong to a different environment than selected.';
const LINKED = 'This broker or exchange account is already connected to another Orbeline account. Please disconnect it from that account first or contact support if you need assistance.';

describe('friendlyError', () => {
  it.each([
    ['Failed to fetch', UNREACHABLE],
    ['error sending request for url (https://api.example/exchanges)', UNREACHABLE],
    ['POST /exchanges/connect: connection refused', UNREACHABLE],
    ['terminal_starting', ''],
    ['The MT5 terminal is starting, please wait', ''],
    ['connecting to broker', ''],
    ['auth_failed: bad password', LOGIN_FAILED],
    ['Invalid MT5 broker credentials', LOGIN_FAILED],
    ['mt_live_unavailable', 'Live MetaTrader accounts aren\'t available yet. You can connect a demo account now.'],
    ['mt_gateway_unavailable', 'MetaTrader connections aren\'t open for your account yet. Please try again soon.'],
    ['broker_not_supported: ftmo', 'This broker isn\'t supported yet. Supported: Exness, IC Markets, Pepperstone, Deriv, XM, FxPro, HFM, Axi and OANDA.'],
    ['mt_gateway_stuck', 'Our MetaTrader service could not keep this account online. The fault is ours, not your password or server, and our team has been told. Press Reconnect to try again.'],
    ['mt_login_stalled', 'Your broker has not finished the login. This usually means the server is not the right one. Check the server, then press Reconnect.'],
    ['mt_account_exists', 'This MetaTrader account is already connected in Orbeline. Use the account you already have, or disconnect it first.'],
    ['broker_unreachable', 'We couldn\'t reach your broker\'s server. Check the server name exactly as your broker shows it, then try again.'],
    ['mt_stopped', 'We couldn\'t reach your broker\'s server. Check the server name exactly as your broker shows it, then try again.'],
    ['provision_failed', 'We couldn\'t start MetaTrader right now. Please try again in a minute.'],
    ['not signed in', 'Sign in first: exchange credentials are tied to your account.'],
    ['internal: the venue is in maintenance', 'the venue is in maintenance'],
    ['internal', GATEWAY],
    ['invalid_api_key: 12 characters', 'API key looks too short. Double-check what you pasted.'],
    ['invalid_api_secret', 'API secret looks too short. Double-check what you pasted.'],
    ['invalid_dxtrade_username', 'Enter your DXtrade username.'],
    ['invalid_dxtrade_password', 'Enter your DXtrade password.'],
    ['exchange_not_yet_supported: foo', 'That exchange isn\'t supported yet.'],
    ['no_valid_scopes', 'Pick at least one scope (read or trade).'],
    ['credentials_invalid: timestamp outside recvWindow', CLOCK],
    ['credentials_invalid: {"code":-2015,"msg":"Invalid API-key, IP, or permissions for action."}', KEY_REJECTED],
    ['credentials_invalid: {"retCode":10010,"retMsg":"Unmatched IP, please check your API key\'s bound IP addresses."}', IP_REFUSED],
    ['credentials_invalid: MetaTrader login refused', LOGIN_FAILED],
    ['credentials_invalid', LOGIN_FAILED],
    ['token_expired', SESSION],
    ['rate_limited', RATE],
    ['withdrawal_permission_detected: key can withdraw', 'This API key can withdraw or transfer funds, so we refuse it. Turn off withdrawals and transfers for this key at the exchange, then connect again.'],
    ['paper_unavailable', 'Paper (demo) is not available on this exchange.'],
    ['invalid_mt5_login', 'The MetaTrader login is your account number, digits only.'],
    ['invalid_mt5_server', 'Enter your MetaTrader login, password, and server.'],
    ['verification_failed: upstream returned 502', VERIFY],
    ['verification_failed: odd', VERIFY],
    ['mt5_bridge_required: use the cloud gateway', 'use the cloud gateway'],
    ['mt5_required', 'This broker connects through the MetaTrader 5 Cloud gateway.'],
    ['BROKER_MISMATCH', 'Please verify the selected broker card matches your trading account.'],
    ['mt4_unavailable', 'MetaTrader 4 is coming soon. For now, connect a MetaTrader 5 account.'],
    ['exchange_coming_soon', 'This broker is coming soon. You can connect another broker for now.'],
    ['ACCOUNT_ALREADY_LINKED', LINKED],
    ['DUPLICATE_CONNECTION: this account is already connected', 'You have already connected this exchange account. Please edit or re-verify your existing connection.'],
    ['environment_mismatch_to_live: These keys belong to a live account.', 'environment_mismatch_to_live: These keys belong to a live account.'],
    ['ENVIRONMENT_MISMATCH', `ENVIRONMENT_MISMATCH: ${MISMATCH}`],
    ['error: account_already_linked somewhere', LINKED],
    ['GET /exchanges → HTTP 401', SESSION],
    ['POST /exchanges/connect → HTTP 429', RATE],
    ['POST /exchanges/connect → HTTP 503', GATEWAY],
    ['HTTP 4010 is not a status', 'HTTP 4010 is not a status'],
    ['Something Odd Happened', 'Something Odd Happened'],
  ])('%s', (raw, expected) => {
    expect(friendlyError(raw)).toBe(expected);
  });

  it('reads the network failures and nothing else as such', () => {
    expect(['networkerror when attempting to fetch', 'dns error', 'operation timed out', 'load failed'].every(isNetworkFailure)).toBe(true);
    expect(isNetworkFailure('invalid api key')).toBe(false);
  });
});

describe('credential verdicts', () => {
  it.each([
    ['', null, null],
    ['Timestamp for this request is outside of the recvWindow', CLOCK, KEY_REJECTED],
    ['socket hang up', VERIFY, KEY_REJECTED],
    ['venue returned 503', VERIFY, KEY_REJECTED],
    ['(429) slow down', VERIFY, KEY_REJECTED],
    ['invalid signature', null, 'The API secret does not match this API key. Copy the secret again in full, or create a new key.'],
    ['Passphrase incorrect', null, 'The passphrase does not match this API key. Enter the passphrase you set when you created the key.'],
    ['API key has expired', null, 'This API key has expired. Create a new key at the exchange and connect with it.'],
    ['Invalid account id', null, 'The account ID was not found. Check the account ID exactly as your broker shows it.'],
    ['Permission denied for this endpoint', null, 'This API key is not allowed to do what we need. Turn on reading and trading for this key at the exchange, then try again.'],
    ['Invalid API-key, IP, or permissions for action', null, KEY_REJECTED],
    ['{"code":"50110","msg":"Your IP is not in the allow list"}', null, IP_REFUSED],
    ['{"code":"50110","msg":"request refused"}', null, KEY_REJECTED],
    ['ctrader token refused', null, null],
  ])('%s', (text, judged, rejected) => {
    expect(notJudged(text)).toBe(judged);
    expect(keyRejected(text)).toBe(rejected);
  });
});

describe('connectErrorText', () => {
  it.each([
    ['environment_mismatch_to_demo:   These keys are demo keys.', 'These keys are demo keys.'],
    [`ENVIRONMENT_MISMATCH: ${MISMATCH}`, MISMATCH],
    ['environment_mismatch: x', 'x'],
    ['other: text', 'other: text'],
  ])('%s', (text, shown) => {
    expect(connectErrorText(text)).toBe(shown);
  });
});

describe('mtReconnectReason', () => {
  it.each([
    ['mt_gateway_stuck', 'Our MetaTrader service could not keep your Exness account online. The fault is ours, not your password or server, and our team has been told. Press Reconnect to try again.'],
    ['Password change required', 'Exness wants you to set a new password first. Change it with Exness, then reconnect.'],
    ['broker_unreachable', 'Exness could not find this server name. Pick the server exactly as Exness shows it.'],
    ['Invalid MT5 broker credentials for server X', 'Exness did not accept your password. It may have been changed, or the account may be closed or archived at Exness.'],
    ['mt4_unavailable', 'MetaTrader 4 is coming soon. For now, connect a MetaTrader 5 account.'],
    [null, 'Exness did not accept your password. It may have been changed, or the account may be closed or archived at Exness.'],
  ])('%s', (text, expected) => {
    expect(mtReconnectReason(text, 'Exness')).toBe(expected);
  });
});

describe('credentialErrorText', () => {
  it.each([
    ['', undefined, 'The broker rejected your credentials. Please verify your login details.'],
    ['Master password must be changed', false, 'Your broker requires an initial master password change for security reasons. Please update your trading password in your broker portal or MetaTrader app, then enter your new password here.'],
    ['invalid account', true, 'Invalid account number, password, or expired demo account. Please verify your demo broker login and server.'],
    ['invalid account', false, 'Invalid account number, password, or server. Please verify your live broker login credentials and server.'],
    ['invalid account', undefined, 'Invalid account number or credentials. Please verify your broker login and server.'],
    ['auth_failed', false, 'Broker rejected credentials. Please check your live account number, password, and server.'],
    ['auth_failed', true, 'Broker rejected credentials. Please check your account number, password, and server.'],
    ['{"error": "Incorrect password"}', undefined, 'Incorrect trading account password. Please re-enter your broker password.'],
    ['exchange_error: {"message": "Session expired", "error": "x"}', undefined, 'Your broker session has expired. Please update your credentials to restore connection.'],
    ['Too many requests', undefined, 'Too many requests sent to the broker. Please wait a moment before trying again.'],
    ['status mt_stopped then broker_unreachable', undefined, 'We couldn\'t reach your broker\'s server. Check the server name exactly as your broker shows it, then try again.'],
    ['exchange_error: GET /v1/account -> 403: "request 0123456789abcdef0123456789abcdef refused" see https://venue.example/help', undefined, 'request  refused see'],
    ['{"}', undefined, 'The broker rejected your credentials. Please verify your login details.'],
  ])('%s (paper %s)', (text, paper, expected) => {
    expect(credentialErrorText(text, paper)).toBe(expected);
  });
});
