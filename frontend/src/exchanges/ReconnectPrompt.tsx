// Blocks the workspace below the header while the account in view needs new credentials.
import { useI18n } from '../core/i18n/store';
import { brokerIdentity, isApiKeyAccount, isMetaTraderAccount, venueDisplayName } from '../core/venues';
import { useCredentialReentry, type AuthFailure } from './credentialReentry';
import { credentialErrorText, mtReconnectReason } from './errorTexts';
import { KeyCheckSteps } from './KeyCheckSteps';
import { VenueLogo } from './VenueLogo';
import { OPEN_EXCHANGES_EVENT } from './shared';

export { OPEN_EXCHANGES_EVENT };

export function failureBrokerName(failure: AuthFailure): string {
  return brokerIdentity({ exchange: failure.exchange, server: failure.server, isMt5: failure.isMt5 }, failure.exchange).displayName ||
    venueDisplayName(failure.exchange);
}

/** The login to show: the known one, or an account id of digits only. */
export function knownLogin(login: string | null | undefined, accountId: string | null | undefined): string {
  if (login && login.trim() !== '') return login.trim();
  return accountId && /^\d+$/.test(accountId) ? accountId : '';
}

export function ReconnectPrompt() {
  const t = useI18n((s) => s.t);
  const failure = useCredentialReentry((s) => s.activeAuthError);
  const openUpdateModal = useCredentialReentry((s) => s.openUpdateModal);
  const dismiss = useCredentialReentry((s) => s.dismissAuthError);
  if (!failure) return null;

  const name = failureBrokerName(failure);
  const record = { exchange: failure.exchange, server: failure.server, isMt5: failure.isMt5 };
  const metaTrader = failure.isMt5 === true || isMetaTraderAccount(failure.exchange, record);
  const raw = failure.rawError || failure.message;
  const login = knownLogin(failure.login, failure.accountId);
  const where = failure.server ? t('exchange.server_value', 'Server: {server}', { server: failure.server }) : name;

  return (
    <div
      className="fixed inset-x-0 top-12 bottom-0 z-40 flex items-center justify-center bg-bg-1/85 p-4 backdrop-blur-sm"
      data-attention="connections"
      data-testid="reconnect-prompt"
    >
      <div role="alertdialog" aria-labelledby="reconnect-title" className="w-full max-w-md rounded-xl border border-line bg-bg-2 p-5 shadow-2xl">
        <h2 id="reconnect-title" className="text-base font-semibold text-fg-1">
          {t('creds.reconnect_title', 'Sign in to {name} again', { name })}
        </h2>
        <div className="mt-3">
          {!metaTrader && isApiKeyAccount(failure.exchange, record) ? (
            <KeyCheckSteps exchange={name} />
          ) : (
            <p className="text-sm text-fg-2" data-testid="reconnect-reason">
              {metaTrader ? mtReconnectReason(raw, name) : credentialErrorText(raw, failure.testnet)}
            </p>
          )}
        </div>
        <div className="mt-4 flex items-center gap-3 rounded-lg border border-line bg-bg-3/50 p-3">
          <VenueLogo name={failure.exchange} size={28} />
          <div className="min-w-0 flex-1">
            <div className="flex items-center gap-2">
              <span className="truncate text-sm font-medium text-fg-1">{failure.accountName || name}</span>
              <span className="rounded bg-bg-3 px-1.5 py-0.5 text-[10px] font-semibold text-fg-2">
                {failure.testnet ? t('app.paper', 'PAPER') : t('app.live', 'LIVE')}
              </span>
            </div>
            <div className="truncate text-xs text-fg-3">
              {where}
              {login ? ` • ${t('exchange.account_value', 'Account: {login}', { login })}` : ''}
            </div>
          </div>
        </div>
        <div className="mt-4 flex items-center justify-between gap-3">
          <button
            type="button"
            className="text-xs text-accent hover:underline"
            onClick={() => document.dispatchEvent(new Event(OPEN_EXCHANGES_EVENT))}
          >
            {t('exchange.manage_all_accounts', 'Manage all accounts →')}
          </button>
          <div className="flex items-center gap-2">
            <button type="button" className="rounded-md px-3 py-1.5 text-sm text-fg-2 hover:bg-bg-3" onClick={dismiss}>
              {t('creds.not_now', 'Not now')}
            </button>
            <button
              type="button"
              className="rounded-md bg-accent px-4 py-1.5 text-sm font-medium text-white hover:opacity-90"
              onClick={() => openUpdateModal(failure)}
            >
              {t('creds.reconnect', 'Reconnect')}
            </button>
          </div>
        </div>
      </div>
    </div>
  );
}
