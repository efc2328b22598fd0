// Asks before the active trading account changes: every feed, order and agent action follows it.
import { useI18n } from '../core/i18n/store';
import { useTradingState } from '../core/tradingState';
import { brokerIdentity, venueDisplayName } from '../core/venues/catalog';
import { LivePaperBadge } from '../core/widgets/LivePaperBadge';
import { Modal } from '../core/window/Modal';
import type { ExchangeConnection } from './connections';
import { PrimaryButton, SecondaryButton } from './formParts';
import { VenueLogo } from './VenueLogo';
import { ownAccountName } from '../core/venues/accountName';

/** Makes the account the active one, by its id or, without one, its backend key. */
export function activateConnection(connection: ExchangeConnection): void {
  useTradingState.getState().setActiveExchange(
    connection.exchange, connection.accountId || connection.exchangeKey || '', Boolean(connection.testnet),
  );
}

export function connectionName(connection: ExchangeConnection): string {
  return ownAccountName(connection.accountName) || brokerIdentity(connection, connection.exchange).displayName || venueDisplayName(connection.exchange);
}

export interface SwitchAccountConfirmProps {
  target: ExchangeConnection | null;
  onConfirm: () => void;
  onCancel: () => void;
}

export function SwitchAccountConfirm({ target, onConfirm, onCancel }: SwitchAccountConfirmProps) {
  const t = useI18n((s) => s.t);
  const name = target ? connectionName(target) : '';
  const paper = Boolean(target?.testnet);
  const identity = target ? brokerIdentity(target, target.exchange) : null;
  return (
    <Modal
      open={target !== null}
      onClose={onCancel}
      title={t('exchange.switch_confirm_title', 'Switch Active Trading Account?')}
      subtitle={t('exchange.switch_confirm_sub', 'Confirm active account context change')}
      attention="connections"
    >
      {target ? (
        <div className="flex flex-col gap-4">
          <div className="flex items-center gap-3 rounded-lg border border-line bg-bg-1 p-3">
            <VenueLogo name={identity?.brokerKey || target.exchange} size={32} />
            <span className="min-w-0 flex-1 truncate text-sm font-semibold text-fg-1">{name}</span>
            <LivePaperBadge live={!paper} />
          </div>
          <p className="text-sm text-fg-2">
            {t('exchange.switch_notice_text', 'Switching context will route all market feeds, order execution, chart positions, and AI agent actions to {name} ({mode}).', {
              name, mode: paper ? 'PAPER' : 'LIVE',
            })}
          </p>
          <div className="flex justify-end gap-2">
            <SecondaryButton onClick={onCancel}>{t('exchange.cancel', 'Cancel')}</SecondaryButton>
            <PrimaryButton
              onClick={() => {
                activateConnection(target);
                onConfirm();
              }}
            >
              {t('exchange.confirm_switch_btn', 'Confirm & Switch Context')}
            </PrimaryButton>
          </div>
        </div>
      ) : null}
    </Modal>
  );
}
