// The agent asked to trade on another venue: a card asks before the active account changes. The
// switch lands on that venue's account of the current mode; when it has only an account of the other
// mode, the card names that mode before "Switch".
import { useEffect, useState } from 'react';
import { useI18n } from '../../core/i18n/store';
import { useUiIntents } from '../../core/intents';
import { useTradingState } from '../../core/tradingState';
import { assetClassOf, assetClassStyle, venueDisplayName } from '../../core/venues';
import { LivePaperBadge } from '../../core/widgets/LivePaperBadge';
import { VenueLogo } from '../../exchanges/VenueLogo';
import { switchTarget, type Connection, type SwitchTarget } from './accounts';
import { useConnectionList } from './connectionList';

/** Takes each switch request at once; a request naming the active venue needs no card. */
export function takeSwitchRequest(requested: string | null, activeExchange: string): string | null {
  if (!requested) return null;
  return requested.toLowerCase() === activeExchange.toLowerCase() ? null : requested;
}

/** What "Switch" does: the chosen account and its mode, passed explicitly. */
export function applySwitch(target: SwitchTarget): void {
  const account = target.account;
  const accountId = account ? account.accountId || account.exchangeKey || '' : '';
  useTradingState.getState().setActiveExchange(target.venue.toLowerCase(), accountId, target.paper);
  goHome?.();
}

let goHome: (() => void) | null = null;
/** The conversation list registers how the chat returns to its home view after a switch. */
export function setSwitchGoHome(fn: (() => void) | null): void {
  goHome = fn;
}

export function SwitchCard() {
  const t = useI18n((s) => s.t);
  const requested = useUiIntents((s) => s.requestedExchangeSwitch);
  const activeExchange = useTradingState((s) => s.activeExchange);
  const paperMode = useTradingState((s) => s.paperMode);
  const { connected } = useConnectionList();
  const [pending, setPending] = useState<string | null>(null);

  useEffect(() => {
    if (requested === null) return;
    useUiIntents.getState().setRequestedExchangeSwitch(null);
    const venue = takeSwitchRequest(requested, useTradingState.getState().activeExchange);
    if (venue) setPending(venue);
  }, [requested]);

  if (!pending) return null;
  const target = switchTarget(pending, connected as readonly Connection[], paperMode);
  const name = venueDisplayName(pending);
  const style = assetClassStyle[assetClassOf(pending)];
  const close = () => setPending(null);
  return (
    <div className="fixed inset-0 layer-confirm flex items-center justify-center bg-black/60 p-4" data-testid="switch-card" data-active={activeExchange}>
      <div role="dialog" aria-modal="true" className="w-full max-w-sm rounded-2xl border border-line bg-bg-1 p-6 text-fg-1 shadow-2xl">
        <div className="mb-3 flex items-center gap-3">
          <VenueLogo name={pending.toLowerCase()} size={36} />
          <div>
            <h2 className="text-lg font-semibold">{t('app.switch_to_q', 'Switch to {name}?', { name })}</h2>
            <p className="text-xs text-fg-3">{t('app.switch_context_sub', 'This changes your active trading context')}</p>
          </div>
        </div>
        <ul className="mb-5 space-y-1.5 text-sm text-fg-2">
          <li>• {t('app.switch_bullet_update', 'Dashboard, history, and market data will update')}</li>
          <li>• {t('app.switch_bullet_agent', 'Agent will trade on {name}', { name })}</li>
          <li className="flex items-center gap-1.5">
            <span className={`rounded px-1.5 text-[11px] font-semibold ${style.text} ${style.bg}`}>{style.label}</span>
            {t('app.switch_bullet_class', '{name} is a {assetClass} exchange', { name, assetClass: style.label })}
          </li>
        </ul>
        <div className="flex items-center justify-end gap-2">
          {target.modeChanges && <LivePaperBadge live={!target.paper} className="mr-auto" />}
          <button type="button" className="rounded-lg px-3 py-1.5 text-sm text-fg-2 hover:bg-bg-3" onClick={close}>
            {t('app.cancel', 'Cancel')}
          </button>
          <button
            type="button"
            className="rounded-lg bg-accent px-3 py-1.5 text-sm font-semibold text-white"
            onClick={() => {
              applySwitch(target);
              close();
            }}
          >
            {t('app.switch', 'Switch')}
          </button>
        </div>
      </div>
    </div>
  );
}
