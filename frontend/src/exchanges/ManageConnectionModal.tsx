// One connected account: its nickname, whether it is the active context, when it was connected,
// its permissions, a link to the venue and the way to disconnect it.
import { ExternalLink, Loader2 } from 'lucide-react';
import { useEffect, useState } from 'react';
import { openUrl } from '../core/bridge';
import { useFmt, useI18n } from '../core/i18n/store';
import { useTradingState } from '../core/tradingState';
import { brokerIdentity } from '../core/venues/catalog';
import { LivePaperBadge } from '../core/widgets/LivePaperBadge';
import { Modal } from '../core/window/Modal';
import { useExchanges, type ExchangeConnection } from './connections';
import { inputClass, SecondaryButton } from './formParts';
import { activateConnection } from './SwitchAccountConfirm';
import { VenueLogo } from './VenueLogo';
import type { VenueConnectMeta } from './venueConnectMeta';

export interface ManageConnectionModalProps {
  connection: ExchangeConnection | null;
  meta?: VenueConnectMeta;
  onClose: () => void;
  onRefresh?: () => void | Promise<void>;
  /** Asks before switching; without it the account is made active at once. */
  onSetActive?: (connection: ExchangeConnection) => void;
}

/** Whether the account is the active context, by exact exchange id. */
export function isManagedActive(
  connection: ExchangeConnection, activeExchange: string, activeAccountId: string, paperMode: boolean,
): boolean {
  if (!activeExchange || activeExchange !== connection.exchange) return false;
  if (activeAccountId) return activeAccountId === connection.accountId;
  return Boolean(connection.testnet) === paperMode;
}

export function ManageConnectionModal({ connection, meta, onClose, onRefresh, onSetActive }: ManageConnectionModalProps) {
  const t = useI18n((s) => s.t);
  const fmt = useFmt();
  const busy = useExchanges((s) => s.busy);
  const activeExchange = useTradingState((s) => s.activeExchange);
  const activeAccountId = useTradingState((s) => s.activeExchangeAccountId);
  const paperMode = useTradingState((s) => s.paperMode);
  // Mounted per account (keyed by the caller), so the form starts from that account's name.
  const [alias, setAlias] = useState(connection?.accountName ?? '');
  const [saved, setSaved] = useState(false);
  const [confirming, setConfirming] = useState(false);

  useEffect(() => {
    if (!saved) return undefined;
    const timer = setTimeout(() => setSaved(false), 2_000);
    return () => clearTimeout(timer);
  }, [saved]);

  if (!connection) return null;
  const identity = brokerIdentity(connection, connection.exchange);
  const displayName = identity.displayName || meta?.label || connection.exchange;
  const paper = Boolean(connection.testnet);
  const active = isManagedActive(connection, activeExchange ?? '', activeAccountId ?? '', paperMode);
  const title = alias.trim() || t('exchange.venue_account', '{exchange} Account', { exchange: displayName });
  const accountId = connection.accountId && connection.accountId !== 'default' ? connection.accountId : '';
  const connectedOn = connection.connected_at ? fmt.dateTime(connection.connected_at) : '';
  const scopes = connection.scopes && connection.scopes.length > 0 ? connection.scopes.join(', ') : t('exchange.read_trade', 'Read, Trade');

  function saveAlias() {
    const text = alias.trim();
    if (!text || !connection) return;
    useExchanges.getState().updateAlias(connection.exchange, paper, connection.accountId, text);
    setSaved(true);
  }

  async function disconnect() {
    if (!connection) return;
    await useExchanges.getState().disconnect(connection.exchange, paper, connection.accountId, 'disconnect');
    await onRefresh?.();
    onClose();
  }

  const row = 'flex items-center justify-between gap-3 border-t border-line py-3';
  return (
    <Modal
      open
      onClose={onClose}
      title={title}
      subtitle={`${displayName} · ${paper ? t('exchange.paper_env', 'Paper Environment') : t('exchange.live_env', 'Live Execution')}`}
      attention="connections"
    >
      <div className="flex flex-col">
        <div className="flex items-center gap-3 pb-3">
          <VenueLogo name={identity.brokerKey || connection.exchange} size={36} />
          <div className="min-w-0 flex-1">
            <p className="truncate text-sm text-fg-2">
              {accountId
                ? t('exchange.account_id_value', 'Account ID: {id}', { id: accountId })
                : t('exchange.primary_venue_account', 'Primary {exchange} Account', { exchange: displayName })}
            </p>
          </div>
          <LivePaperBadge live={!paper} />
        </div>
        <form
          className="flex flex-col gap-1 border-t border-line py-3"
          onSubmit={(e) => {
            e.preventDefault();
            saveAlias();
          }}
        >
          <label htmlFor="account-alias" className="text-xs font-medium text-fg-2">{t('exchange.alias_label', 'Account Alias / Nickname')}</label>
          <div className="flex gap-2">
            <input id="account-alias" className={inputClass} value={alias} onChange={(e) => setAlias(e.target.value)} />
            <SecondaryButton type="submit">{saved ? t('exchange.saved_tick', '✓ Saved') : t('app.save', 'Save')}</SecondaryButton>
          </div>
        </form>
        <div className={row}>
          <div>
            <p className="text-xs font-medium text-fg-2">{t('exchange.active_context', 'Active Context')}</p>
            <p className="text-xs text-fg-3">
              {active
                ? t('exchange.currently_active', 'Currently active trading context')
                : t('exchange.click_to_set_active', 'Click to set as active trading context')}
            </p>
          </div>
          {active ? (
            <span className="rounded bg-pos/15 px-2 py-0.5 text-xs font-semibold text-pos">{t('exchange.active_badge', 'Active')}</span>
          ) : (
            <SecondaryButton onClick={() => (onSetActive ? onSetActive(connection) : activateConnection(connection))}>
              {t('exchange.set_active', 'Set Active')}
            </SecondaryButton>
          )}
        </div>
        <div className={row}>
          <p className="text-xs font-medium text-fg-2">{t('exchange.connected_on', 'Connected On')}</p>
          <p className="text-xs text-fg-1">{connectedOn || '—'}</p>
        </div>
        <div className={row}>
          <p className="text-xs font-medium text-fg-2">{t('exchange.permissions', 'Permissions')}</p>
          <p className="text-xs text-fg-1">{scopes}</p>
        </div>
        {meta?.url ? (
          <div className={row}>
            <button type="button" className="inline-flex items-center gap-1.5 text-xs font-medium text-accent hover:underline" onClick={() => openUrl(meta.url as string)}>
              <ExternalLink aria-hidden className="h-3.5 w-3.5" />
              {t('exchange.open_venue', 'Open {exchange}', { exchange: meta.label })}
            </button>
          </div>
        ) : null}
        <div className="border-t border-line pt-3">
          {confirming ? (
            <div role="alertdialog" aria-label={t('exchange.confirm_disconnection', 'Confirm Disconnection')} className="rounded-lg border border-neg/40 bg-neg/10 p-3">
              <p className="text-sm font-semibold text-fg-1">{t('exchange.confirm_disconnection', 'Confirm Disconnection')}</p>
              <p className="mt-1 text-xs text-fg-2">
                {t('exchange.disconnect_confirm_text', 'Are you sure you want to disconnect this {exchange} account? This will unbind your credentials and shut down any active background sessions.', { exchange: displayName })}
              </p>
              <div className="mt-3 flex justify-end gap-2">
                <SecondaryButton disabled={busy} onClick={() => setConfirming(false)}>{t('exchange.cancel', 'Cancel')}</SecondaryButton>
                <button
                  type="button"
                  disabled={busy}
                  onClick={() => void disconnect()}
                  className="inline-flex items-center gap-2 rounded-lg bg-neg px-3 py-2 text-sm font-semibold text-white disabled:opacity-60"
                >
                  {busy ? <Loader2 aria-hidden className="h-4 w-4 animate-spin" /> : null}
                  {t('exchange.confirm_disconnect', 'Confirm Disconnect')}
                </button>
              </div>
            </div>
          ) : (
            <button type="button" className="text-sm font-medium text-neg hover:underline" onClick={() => setConfirming(true)}>
              {t('exchange.disconnect_account', 'Disconnect Account')}
            </button>
          )}
        </div>
      </div>
    </Modal>
  );
}

