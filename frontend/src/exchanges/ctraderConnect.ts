// cTrader accounts: sign-in with cTrader through the backend, the accounts under a token, and
// connecting several of them at once. Tokens live only in the calling form's state.
import { apiPost, isObject } from '../core/bridge/http';
import { openUrl } from '../core/bridge';
import { translate } from '../core/i18n/store';
import { useTradingState } from '../core/tradingState';
import { detectBroker } from '../core/venues/catalog';
import { useRiskSettings, type ExchangeRisk } from '../agent/riskSettings';
import { connectErrorText, useExchanges } from './connections';
import { NO_SECRET } from './shared';

export { NO_SECRET };

export const CTRADER_POLL_MS = 2_000;
export const CTRADER_SIGNIN_MAX_MS = 300_000;

export interface DiscoveredAccount {
  accountId: string;
  brokerTitle: string;
  live: boolean;
  currency: string;
  accountNumber: string;
  selected: boolean;
}

function text(value: unknown): string {
  return typeof value === 'string' ? value : '';
}

function errorMessage(err: unknown): string {
  if (err instanceof Error) return err.message;
  return typeof err === 'string' ? err : '';
}

const sleep = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

export type SignInOutcome =
  | { kind: 'token'; token: string; refreshToken: string | null }
  | { kind: 'failed'; error: string };

/**
 * Starts the backend's cTrader sign-in, opens its page in the system browser and waits for the
 * user's approval. `cancelled` ends the wait quietly when the form goes away.
 */
export async function signInWithCTrader(paper: boolean, cancelled: () => boolean = () => false): Promise<SignInOutcome> {
  const timeoutText = () => translate('exchange.ctrader_signin_timeout', 'The cTrader sign-in took too long. Please try again.');
  try {
    const start = await apiPost<unknown>('/exchanges/ctrader/oauth/start', { mode: paper ? 'demo' : 'live' });
    const url = isObject(start) ? text(start.url) : '';
    const state = isObject(start) ? text(start.state) : '';
    if (!isObject(start) || !start.ok || !url || !state) {
      const detail = isObject(start) ? text(start.detail) : '';
      return {
        kind: 'failed',
        error: detail || translate('exchange.ctrader_signin_unavailable', 'Sign in with cTrader is not available right now. You can still paste a token below.'),
      };
    }
    openUrl(url);
    const deadline = Date.now() + CTRADER_SIGNIN_MAX_MS;
    while (Date.now() < deadline) {
      await sleep(CTRADER_POLL_MS);
      if (cancelled()) return { kind: 'failed', error: '' };
      const status = await apiPost<unknown>('/exchanges/ctrader/oauth/status', { state });
      if (!isObject(status)) continue;
      if (status.status === 'done' && text(status.token)) {
        return { kind: 'token', token: text(status.token), refreshToken: text(status.refresh_token) || null };
      }
      if (status.status === 'error') {
        return {
          kind: 'failed',
          error: status.error === 'expired'
            ? timeoutText()
            : translate('exchange.ctrader_signin_denied', 'cTrader did not approve the sign-in. Please try again, or paste a token below.'),
        };
      }
    }
    return { kind: 'failed', error: timeoutText() };
  } catch (err) {
    return { kind: 'failed', error: errorMessage(err) || translate('exchange.ctrader_unreachable', 'Could not reach cTrader. Please try again.') };
  }
}

export type DiscoverOutcome = { kind: 'accounts'; accounts: DiscoveredAccount[] } | { kind: 'failed'; error: string };

/** The cTrader accounts under a token; for a broker only those of that broker. */
export async function discoverCTraderAccounts(token: string, venue: string, venueLabel: string): Promise<DiscoverOutcome> {
  const trimmed = token.trim();
  if (!trimmed) {
    return { kind: 'failed', error: translate('exchange.ctrader_paste_token_first', 'Please paste your cTrader Access Token first to detect accounts.') };
  }
  try {
    const answer = await apiPost<unknown>('/exchanges/ctrader/discover', { token: trimmed });
    if (isObject(answer) && answer.ok && Array.isArray(answer.accounts)) {
      const accounts = answer.accounts.filter(isObject).map((a): DiscoveredAccount => {
        const accountId = String(a.accountId ?? '');
        return {
          accountId,
          brokerTitle: text(a.brokerTitle) || translate('exchange.ctrader_broker', 'cTrader Broker'),
          live: a.live === true,
          currency: text(a.currency) || 'USD',
          accountNumber: a.accountNumber !== undefined && a.accountNumber !== null && a.accountNumber !== '' ? String(a.accountNumber) : accountId,
          selected: true,
        };
      });
      const kept = venue === 'ctrader' ? accounts : accounts.filter((a) => detectBroker(a.brokerTitle, 'ctrader').brokerKey === venue);
      if (kept.length === 0) {
        return {
          kind: 'failed',
          error: venue === 'ctrader'
            ? translate('exchange.ctrader_no_accounts', 'No trading accounts found for this cTrader access token. Make sure you have at least one account created on cTrader.')
            : translate('exchange.ctrader_no_accounts_for_venue', 'No {exchange} trading accounts were found under this cTrader access token. Make sure your account belongs to {exchange}.', { exchange: venueLabel }),
        };
      }
      return { kind: 'accounts', accounts: kept };
    }
    const why = isObject(answer) ? text(answer.detail) || text(answer.error) : '';
    return { kind: 'failed', error: why || translate('exchange.ctrader_query_failed', 'Failed to query cTrader accounts. Check your access token.') };
  } catch (err) {
    return { kind: 'failed', error: errorMessage(err) || translate('exchange.spotware_unreachable', 'Failed to contact Spotware. Check your connection.') };
  }
}

export interface BatchInput {
  venue: string;
  token: string;
  refreshToken: string | null;
  accounts: readonly DiscoveredAccount[];
  limits: ExchangeRisk;
}

export type BatchOutcome = { kind: 'done' } | { kind: 'failed'; error: string };

function accountLabel(a: DiscoveredAccount): string {
  return `${a.brokerTitle} #${a.accountId}`;
}

/** Connects the selected accounts one after another; the last one that connects becomes active. */
export async function connectCTraderBatch(input: BatchInput, progress: (text: string) => void): Promise<BatchOutcome> {
  const chosen = input.accounts.filter((a) => a.selected);
  if (chosen.length === 0) {
    return { kind: 'failed', error: translate('exchange.select_at_least_one_account', 'Please select at least one account to connect.') };
  }
  const failures: string[] = [];
  let connected = 0;
  for (const [i, account] of chosen.entries()) {
    progress(translate('exchange.batch_progress', 'Connecting {n} of {total}: {account}...', { n: i + 1, total: chosen.length, account: accountLabel(account) }));
    const paper = !account.live;
    const mode = account.live ? 'Live' : 'Paper (demo)';
    try {
      const result = await useExchanges.getState().connect({
        exchange: input.venue,
        connection_type: 'ctrader',
        api_key: input.token.trim(),
        api_secret: input.refreshToken || NO_SECRET,
        passphrase: account.accountId,
        testnet: paper,
        scopes: ['read', 'trade'],
        accountName: `${account.brokerTitle} ${mode} (${account.accountId})`,
      });
      if (result === false) {
        const why = connectErrorText(useExchanges.getState().error ?? '') || translate('exchange.connection_failed', 'Connection failed');
        failures.push(`${accountLabel(account)}: ${why}`);
        continue;
      }
      const exchange = result.exchange || input.venue;
      const accountId = result.accountId || account.accountId;
      await useRiskSettings.getState().setExchangeRisk(exchange, account.live ? 'live' : 'demo', input.limits, accountId);
      useTradingState.getState().setActiveExchange(exchange, accountId, paper);
      connected += 1;
    } catch (err) {
      failures.push(`${accountLabel(account)}: ${errorMessage(err) || translate('exchange.error', 'Error')}`);
    }
  }
  if (failures.length === 0) return { kind: 'done' };
  const errors = failures.join('; ');
  if (connected > 0) {
    return {
      kind: 'failed',
      error: translate('exchange.batch_partial', 'Connected {connected} account(s), but {failed} failed: {errors}', { connected, failed: failures.length, errors }),
    };
  }
  return { kind: 'failed', error: translate('exchange.batch_failed', 'Failed to connect selected accounts: {errors}', { errors }) };
}
