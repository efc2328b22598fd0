import { AlertTriangle, Check, ChevronDown, Wallet } from 'lucide-react';
import { useRef, useState } from 'react';
import { isConnectionActive } from '../../exchanges/connections';
import { SwitchConfirmDialog } from '../../exchanges/SwitchConfirmDialog';
import { VenueLogo } from '../../exchanges/VenueLogo';
import { HEADER_LEVELS, useHeaderCollapsed } from '../../core/headerLevel';
import { useI18n } from '../../core/i18n/store';
import { Tooltip } from '../../core/Tooltip';
import { AnchoredMenu } from '../../core/window/AnchoredMenu';
import { useTradingState } from '../../core/tradingState';
import { brokerIdentity, venueDisplayName } from '../../core/venues';
import { LivePaperBadge } from '../../core/widgets/LivePaperBadge';
import { useConnections, type Connection } from './connections';
import { ownAccountName } from '../../core/venues/accountName';

export const FILTER_FROM = 4;

export function accountLabel(c: Connection): string {
  return ownAccountName(c.accountName) || brokerIdentity(c, c.exchange).displayName || venueDisplayName(c.exchange, c);
}

/** The connection the trading scope points at, else the first of the active venue, else none. */
export function activeConnection(
  connected: readonly Connection[], exchange: string, accountId: string, paper: boolean,
): Connection | null {
  return connected.find((c) => isConnectionActive(c, exchange, accountId, paper))
    ?? connected.find((c) => exchange !== '' && (c.exchange ?? '').toLowerCase() === exchange.toLowerCase())
    ?? null;
}

/** The accounts whose label, broker, exchange id or account id holds the filter text, any case. */
export function filterAccounts(connected: readonly Connection[], filter: string): Connection[] {
  const f = filter.trim().toLowerCase();
  if (!f) return [...connected];
  return connected.filter((c) =>
    [accountLabel(c), c.broker ?? '', c.exchange ?? '', c.accountId ?? ''].some((v) => v.toLowerCase().includes(f)));
}

export interface AccountSwitcherProps {
  onOpenConnectModal: () => void;
}

/** The header's switcher of the active trading account. */
export function AccountSwitcher({ onOpenConnectModal }: AccountSwitcherProps) {
  const t = useI18n((s) => s.t);
  const { connected } = useConnections();
  const exchange = useTradingState((s) => s.activeExchange);
  const accountId = useTradingState((s) => s.activeExchangeAccountId);
  const paperMode = useTradingState((s) => s.paperMode);
  const setActiveExchange = useTradingState((s) => s.setActiveExchange);
  const collapsed = useHeaderCollapsed(HEADER_LEVELS.picker);
  const [open, setOpen] = useState(false);
  const [filter, setFilter] = useState('');
  const [pending, setPending] = useState<Connection | null>(null);
  const trigger = useRef<HTMLButtonElement>(null);

  const close = () => {
    setOpen(false);
    setFilter('');
  };

  if (connected.length === 0) {
    const label = t('exchange.connect_account', 'Connect Account');
    return (
      <Tooltip content={label} position="bottom">
        <button type="button" data-testid="account-switcher" className="flex h-7 items-center gap-1.5 rounded-md border border-line px-2 text-xs text-fg-2 hover:bg-bg-3" onClick={onOpenConnectModal}>
          <Wallet size={14} />
          {label}
        </button>
      </Tooltip>
    );
  }

  const active = activeConnection(connected, exchange, accountId, paperMode);
  const paper = active ? Boolean(active.testnet) : paperMode;
  const needsReauth = active?.connection_status === 'needs_reauth';
  const label = active ? accountLabel(active) : t('account.no_account', 'No Account');
  const logoKey = active ? brokerIdentity(active, active.exchange).brokerKey || active.exchange : exchange;
  const tone = needsReauth ? 'text-warn' : paper ? 'text-info' : 'text-pos';
  const rows = filterAccounts(connected, filter);

  const choose = (c: Connection) => {
    close();
    if (c !== active) setPending(c);
  };

  return (
    <div className="relative" data-testid="account-switcher-root">
      <Tooltip content={t('exchange.switch_account_title', 'Switch Active Trading Account')} position="bottom">
        <button
          ref={trigger}
          type="button"
          data-testid="account-switcher"
          aria-expanded={open}
          className="flex h-7 items-center gap-1.5 rounded-md border border-line px-2 text-xs text-fg-1 hover:bg-bg-3"
          onClick={() => (open ? close() : setOpen(true))}
        >
          {exchange ? <span className={tone}><VenueLogo name={logoKey} size={16} /></span> : <Wallet size={14} />}
          {collapsed ? null : <span className="max-w-[10rem] truncate" data-testid="switcher-label">{label}</span>}
          {exchange ? <LivePaperBadge live={!paper} /> : null}
          {needsReauth ? <AlertTriangle size={13} className="animate-pulse text-warn" /> : null}
          <ChevronDown size={13} className="text-fg-3" />
        </button>
      </Tooltip>
      <AnchoredMenu anchor={trigger} open={open} onClose={close} width={288} className="p-1.5" testId="switcher-menu">
        <div className="flex items-center justify-between px-2 py-1 text-[11px] font-semibold tracking-wide text-fg-3 uppercase">
          <span>{t('exchange.active_account', 'Active Account')}</span>
          <span>{t('exchange.n_connected', '{count} Connected', { count: connected.length })}</span>
        </div>
        {connected.length >= FILTER_FROM ? (
          <input
            autoFocus
            data-testid="switcher-filter"
            value={filter}
            onChange={(e) => setFilter(e.target.value)}
            placeholder={t('account.filter_accounts', 'Filter accounts...')}
            className="mx-1 mb-1 w-[calc(100%-0.5rem)] rounded-md border border-line bg-bg-1 px-2 py-1 text-xs text-fg-1 outline-none focus:border-accent"
          />
        ) : null}
        <div className="max-h-72 overflow-y-auto">
          {rows.length === 0 ? (
            <div className="px-2 py-3 text-center text-xs text-fg-3">
              {filter.trim() ? t('account.no_matching_accounts', 'No matching accounts found') : t('exchange.no_accounts_connected', 'No trading accounts connected yet.')}
            </div>
          ) : (
            rows.map((c, i) => {
              const identity = brokerIdentity(c, c.exchange);
              return (
                <button
                  key={`${c.exchange}|${c.accountId ?? c.exchangeKey ?? i}|${c.testnet ? 1 : 0}`}
                  type="button"
                  role="menuitem"
                  data-testid="switcher-row"
                  className="flex w-full items-center gap-2 rounded-md px-2 py-1.5 text-left text-xs hover:bg-bg-3"
                  onClick={() => choose(c)}
                >
                  <VenueLogo name={identity.brokerKey || c.exchange} size={18} />
                  <span className="min-w-0 flex-1">
                    <span className="block truncate text-fg-1">{accountLabel(c)}</span>
                    <span className="block truncate text-[10px] text-fg-3 uppercase">{identity.displayName || c.exchange}</span>
                  </span>
                  {c === active ? <Check size={13} className="text-accent" /> : null}
                  <LivePaperBadge live={!c.testnet} />
                </button>
              );
            })
          )}
        </div>
        <button
          type="button"
          className="mt-1 w-full rounded-md border-t border-line px-2 py-1.5 text-left text-xs text-accent hover:bg-bg-3"
          onClick={() => {
            close();
            onOpenConnectModal();
          }}
        >
          {connected.length === 0 ? t('exchange.connect_first', 'Connect an Exchange or Broker') : t('exchange.manage_exchanges', 'Manage Exchanges')}
        </button>
      </AnchoredMenu>
      {pending ? (
        <SwitchConfirmDialog
          target={pending}
          onConfirm={() => {
            setActiveExchange(pending.exchange, pending.accountId || pending.exchangeKey || null, Boolean(pending.testnet));
            setPending(null);
          }}
          onCancel={() => setPending(null)}
        />
      ) : null}
    </div>
  );
}
