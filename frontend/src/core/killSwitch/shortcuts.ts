// The two risk shortcuts; the App root calls them from its key listener.
import { connectedAccounts } from '../../exchanges/connections';
import { translate as t } from '../i18n/store';
import { toast } from '../toast';
import { useTradingState } from '../tradingState';
import { confirmDialog } from '../window/confirm';

/** The question before the kill switch is released, from the status panel or the shortcut. */
export function askDisarm(): Promise<boolean> {
  return confirmDialog(t('killswitch.confirm_resume_all_msg', 'Resume all trading across all accounts?'), {
    title: t('killswitch.disarm_title', 'Disarm Circuit Breaker'),
    confirmLabel: t('killswitch.resume_all_trading', 'Resume All Trading'),
    cancelLabel: t('killswitch.keep_stopped', 'Keep Stopped'),
  });
}

/** Ctrl + Shift + K: halts at once; releasing asks first, as the status panel does. */
export async function toggleKillSwitchShortcut(): Promise<void> {
  const store = useTradingState.getState();
  if (store.killSwitchOn) {
    if (!(await askDisarm())) return;
    await useTradingState.getState().setKillSwitch(false);
    toast.success(t('killswitch.trading_resumed', 'Trading resumed'));
    return;
  }
  await store.setKillSwitch(true, t('killswitch.reason_shortcut', 'Halt via keyboard shortcut'), 'cancel');
  toast.warn(
    t('killswitch.trading_halted', 'Trading halted'),
    t('killswitch.halted_body', 'New orders blocked and unfilled entry orders cancelled. Open positions were kept.'),
  );
}

/** Ctrl + Shift + G: turns God State on (asking, as a dangerous question) or off (asking). */
export async function godStateShortcut(): Promise<void> {
  if (connectedAccounts().length === 0) {
    toast.warn(t('app.god_state', 'God State'), t('god.connect_exchange_first', 'Connect an exchange account to activate God State.'));
    return;
  }
  const store = useTradingState.getState();
  if (store.godMode.active) {
    const yes = await confirmDialog(
      t('god.deactivate_early_msg', 'Deactivate God State early? Your standard risk limits and safety caps will be immediately re-enforced.'),
      { title: t('godmode.deactivate_title', 'Deactivate God State?'), confirmLabel: t('god.deactivate_now', 'Deactivate Now') },
    );
    if (yes && (await useTradingState.getState().deactivateGodMode())) {
      toast.info(t('god.off_title', 'God State off'), t('god.off_body', 'Your soft risk caps are enforced again.'));
    }
    return;
  }
  const yes = await confirmDialog(
    t('god.activate_msg', 'Normal risk limits will be temporarily bypassed for 30 minutes. Kill switch and your exchange account balance still apply. Proceed with activating God State?'),
    { title: t('god.activate_title', 'Activate God State?'), confirmLabel: t('god.activate_30m', 'Activate (30m)'), danger: true },
  );
  if (yes && (await useTradingState.getState().activateGodMode(30))) {
    toast.success(
      t('god.on_title', 'God State on'),
      t('god.on_body', 'Your risk limits are lifted for 30 minutes, daily loss included. Kill switch and paper (demo) mode still apply.'),
    );
  }
}
