// Takes new credentials for an account whose stored ones stopped working: reconnects the same
// account, or, when another login or server is typed, connects a new one and makes it active.
// The password and secret live only in this form's state and are cleared whenever it closes.
import { useId, useState } from 'react';
import { clearAccountCache, provisionCloudMt5, waitForMt5Ready, Mt5ConnectError } from '../core/bridge';
import { useI18n } from '../core/i18n/store';
import { useTradingState } from '../core/tradingState';
import { brokerIdentity, detectBroker, isMetaTraderAccount, venueDisplayName } from '../core/venues';
import { Modal } from '../core/window/Modal';
import { useExchanges, type ConnectRequest, type ExchangeConnection } from './connections';
import { useCredentialReentry, type AuthFailure } from './credentialReentry';
import { credentialErrorText, friendlyError } from './errorTexts';
import { knownLogin } from './ReconnectPrompt';
import { NO_SECRET } from './shared';
import { fieldSlug, venueConnectMeta } from './venueConnectMeta';

export { NO_SECRET };

type T = ReturnType<typeof useI18n.getState>['t'];

/** The account the form updates: the target's, else the active one. */
export function findUpdateRecord(
  connected: readonly ExchangeConnection[], target: AuthFailure | null, activeExchange: string, activeAccountId: string,
): ExchangeConnection | null {
  const match = (exchange: string, accountId: string | null | undefined) => connected.find((c) =>
    (c.exchange ?? '').toLowerCase() === exchange.toLowerCase() && (!accountId || c.accountId === accountId || c.exchangeKey === accountId));
  if (target) {
    const found = match(target.exchange, target.accountId);
    if (found) return found;
  }
  if (activeExchange) return match(activeExchange, activeAccountId) ?? null;
  return null;
}

/** Paper or live of a new account, read from its server name; null when the name does not say. */
export function environmentOfServer(server: string): boolean | null {
  const a = server.toLowerCase();
  if (a.includes('real') || a.includes('live')) return false;
  if (['demo', 'practice', 'contest', 'trial', 'test'].some((w) => a.includes(w))) return true;
  return null;
}

export interface UpdateContext {
  venue: string;
  paper: boolean;
  metaTrader: boolean;
  name: string;
  record: ExchangeConnection | null;
  knownLogin: string;
  knownServer: string;
}

export function updateContext(
  target: AuthFailure | null, record: ExchangeConnection | null, activeExchange: string, paperMode: boolean,
): UpdateContext {
  const venue = target?.exchange || record?.exchange || activeExchange || '';
  const paper = target?.testnet ?? (record ? Boolean(record.testnet) : paperMode);
  const metaTrader = target?.isMt5 ?? isMetaTraderAccount(venue, record);
  const name = target?.accountName || record?.accountName || brokerIdentity(record, venue).displayName || venueDisplayName(venue);
  const login = (target?.login || record?.login || knownLogin(null, record?.accountId ?? target?.accountId) || '').trim();
  const server = (target?.server || record?.server || '').trim();
  return { venue, paper, metaTrader, name, record, knownLogin: login, knownServer: server };
}

/** Whether the typed login or server names another account than the known one. */
export function isNewAccount(ctx: UpdateContext, login: string, server: string): boolean {
  const l = login.trim();
  const s = server.trim();
  return (l !== '' && l !== ctx.knownLogin) || (s !== '' && s.toLowerCase() !== ctx.knownServer.toLowerCase());
}

function connectionTypeOf(ctx: UpdateContext): string {
  const recordType = (ctx.record?.connection_type ?? '').toLowerCase();
  return ctx.metaTrader
    ? (recordType === 'mt4_cloud' || recordType === 'mt4_bridge' || ctx.venue === 'mt4' ? 'mt4_cloud' : 'mt5_cloud')
    : (['ctrader', 'tradelocker', 'dxtrade'].includes(recordType) ? recordType : 'rest');
}

/** An account signed in with an API key (not MetaTrader, not cTrader's token). */
function isKeyAccount(ctx: UpdateContext): boolean {
  return !ctx.metaTrader && connectionTypeOf(ctx) !== 'ctrader';
}

/** The wizard's third field (a passphrase, or an account id or server) for key accounts of venues that ask for one. */
export function passphraseField(ctx: UpdateContext): { label: string; secret: boolean } | null {
  if (!isKeyAccount(ctx)) return null;
  const meta = Object.hasOwn(venueConnectMeta, ctx.venue.toLowerCase()) ? venueConnectMeta[ctx.venue.toLowerCase()] : undefined;
  if (!meta?.passphrase) return null;
  return { label: meta.passphraseLabel ?? 'Passphrase', secret: meta.passphraseSecret !== false };
}

/** What the login field starts with: never an account id in the API key field. */
export function initialFirstField(ctx: UpdateContext): string {
  return isKeyAccount(ctx) ? '' : ctx.knownLogin;
}

/** The connect payload of the form; values are trimmed as the connect wizard sends them. */
export function updateRequest(
  ctx: UpdateContext, target: AuthFailure | null, first: string, second: string, server: string, third = '',
): ConnectRequest {
  const newAccount = ctx.metaTrader && isNewAccount(ctx, first, server);
  const detected = detectBroker(server.trim(), ctx.venue);
  const envFromServer = environmentOfServer(server.trim());
  const paper = newAccount ? (envFromServer ?? ctx.paper) : ctx.paper;
  const exchange = newAccount ? (detected.brokerKey || ctx.venue) : ctx.venue;
  const connectionType = connectionTypeOf(ctx);
  const request: ConnectRequest = {
    exchange,
    connection_type: connectionType,
    testnet: paper,
    scopes: ['read', 'trade'],
  };
  const accountId = newAccount ? undefined : (ctx.record?.accountId || target?.accountId || undefined);
  if (accountId) request.accountId = accountId;
  const accountName = newAccount ? `${detected.displayName} ${first.trim()}` : (ctx.record?.accountName || target?.accountName || undefined);
  if (accountName) request.accountName = accountName;
  if (ctx.metaTrader) {
    request.mt5_login = first.trim();
    request.mt5_password = second.trim();
    request.mt5_server = server.trim();
    request.api_key = first.trim();
    request.api_secret = second.trim();
  } else if (connectionType === 'ctrader') {
    request.api_key = second.trim();
    request.api_secret = NO_SECRET;
  } else {
    request.api_key = first.trim();
    request.api_secret = second.trim();
  }
  const passphrase = passphraseField(ctx)
    ? third.trim()
    : ctx.metaTrader ? server.trim() : connectionType === 'ctrader' ? first.trim() : '';
  if (passphrase) request.passphrase = passphrase;
  return request;
}

function elapsedText(ms: number): string {
  const total = Math.max(0, Math.floor(ms / 1000));
  return `${Math.floor(total / 60)}:${String(total % 60).padStart(2, '0')}`;
}

function refusedText(t: T, reason?: string | null): string {
  const base = t('exchange.mt_refused', 'Your broker did not accept this login. Check the server name and the password (your details are still filled in), then try again.');
  return reason && reason.trim() !== '' ? `${base} ${t('exchange.mt_refused_reason', 'Your broker said: {reason}', { reason: reason.trim() })}` : base;
}

const INPUT = 'w-full rounded-md border border-line bg-bg-1 px-3 py-2 text-sm text-fg-1 placeholder:text-fg-3 focus:border-accent focus:outline-none';

export function UpdateCredentialsModal() {
  const t = useI18n((s) => s.t);
  const open = useCredentialReentry((s) => s.updateModalOpen);
  const target = useCredentialReentry((s) => s.targetUpdateAccount);
  const close = useCredentialReentry((s) => s.closeUpdateModal);
  const connected = useExchanges((s) => s.connected);
  const activeExchange = useTradingState((s) => s.activeExchange);
  const activeAccountId = useTradingState((s) => s.activeExchangeAccountId);
  const paperMode = useTradingState((s) => s.paperMode);

  const record = findUpdateRecord(connected, target, activeExchange, activeAccountId);
  const ctx = updateContext(target, record, activeExchange, paperMode);

  const [first, setFirst] = useState('');
  const [second, setSecond] = useState('');
  const [server, setServer] = useState('');
  const [third, setThird] = useState('');
  const [showSecret, setShowSecret] = useState(false);
  const thirdId = useId();
  const thirdField = passphraseField(ctx);
  const thirdLabel = thirdField ? t(`exchange.${fieldSlug(thirdField.label)}`, thirdField.label) : '';
  const secretId = useId();
  const [saving, setSaving] = useState(false);
  const [progress, setProgress] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);

  // Filled as the form opens (in the same render, so it never shows empty first); the secret is
  // emptied both on opening and on closing.
  const [wasOpen, setWasOpen] = useState(false);
  if (open !== wasOpen) {
    setWasOpen(open);
    setFirst(open ? initialFirstField(ctx) : '');
    setServer(open ? ctx.knownServer : '');
    setSecond('');
    setThird('');
    setShowSecret(false);
    setError(null);
    setProgress(null);
    setSaving(false);
  }

  const newAccount = ctx.metaTrader && isNewAccount(ctx, first, server);
  const detected = detectBroker(server.trim(), ctx.venue);
  const newPaper = environmentOfServer(server.trim()) ?? ctx.paper;

  const requestClose = () => {
    if (!saving) close();
  };

  async function submit(): Promise<void> {
    if (saving) return;
    setError(null);
    if (first.trim() === '') {
      setError(t('exchange.login_required', 'Account number / login ID is required'));
      return;
    }
    if (second.trim() === '') {
      setError(t('exchange.password_required', 'Password is required'));
      return;
    }
    if (thirdField && third.trim() === '') {
      setError(t('exchange.field_required', '{label} is required', { label: thirdLabel }));
      return;
    }
    if (ctx.metaTrader && server.trim() === '') {
      setError(t('exchange.server_required', 'Broker server name is required'));
      return;
    }
    setSaving(true);
    setProgress(t('exchange.saving_credentials', 'Updating credentials…'));
    try {
      const request = updateRequest(ctx, target, first, second, server, third);
      const store = useExchanges.getState();
      const result = await store.connect(request);
      if (result === false) {
        const storeError = useExchanges.getState().error ?? '';
        // The store keeps the friendly text, so the duplicate is recognised by that text too.
        const duplicate = storeError.includes('DUPLICATE_CONNECTION') || storeError.toLowerCase().includes('duplicate') ||
          storeError === friendlyError('DUPLICATE_CONNECTION');
        if (!duplicate) {
          setError(storeError ? credentialErrorText(storeError, request.testnet) : t('exchange.save_creds_failed', 'Couldn\'t save updated credentials. Please try again.'));
          return;
        }
      }
      if (ctx.metaTrader) {
        setProgress(t('exchange.verifying_mt5', 'Verifying login with broker…'));
        const mode = request.testnet ? 'demo' : 'live';
        const accountId = request.accountId ?? (result ? result.accountId : undefined);
        clearAccountCache(request.exchange, Boolean(request.testnet), accountId ?? null);
        const platform = request.connection_type === 'mt4_cloud' ? 'mt4' : 'mt5';
        const reply = await provisionCloudMt5(request.exchange, first.trim(), second.trim(), server.trim(), mode, accountId, platform);
        if (!reply.ok) {
          const text = reply.error ?? '';
          if (text.split(':')[0]!.trim() === 'auth_failed') setError(refusedText(t));
          else setError(friendlyError(text || 'provision_failed'));
          return;
        }
        setProgress(t('exchange.waiting_ready', 'Connecting to broker account…'));
        try {
          const ready = await waitForMt5Ready(request.exchange, mode, undefined, accountId, (_status, elapsed) => {
            setProgress(t('exchange.mt5_logging_in_time', 'Logging into your broker ({time}). This usually takes 1 to 5 minutes.', { time: elapsedText(elapsed) }));
          });
          if (!ready) {
            setError(t('exchange.mt_login_stalled', 'Your broker has not finished the login. This usually means the server is not the right one. Check the server, then press Reconnect.'));
            return;
          }
        } catch (err) {
          if (err instanceof Mt5ConnectError) {
            setError(err.code === 'auth_failed' ? refusedText(t, err.reason) : friendlyError(err.code));
            return;
          }
          throw err;
        }
      }
      const reentry = useCredentialReentry.getState();
      reentry.clearAuthError();
      reentry.suppressAuthErrors(25_000);
      setSecond('');
      setThird('');
      await useExchanges.getState().refresh();
      if (newAccount) {
        const trading = useTradingState.getState();
        trading.setPaperMode(Boolean(request.testnet));
        const login = first.trim();
        const srv = server.trim().toLowerCase();
        const made = useExchanges.getState().connected.find((c) =>
          (c.exchange ?? '').toLowerCase() === request.exchange.toLowerCase() &&
          ((c.login ?? '') === login || (c.server ?? '').toLowerCase() === srv));
        if (made) trading.setActiveExchange(made.exchange, made.accountId ?? '', Boolean(request.testnet));
      }
    } catch (err) {
      const message = err instanceof Error ? err.message : typeof err === 'string' ? err : '';
      setError(message ? credentialErrorText(message, ctx.paper) : t('exchange.reconnect_failed', 'Failed to reconnect. Please try again.'));
    } finally {
      setSaving(false);
      setProgress(null);
    }
  }

  const submitLabel = saving
    ? t('exchange.reconnecting', 'Reconnecting…')
    : newAccount
      ? (newPaper ? t('exchange.connect_as_demo', 'Connect as Demo Account') : t('exchange.connect_as_live', 'Connect as Live Account'))
      : t('exchange.update_and_reconnect', 'Update & Reconnect');

  return (
    <Modal open={open} onClose={requestClose} title={t('creds.reconnect_title', 'Sign in to {name} again', { name: ctx.name })} attention="connections">
      <form
        className="space-y-3"
        onSubmit={(event) => {
          event.preventDefault();
          void submit();
        }}
      >
        {newAccount ? (
          <div className={`rounded-lg border p-3 text-sm ${newPaper ? 'border-amber-500/40 bg-amber-500/10' : 'border-red-500/40 bg-red-500/10'}`} data-testid="new-account-panel">
            <div className="font-semibold text-fg-1">
              {newPaper ? t('exchange.detected_new_demo', 'Detected: New Demo Account') : t('exchange.detected_live_account', 'Detected: Live Trading Account (Real Funds)')}
            </div>
            <div className="mt-0.5 text-xs text-fg-2">
              {newPaper
                ? t('exchange.connecting_new_demo_desc', 'Connecting new Demo account for {broker}. This will be added as a separate demo connection.', { broker: detected.displayName })
                : t('exchange.connecting_new_live_desc', 'Connecting new Live account for {broker}. Trading and agent actions will operate with real funds.', { broker: detected.displayName })}
            </div>
          </div>
        ) : null}
        <label className="block text-xs font-medium text-fg-2">
          {ctx.metaTrader ? t('exchange.account_number___login_id', 'Account Number / Login ID') : t('exchange.api_key', 'API Key')}
          <input
            className={`${INPUT} mt-1`}
            value={first}
            autoComplete="off"
            spellCheck={false}
            placeholder={ctx.metaTrader ? t('exchange.e_g__61581572', 'e.g. 61581572') : t('exchange.enter_api_key', 'Enter API key')}
            onChange={(e) => setFirst(e.target.value)}
          />
        </label>
        <div className="block text-xs font-medium text-fg-2">
          <label htmlFor={secretId}>{ctx.metaTrader ? t('exchange.password', 'Password') : t('exchange.api_secret', 'API Secret')}</label>
          <div className="mt-1 flex gap-2">
            <input
              id={secretId}
              className={INPUT}
              type={showSecret ? 'text' : 'password'}
              value={second}
              autoComplete="off"
              spellCheck={false}
              placeholder={ctx.metaTrader ? t('exchange.enter_trading_account_password', 'Enter trading account password') : t('exchange.enter_api_secret', 'Enter API secret')}
              onChange={(e) => setSecond(e.target.value)}
            />
            {ctx.metaTrader ? (
              <button type="button" className="rounded-md border border-line px-2 text-xs text-fg-2 hover:text-fg-1" onClick={() => setShowSecret((v) => !v)}>
                {showSecret ? t('exchange.hide_password', 'Hide') : t('exchange.show_password', 'Show')}
              </button>
            ) : null}
          </div>
        </div>
        {thirdField ? (
          <div className="block text-xs font-medium text-fg-2">
            <label htmlFor={thirdId}>{thirdLabel}</label>
            <input
              id={thirdId}
              className={`${INPUT} mt-1`}
              type={thirdField.secret ? 'password' : 'text'}
              value={third}
              autoComplete="off"
              spellCheck={false}
              placeholder={t('exchange.enter_your_field', 'Enter your {label}', { label: thirdLabel })}
              onChange={(e) => setThird(e.target.value)}
            />
          </div>
        ) : null}
        {ctx.metaTrader ? (
          <label className="block text-xs font-medium text-fg-2">
            {t('exchange.broker_server', 'Broker Server')}
            <input
              className={`${INPUT} mt-1`}
              value={server}
              autoComplete="off"
              spellCheck={false}
              placeholder={t('exchange.server_examples_placeholder', 'e.g. Pepperstone-Demo, Deriv-Demo, Exness-MT5Real9')}
              onChange={(e) => setServer(e.target.value)}
            />
          </label>
        ) : null}
        {progress ? <p className="text-xs text-fg-3" data-testid="update-progress">{progress}</p> : null}
        {error ? <p role="alert" className="rounded-md border border-red-500/40 bg-red-500/10 px-3 py-2 text-sm text-red-400 light:text-red-700">{error}</p> : null}
        <div className="flex justify-end gap-2 pt-1">
          <button type="button" disabled={saving} className="rounded-md px-3 py-1.5 text-sm text-fg-2 hover:bg-bg-3 disabled:opacity-50" onClick={requestClose}>
            {t('exchange.cancel', 'Cancel')}
          </button>
          <button type="submit" disabled={saving} className="rounded-md bg-accent px-4 py-1.5 text-sm font-medium text-white hover:opacity-90 disabled:opacity-60">
            {submitLabel}
          </button>
        </div>
      </form>
    </Modal>
  );
}
