import { CheckCircle2, ShieldCheck } from 'lucide-react';
import { useEffect } from 'react';
import { getExchangeRisk, useRiskSettings } from '../../agent/riskSettings';
import type { BridgeConnection } from '../../core/bridge/types';
import { formatMoney } from '../../core/format/money';
import { useI18n } from '../../core/i18n/store';
import { useUiIntents } from '../../core/intents';
import { useTradingState } from '../../core/tradingState';
import { useAccountCurrency } from '../../core/venues/accountCurrency';
import { useModalRegistration } from '../../core/window/modals';
import {
  PENDING_TOUR_KEY, markRiskWelcomeSeen, removeSession, riskWelcomeAccount, riskWelcomeTiming, tourCompleted,
  useRiskWelcomeOpen, writeSession,
} from './riskWelcome';

export interface RiskWelcomeProps {
  /** The connected accounts (`connected` of the exchange store). */
  connected: readonly BridgeConnection[];
}

/** Shown once, after the first exchange account is connected: the limits now guarding it. */
export function RiskWelcome({ connected }: RiskWelcomeProps) {
  const [open, close] = useRiskWelcomeOpen(connected.length);
  useModalRegistration(open);
  if (!open) return null;
  return <RiskWelcomeCard connected={connected} onClose={close} />;
}

function RiskWelcomeCard({ connected, onClose }: RiskWelcomeProps & { onClose(): void }) {
  const t = useI18n((s) => s.t);
  const activeExchange = useTradingState((s) => s.activeExchange);
  const activeAccountId = useTradingState((s) => s.activeExchangeAccountId);
  const paperMode = useTradingState((s) => s.paperMode);
  const settings = useRiskSettings((s) => s.settings);
  const loaded = useRiskSettings((s) => s.loaded);
  const account = riskWelcomeAccount(connected, activeExchange, activeAccountId, paperMode);
  const fallbackCurrency = useAccountCurrency(account.exchange, account.paper, account.accountId);
  const limits = getExchangeRisk(settings, account.exchange, account.paper ? 'demo' : 'live', account.accountId);
  const currency = limits.currency ?? fallbackCurrency;
  const money = (value: number) => formatMoney(value, currency, { decimals: 0 });

  useEffect(() => {
    if (!loaded) void useRiskSettings.getState().load();
  }, [loaded]);

  const customize = () => {
    markRiskWelcomeSeen();
    onClose();
    useUiIntents.getState().setRequestedModal('settings');
    setTimeout(() => {
      window.dispatchEvent(new CustomEvent('vorn:switch-settings-tab', { detail: 'risk' }));
    }, riskWelcomeTiming.settingsTabDelayMs);
    if (!tourCompleted()) writeSession(PENDING_TOUR_KEY, 'true');
  };

  const proceed = () => {
    markRiskWelcomeSeen();
    onClose();
    removeSession(PENDING_TOUR_KEY);
    if (!tourCompleted()) {
      setTimeout(() => window.dispatchEvent(new Event('vorn:start-tour')), riskWelcomeTiming.tourDelayMs);
    }
  };

  const tiles = [
    { id: 'daily', label: t('risk.max_daily_loss', 'Max Daily Loss'), value: limits.daily_loss_usd, tone: 'text-neg', note: t('risk.stops_the_account', 'Stops the account') },
    { id: 'trade', label: t('risk.max_trade', 'Max Trade'), value: limits.max_single_trade_usd, tone: 'text-warn', note: t('risk.per_single_order', 'Per single order') },
    { id: 'exposure', label: t('risk.max_exposure', 'Max Exposure'), value: limits.max_exposure_usd, tone: 'text-warn', note: t('risk.total_open_risk', 'Total open risk') },
  ];

  return (
    <div className="fixed inset-0 layer-dialog flex items-center justify-center bg-black/70 p-4 backdrop-blur-sm" data-testid="risk-welcome">
      <div
        role="dialog"
        aria-modal="true"
        aria-labelledby="risk-welcome-title"
        className="vorn-gate-in w-full max-w-xl rounded-2xl border border-line bg-bg-2 p-6 shadow-2xl"
      >
        <div className="flex items-start gap-3.5">
          <span className="flex h-11 w-11 shrink-0 items-center justify-center rounded-xl bg-warn/15 text-warn">
            <ShieldCheck className="h-6 w-6" aria-hidden="true" />
          </span>
          <div className="min-w-0">
            <h2 id="risk-welcome-title" className="flex flex-wrap items-center gap-2 text-lg font-semibold text-fg-1">
              {t('risk.welcome_title', 'Account Connected: Risk Caps Active')}
              <span
                data-testid="risk-welcome-mode"
                className={`rounded-full px-2 py-0.5 text-[10px] font-bold tracking-wide uppercase ${account.paper ? 'bg-info/15 text-info' : 'bg-pos/15 text-pos'}`}
              >
                {account.paper ? t('risk.badge_paper', 'Paper') : t('risk.badge_live', 'Live')}
              </span>
            </h2>
            <p className="mt-1 text-sm text-fg-3">{t('risk.welcome_subtitle', 'Standard capital protection bounds have been applied to your account.')}</p>
          </div>
        </div>
        <p className="mt-5 text-sm text-fg-2">
          {t('risk.welcome_intro', 'To protect your funds while trading with your AI co-pilot, Orbeline has automatically engaged these safe default limits:')}
        </p>
        <div className="mt-4 grid grid-cols-3 gap-3">
          {tiles.map((tile) => (
            <div key={tile.id} data-limit={tile.id} className="rounded-xl border border-line bg-bg-1 px-3 py-3">
              <div className="text-[11px] font-medium tracking-wide text-fg-3 uppercase">{tile.label}</div>
              <div className={`mt-1 text-lg font-semibold tabular-nums ${tile.tone}`}>{money(tile.value)}</div>
              <div className="mt-0.5 text-[11px] text-fg-3">{tile.note}</div>
            </div>
          ))}
        </div>
        <p className="mt-4 flex items-start gap-2 rounded-lg bg-bg-3/60 px-3 py-2.5 text-xs leading-relaxed text-fg-2">
          <CheckCircle2 className="mt-px h-3.5 w-3.5 shrink-0 text-pos" aria-hidden="true" />
          {t('risk.welcome_note', "Limits apply to this connected account only (paper (demo) and live are separate). Today's loss, realized plus open positions, from 00:00 UTC. When it reaches the limit, this account is stopped automatically: every order is cancelled and every open position is closed, so the loss cannot grow further. You resume it when you are ready. Limits can be set as high as you like, but never switched off. Adjust them anytime in Settings.")}
        </p>
        <div className="mt-5 flex flex-col-reverse gap-2 sm:flex-row sm:justify-end">
          <button type="button" onClick={customize} className="rounded-lg border border-line px-4 py-2 text-sm font-medium text-fg-1 hover:bg-bg-3">
            {t('risk.customize_in_settings', 'Customize in Settings')}
          </button>
          <button type="button" onClick={proceed} className="rounded-lg bg-accent px-4 py-2 text-sm font-semibold text-bg-1 hover:brightness-110">
            {t('risk.got_it_continue', 'Got it, continue')}
          </button>
        </div>
      </div>
    </div>
  );
}
