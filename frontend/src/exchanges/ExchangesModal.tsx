// The connected accounts and the connect wizard: step 1 picks paper or live and the venue, step 2
// collects the credentials in the form that suits the venue.
import { ArrowLeft, Loader2, ShieldCheck, X } from 'lucide-react';
import { ownAccountName } from '../core/venues/accountName';
import { useCallback, useEffect, useState } from 'react';
import { useAuthStore } from '../account/auth';
import { useI18n } from '../core/i18n/store';
import { useTradingState } from '../core/tradingState';
import { brokerIdentity } from '../core/venues/catalog';
import { LivePaperBadge } from '../core/widgets/LivePaperBadge';
import { Modal } from '../core/window/Modal';
import { HelpCenter } from './HelpCenter';
import { ApiKeyConnectForm } from './ApiKeyConnectForm';
import { useExchangeCatalog, useMergedVenues } from './catalog';
import { accountKey, isConnectionActive, useExchanges, type ExchangeConnection } from './connections';
import { PrimaryButton, SecondaryButton } from './formParts';
import { ManageConnectionModal } from './ManageConnectionModal';
import { LIVE_DEFAULT_LIMITS, MetaTraderConnectForm } from './MetaTraderConnectForm';
import { SwitchAccountConfirm } from './SwitchAccountConfirm';
import type { VenueConnectMeta } from './venueConnectMeta';
import { VenueLogo } from './VenueLogo';
import { VenuePicker } from './VenuePicker';

export interface ExchangesModalProps {
  open: boolean;
  onClose: () => void;
}

type Step = 'select' | 'keys';


export function ExchangesModal({ open, onClose }: ExchangesModalProps) {
  const t = useI18n((s) => s.t);
  const signedIn = useAuthStore((s) => s.session !== null);
  const loaded = useExchanges((s) => s.loaded);
  const connected = useExchanges((s) => s.connected);
  const supported = useExchanges((s) => s.supported);
  const merged = useMergedVenues();

  const [wizard, setWizard] = useState(false);
  const [step, setStep] = useState<Step>('select');
  const [paper, setPaper] = useState(true);
  const [chosen, setChosen] = useState<string | null>(null);
  const [nickname, setNickname] = useState('');
  const [managing, setManaging] = useState<ExchangeConnection | null>(null);
  const [switching, setSwitching] = useState<ExchangeConnection | null>(null);
  const [helpOpen, setHelpOpen] = useState(false);

  useEffect(() => {
    if (!open) return;
    setWizard(false);
    setStep('select');
    setPaper(true);
    setChosen(null);
    setNickname('');
    setManaging(null);
    setSwitching(null);
    setHelpOpen(false);
    void useExchanges.getState().refresh();
    void useExchangeCatalog.getState().load();
  }, [open]);

  // Escape and a click outside belong to the dialog on top.
  const close = useCallback(() => {
    if (managing || switching || helpOpen) return;
    onClose();
  }, [managing, switching, helpOpen, onClose]);

  // The dialogs above the list show the account as the list has it now (a rename shows at once).
  const current = (c: ExchangeConnection | null) => {
    if (!c) return null;
    const key = accountKey(c.exchange, c.testnet, c.accountId);
    return connected.find((x) => accountKey(x.exchange, x.testnet, x.accountId) === key) ?? c;
  };
  const managed = current(managing);
  const switchTarget = current(switching);

  const chosenMeta = chosen && Object.hasOwn(merged, chosen) ? merged[chosen] : undefined;
  const choiceBlocked = !chosenMeta || (paper && Boolean(chosenMeta.noTestnet));

  let title: React.ReactNode = t('exchange.modal_title', 'Exchanges & Brokers');
  let subtitle: string = connected.length > 0
    ? t('exchange.connected_count_sub', '{count} connected trading account(s)', { count: connected.length })
    : t('exchange.connect_get_started', 'Connect a paper or live account to get started');
  if (wizard) {
    title = step === 'keys' && chosenMeta ? (
      <span className="flex items-center gap-2">
        <VenueLogo name={chosen as string} size={20} />
        {t('exchange.connect_venue_title', 'Connect {exchange}', { exchange: chosenMeta.label })}
      </span>
    ) : t('exchange.modal_connect_title', 'Connect Exchange & Broker');
    subtitle = step === 'select'
      ? t('exchange.step_1_sub', 'Step 1: Select Exchange & Environment')
      : paper ? t('exchange.step_2_paper_sub', 'Step 2: paper (demo) details') : t('exchange.step_2_live_sub', 'Step 2: live details');
  }
  if (!signedIn) subtitle = t('exchange.signin_to_connect', 'Sign in to connect exchanges');

  const finish = () => {
    void useExchanges.getState().refresh();
    setWizard(false);
    setStep('select');
    setChosen(null);
    setNickname('');
  };

  const startWizard = () => {
    setWizard(true);
    setStep('select');
  };

  function body() {
    if (!signedIn) return <p className="py-6 text-center text-sm text-fg-2">{t('exchange.signin_to_connect', 'Sign in to connect exchanges')}</p>;
    if (!loaded) {
      return (
        <p role="status" className="flex items-center justify-center gap-2 py-8 text-sm text-fg-2">
          <Loader2 aria-hidden className="h-4 w-4 animate-spin" />
          {t('exchange.loading_connections', 'Loading exchange connections...')}
        </p>
      );
    }
    if (wizard && step === 'keys' && chosen && chosenMeta) {
      const common = { venueId: chosen, meta: chosenMeta, paper, limits: LIVE_DEFAULT_LIMITS, nickname, onDone: finish, onBack: () => setStep('select') };
      return (
        <div className="flex flex-col gap-3">
          <button type="button" className="inline-flex items-center gap-1 self-start text-xs text-fg-2 hover:text-fg-1" onClick={() => setStep('select')}>
            <ArrowLeft aria-hidden className="h-3.5 w-3.5" />
            {t('exchange.back_to_selection', 'Back to Selection')}
          </button>
          {chosenMeta.supportsMt5 || chosenMeta.mt5Only ? <MetaTraderConnectForm {...common} /> : <ApiKeyConnectForm {...common} />}
        </div>
      );
    }
    if (wizard) {
      return (
        <div className="flex flex-col gap-4">
          <button type="button" className="inline-flex items-center gap-1 self-start text-xs text-fg-2 hover:text-fg-1" onClick={() => setWizard(false)}>
            <ArrowLeft aria-hidden className="h-3.5 w-3.5" />
            {t('exchange.back_to_connected', 'Back to Connected Accounts')}
          </button>
          <div className="grid grid-cols-2 gap-2" role="radiogroup" aria-label={t('exchange.environment', 'Environment')}>
            <EnvironmentButton
              selected={paper}
              title={t('exchange.env_paper_title', 'Paper Trading')}
              text={t('exchange.env_paper_text', 'Demo funds, real market data. No real risk.')}
              onClick={() => {
                setPaper(true);
                if (chosenMeta?.noTestnet) setChosen(null);
              }}
            />
            <EnvironmentButton
              selected={!paper}
              live
              title={t('exchange.env_live_title', 'Live Execution')}
              text={t('exchange.env_live_text', 'Real capital on your broker account.')}
              onClick={() => setPaper(false)}
            />
          </div>
          <VenuePicker merged={merged} order={supported} paper={paper} chosen={chosen} onSelect={setChosen} />
          <div className="flex flex-col gap-1">
            <label htmlFor="account-nickname" className="text-xs font-medium text-fg-2">{t('exchange.nickname_label', 'Account nickname (optional)')}</label>
            <input
              id="account-nickname"
              value={nickname}
              onChange={(e) => setNickname(e.target.value)}
              className="w-full rounded-lg border border-line bg-bg-1 px-3 py-2 text-sm text-fg-1 focus:border-accent focus:outline-none"
            />
          </div>
          <PrimaryButton disabled={choiceBlocked} onClick={() => setStep('keys')} className="w-full">
            {chosenMeta
              ? t('exchange.continue_with', 'Continue with {exchange}', { exchange: chosenMeta.label })
              : t('exchange.choose_venue', 'Choose an exchange or broker')}
          </PrimaryButton>
        </div>
      );
    }
    return <AccountList connected={connected} merged={merged} onManage={setManaging} onSwitch={setSwitching} onConnect={startWizard} onHelp={() => setHelpOpen(true)} />;
  }

  return (
    <>
      <Modal open={open} onClose={close} title={title} subtitle={subtitle} attention="connections" widthClass="max-w-2xl">
        {open ? body() : null}
      </Modal>
      {open && managed ? (
        <ManageConnectionModal
          key={accountKey(managed.exchange, managed.testnet, managed.accountId)}
          connection={managed}
          meta={Object.hasOwn(merged, managed.exchange) ? merged[managed.exchange] : undefined}
          onClose={() => setManaging(null)}
          onRefresh={() => useExchanges.getState().refresh()}
          onSetActive={(c) => setSwitching(c)}
        />
      ) : null}
      <HelpCenter open={open && helpOpen} onClose={() => setHelpOpen(false)} initialSection="connect-exchange" />
      <SwitchAccountConfirm
        target={open ? switchTarget : null}
        onConfirm={() => {
          setSwitching(null);
          setManaging(null);
        }}
        onCancel={() => setSwitching(null)}
      />
    </>
  );
}

function EnvironmentButton({ selected, live = false, title, text, onClick }: {
  selected: boolean; live?: boolean; title: string; text: string; onClick: () => void;
}) {
  const ring = selected ? (live ? 'border-pos bg-pos/10' : 'border-info bg-info/10') : 'border-line bg-bg-1 hover:bg-bg-3';
  return (
    <button type="button" role="radio" aria-checked={selected} onClick={onClick} className={`rounded-lg border p-3 text-left ${ring}`}>
      <span className="block text-sm font-semibold text-fg-1">{title}</span>
      <span className="block text-xs text-fg-2">{text}</span>
    </button>
  );
}

function AccountList({ connected, merged, onManage, onSwitch, onConnect, onHelp }: {
  connected: ExchangeConnection[];
  merged: Record<string, VenueConnectMeta>;
  onManage: (c: ExchangeConnection) => void;
  onSwitch: (c: ExchangeConnection) => void;
  onConnect: () => void;
  onHelp: () => void;
}) {
  const t = useI18n((s) => s.t);
  const error = useExchanges((s) => s.error);
  const activeExchange = useTradingState((s) => s.activeExchange);
  const activeAccountId = useTradingState((s) => s.activeExchangeAccountId);
  const paperMode = useTradingState((s) => s.paperMode);

  return (
    <div className="flex flex-col gap-3">
      {error ? (
        <div role="alert" className="flex items-start gap-2 rounded-lg border border-neg/40 bg-neg/10 p-3 text-sm text-fg-1">
          <p className="min-w-0 flex-1 break-words">{error}</p>
          <button
            type="button"
            aria-label={t('exchange.dismiss_error', 'Dismiss error')}
            title={t('exchange.dismiss_error', 'Dismiss error')}
            className="rounded p-0.5 text-fg-3 hover:text-fg-1"
            onClick={() => useExchanges.setState({ error: null })}
          >
            <X aria-hidden className="h-4 w-4" />
          </button>
        </div>
      ) : null}
      {connected.length === 0 ? (
        <div className="flex flex-col items-center gap-2 py-6 text-center">
          <p className="text-sm font-semibold text-fg-1">{t('exchange.no_accounts_connected', 'No trading accounts connected yet.')}</p>
          <p className="text-xs text-fg-2">{t('exchange.connect_get_started', 'Connect a paper or live account to get started')}</p>
          <PrimaryButton className="mt-2" onClick={onConnect}>{t('exchange.connect_first_account', 'Connect your first account')}</PrimaryButton>
        </div>
      ) : (
        <>
          <div>
            <h3 className="text-sm font-semibold text-fg-1">{t('exchange.connected_accounts_header', 'Connected Accounts')}</h3>
            <p className="text-xs text-fg-3">{t('exchange.set_active_hint', "Click 'Set Active' to switch active context")}</p>
          </div>
          <ul className="flex flex-col gap-2">
            {connected.map((c, i) => {
              const identity = brokerIdentity(c, c.exchange);
              const meta = Object.hasOwn(merged, c.exchange) ? merged[c.exchange] : undefined;
              const display = identity.displayName || meta?.label || c.exchange;
              const active = isConnectionActive(c, activeExchange, activeAccountId, paperMode);
              return (
                <li
                  key={`${c.exchange}:${c.testnet ? 'paper' : 'live'}:${c.accountId ?? 'default'}:${i}`}
                  data-account={`${c.exchange}:${c.testnet ? 'paper' : 'live'}:${c.accountId || 'default'}`}
                  className="flex items-center gap-3 rounded-lg border border-line bg-bg-1 px-3 py-2.5"
                >
                  <VenueLogo name={identity.brokerKey || c.exchange} size={28} />
                  <div className="min-w-0 flex-1">
                    <p className="flex items-center gap-2 truncate text-sm font-semibold text-fg-1">
                      <span className="truncate">{ownAccountName(c.accountName) || t('exchange.venue_account', '{exchange} Account', { exchange: display })}</span>
                      <LivePaperBadge live={!c.testnet} />
                    </p>
                    <p className="truncate text-xs text-fg-3">{display}</p>
                  </div>
                  {active ? (
                    <span className="rounded bg-pos/15 px-2 py-0.5 text-xs font-semibold text-pos">{t('exchange.active_badge', 'Active')}</span>
                  ) : (
                    <SecondaryButton className="py-1 text-xs" onClick={() => onSwitch(c)}>{t('exchange.set_active', 'Set Active')}</SecondaryButton>
                  )}
                  <SecondaryButton className="py-1 text-xs" onClick={() => onManage(c)}>{t('exchange.manage_btn', 'Manage')}</SecondaryButton>
                </li>
              );
            })}
          </ul>
          <SecondaryButton onClick={onConnect}>{t('exchange.connect_another', 'Connect Another Exchange or Broker')}</SecondaryButton>
        </>
      )}
      <div className="flex flex-col items-center gap-1 border-t border-line pt-3 text-center">
        <p className="flex items-center gap-1.5 text-[11px] text-fg-3">
          <ShieldCheck aria-hidden className="h-3.5 w-3.5" />
          {t('exchange.encrypted_note', 'Your credentials are encrypted and stored per-account. Never shared or visible to other users.')}
        </p>
        <button type="button" className="text-xs font-medium text-accent hover:underline" onClick={onHelp}>
          {t('exchange.need_help_guide', 'Need help connecting? View the step-by-step guide')}
        </button>
      </div>
    </div>
  );
}
