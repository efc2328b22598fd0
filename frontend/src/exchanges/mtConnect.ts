// One MetaTrader connection attempt: save the account, start its hosted terminal, wait for the
// broker login. The password lives only in the arguments of this call and the form's own state.
import { clearAccountCache, Mt5ConnectError, MT5_READY_TIMEOUT_MS, provisionCloudMt5, waitForMt5Ready } from '../core/bridge';
import { translate } from '../core/i18n/store';
import { useTradingState } from '../core/tradingState';
import { hasOwnExchangeRisk, useRiskSettings, type ExchangeRisk } from '../agent/riskSettings';
import { connectErrorText, friendlyError, useExchanges, type ConnectRequest, type ExchangeConnection } from './connections';
import type { MtPhase, Verdict } from './metaTrader';

export interface MtConnectInput {
  venue: string;
  login: string;
  password: string;
  server: string;
  paper: boolean;
  platform: 'mt5' | 'mt4';
  accountName: string;
  limits: ExchangeRisk;
}

export type MtConnectOutcome =
  | { kind: 'ready' }
  /** The backend says the credentials belong to the other environment; the user confirms. */
  | { kind: 'mismatch'; verdict: Exclude<Verdict, null> }
  | { kind: 'failed'; error: string; reconnect: boolean }
  /** The dialog was closed: the attempt stopped and changed nothing more. */
  | { kind: 'cancelled' };

export interface MtConnectHooks {
  phase(phase: MtPhase): void;
  /** Aborted when the dialog closes. */
  signal?: AbortSignal;
}

/** "Your broker did not accept this login…", with the broker's own words when there are any. */
export function refusedText(reason?: string | null): string {
  const base = translate(
    'exchange.mt_refused',
    'Your broker did not accept this login. Check the server name and the password (your details are still filled in), then try again.',
  );
  const why = (reason ?? '').trim();
  return why ? `${base} ${translate('exchange.mt_refused_reason', 'Your broker said: {reason}', { reason: why })}` : base;
}

function stalledText(): string {
  return translate(
    'exchange.mt_login_stalled',
    'Your broker has not finished the login. This usually means the server is not the right one. Check the server, then press Reconnect.',
  );
}

/**
 * Whether a failed connect only found the account already saved. The store's error has been through
 * `friendlyError`, which turns the backend's DUPLICATE_CONNECTION code into a sentence without the
 * code, so that sentence counts as well as the raw markers.
 */
export function isDuplicateConnectionError(error: string | null | undefined): boolean {
  const text = error ?? '';
  if (text === '') return false;
  return text.includes('DUPLICATE_CONNECTION') || text.toLowerCase().includes('duplicate') ||
    text === friendlyError('DUPLICATE_CONNECTION: ');
}

const RECONNECT_CODES = new Set(['broker_unreachable', 'mt_login_stalled', 'mt_gateway_stuck']);

function findAccountId(list: readonly ExchangeConnection[], input: MtConnectInput): string | null {
  const login = input.login.trim();
  const found = list.find((c) =>
    (c.exchange ?? '').toLowerCase() === input.venue.toLowerCase() &&
    Boolean(c.testnet) === input.paper &&
    (c.login === login || (c.exchangeKey ?? '').includes(login) || c.accountName === input.accountName));
  return found?.accountId || null;
}

export async function connectMetaTrader(input: MtConnectInput, hooks: MtConnectHooks): Promise<MtConnectOutcome> {
  const login = input.login.trim();
  const password = input.password.trim();
  const server = input.server.trim();
  const mode = input.paper ? 'demo' : 'live';
  const store = useExchanges.getState();
  hooks.phase('saving');
  const request: ConnectRequest = {
    exchange: input.venue,
    connection_type: input.platform === 'mt4' ? 'mt4_cloud' : 'mt5_cloud',
    api_key: login,
    api_secret: password,
    passphrase: server,
    testnet: input.paper,
    scopes: ['read', 'trade'],
    accountName: input.accountName,
    mt5_login: login,
    mt5_password: password,
    mt5_server: server,
  };
  const result = await store.connect(request);
  const cancelled = () => hooks.signal?.aborted === true;
  if (cancelled()) return { kind: 'cancelled' };
  let created = false;
  if (result === false) {
    const error = useExchanges.getState().error ?? '';
    if (error.includes('environment_mismatch_to_live')) return { kind: 'mismatch', verdict: 'live' };
    if (error.includes('environment_mismatch_to_demo')) return { kind: 'mismatch', verdict: 'paper' };
    if (!isDuplicateConnectionError(error)) {
      const shown = connectErrorTextOf(error);
      return { kind: 'failed', error: shown, reconnect: false };
    }
  } else {
    created = true;
  }
  const accountId = (result !== false ? result.accountId : undefined) || findAccountId(useExchanges.getState().connected, input);
  // A refused login must not leave a broken account behind; an existing one stays.
  const cleanUp = async () => {
    if (!created) return;
    try {
      await useExchanges.getState().disconnect(input.venue, input.paper, accountId ?? undefined);
    } catch {
      // the account stays; the user can remove it in the list
    }
  };

  // The wizard's limits are defaults for a new account: an existing one keeps the limits its user set.
  if (created || (await lacksLimits(input.venue, mode, accountId))) {
    await useRiskSettings.getState().setExchangeRisk(input.venue, mode, input.limits, accountId);
  }
  await clearAccountCache(input.venue, input.paper, accountId);
  if (cancelled()) return { kind: 'cancelled' };
  hooks.phase('starting');

  const provisioned = await provisionCloudMt5(input.venue, login, password, server, mode, accountId, input.platform);
  if (cancelled()) return { kind: 'cancelled' };
  if (!provisioned.ok) {
    const error = typeof provisioned.error === 'string' ? provisioned.error : '';
    if (error.split(':')[0] === 'auth_failed') {
      await cleanUp();
      return { kind: 'failed', error: refusedText(null), reconnect: false };
    }
    const text = friendlyError(error || 'provision_failed') ||
      translate('exchange.err_mt_provision_failed', "We couldn't start MetaTrader right now. Please try again in a minute.");
    return { kind: 'failed', error: text, reconnect: false };
  }

  hooks.phase('login');
  let ready: boolean;
  try {
    ready = await waitForMt5Ready(input.venue, mode, MT5_READY_TIMEOUT_MS, accountId, (status) => {
      hooks.phase(status === 'broker_unreachable' ? 'unreachable' : 'login');
    }, hooks.signal);
  } catch (err) {
    if (cancelled()) return { kind: 'cancelled' };
    if (err instanceof Mt5ConnectError) {
      if (err.code === 'auth_failed') {
        await cleanUp();
        return { kind: 'failed', error: refusedText(err.reason), reconnect: false };
      }
      return { kind: 'failed', error: friendlyError(err.code), reconnect: RECONNECT_CODES.has(err.code) };
    }
    throw err;
  }
  if (cancelled()) return { kind: 'cancelled' };
  if (!ready) return { kind: 'failed', error: stalledText(), reconnect: true };

  useTradingState.getState().setActiveExchange(input.venue, accountId || login, input.paper);
  return { kind: 'ready' };
}

/** True only when the backend's settings could be read and hold no limits of this account. */
async function lacksLimits(venue: string, mode: string, accountId: string | null): Promise<boolean> {
  const risk = useRiskSettings.getState();
  if (!(await risk.load())) return false;
  return !hasOwnExchangeRisk(useRiskSettings.getState().settings, venue, mode, accountId);
}

function connectErrorTextOf(error: string): string {
  return connectErrorText(error) ||
    translate('exchange.save_connection_failed', "Couldn't save the connection. Please try again.");
}
