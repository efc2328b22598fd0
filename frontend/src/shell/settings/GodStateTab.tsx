// God State: lifts the risk limits for 15, 30 or 60 minutes, or ends the override early.
import { Zap } from 'lucide-react';
import { useState } from 'react';
import { useI18n } from '../../core/i18n/store';
import { useTradingState } from '../../core/tradingState';
import { confirmDialog } from '../../core/window/confirm';
import { useConnectedAccounts } from './useSettingsAccounts';

export const GOD_DURATIONS = [15, 30, 60] as const;

function Key({ children }: { children: string }) {
  return <kbd className="rounded border border-line bg-bg-3 px-1.5 py-px font-mono text-[11px] text-fg-1">{children}</kbd>;
}

export function GodStateTab() {
  const t = useI18n((s) => s.t);
  const fmt = useI18n((s) => s.fmt);
  const godMode = useTradingState((s) => s.godMode);
  const godModeError = useTradingState((s) => s.godModeError);
  const connected = useConnectedAccounts().length > 0;
  const [minutes, setMinutes] = useState<number>(30);
  const [activating, setActivating] = useState(false);

  const activate = async () => {
    if (!connected) return;
    const yes = await confirmDialog(
      t('settings.god_activate_msg', 'Normal risk limits will be temporarily bypassed for {minutes} minutes. Kill switch and your exchange account balance still apply. Proceed with activating God State?', { minutes }),
      {
        title: t('settings.god_activate_title', 'Activate God State?'),
        confirmLabel: t('settings.god_activate_label', 'Activate ({minutes}m)', { minutes }),
        danger: true,
      },
    );
    if (!yes) return;
    setActivating(true);
    try {
      await useTradingState.getState().activateGodMode(minutes);
    } finally {
      setActivating(false);
    }
  };

  const deactivate = async () => {
    const yes = await confirmDialog(
      t('settings.god_deactivate_msg', 'Deactivate God State early? Your standard risk limits and safety caps will be immediately re-enforced.'),
      {
        title: t('godmode.deactivate_title', 'Deactivate God State?'),
        confirmLabel: t('settings.god_deactivate_label', 'Deactivate Now'),
      },
    );
    if (yes) await useTradingState.getState().deactivateGodMode();
  };

  return (
    <div className="flex max-h-[65vh] flex-col gap-4 overflow-y-auto pr-1" data-tab-content="god">
      <p className="text-sm leading-relaxed text-fg-2">
        {t('settings.god_intro', 'The agent can trade any size, on any exchange, beyond your normal daily limits. Kill switch and your actual account balance still apply. Those never change.')}
      </p>
      {connected ? null : (
        <div className="rounded-lg border border-warn/40 bg-warn/10 p-3" role="note">
          <p className="text-sm font-medium text-warn">{t('settings.god_connect_exchange', 'Connect an exchange account')}</p>
          <p className="mt-0.5 text-xs text-fg-2">{t('settings.god_connect_desc', 'God State requires at least one active exchange account connection to bypass limits.')}</p>
        </div>
      )}
      <p className="flex flex-wrap items-center gap-1.5 text-xs text-fg-3">
        <span>{t('settings.shortcut', 'Shortcut:')}</span>
        <Key>Ctrl/Cmd</Key>+<Key>Shift</Key>+<Key>G</Key>
        <span>{t('settings.god_shortcut_desc', 'toggles God State for 30 minutes from anywhere.')}</span>
      </p>
      <div className="rounded-xl border border-line bg-bg-2 p-4">
        <div className="flex items-center gap-2 text-sm">
          <span className="text-fg-3">{t('sentinel.status', 'Status')}:</span>
          {godMode.active ? (
            <span className="font-medium text-god" data-god-status="active">
              {t('settings.god_active_expires', 'active · expires {time}', { time: godMode.expires_at_ms ? fmt.time(godMode.expires_at_ms) : '--' })}
            </span>
          ) : (
            <span className="text-fg-2" data-god-status="inactive">{t('settings.inactive', 'inactive')}</span>
          )}
        </div>
        {godModeError ? <p role="alert" className="mt-2 text-xs text-neg">{godModeError}</p> : null}
        {godMode.active ? (
          <div className="mt-4 flex flex-wrap items-center gap-3">
            <p className="flex items-center gap-1.5 text-sm font-semibold text-god">
              <Zap size={14} />
              {t('god.active_reason', 'GOD STATE ACTIVE: your risk limits are lifted.')}
            </p>
            <button
              type="button"
              onClick={() => void deactivate()}
              className="rounded-lg border border-line px-3 py-1.5 text-sm text-fg-1 hover:bg-bg-3"
            >
              {t('settings.deactivate_now', 'Deactivate now')}
            </button>
          </div>
        ) : (
          <div className="mt-4 flex flex-wrap items-center gap-2">
            {GOD_DURATIONS.map((m) => (
              <button
                key={m}
                type="button"
                aria-pressed={minutes === m}
                disabled={!connected}
                onClick={() => setMinutes(m)}
                className={`rounded-lg border px-3 py-1.5 text-sm disabled:cursor-not-allowed disabled:opacity-50 ${minutes === m ? 'border-god bg-god/15 text-god' : 'border-line text-fg-2 hover:bg-bg-3'}`}
              >
                {m}m
              </button>
            ))}
            <button
              type="button"
              disabled={!connected || activating}
              onClick={() => void activate()}
              className="ml-auto flex items-center gap-1.5 rounded-lg bg-god px-3 py-1.5 text-sm font-semibold text-white hover:bg-god/90 disabled:cursor-not-allowed disabled:opacity-50"
            >
              <Zap size={14} />
              {activating ? t('settings.activating', 'Activating...') : t('settings.activate_for_min', 'Activate for {minutes} min', { minutes })}
            </button>
          </div>
        )}
      </div>
    </div>
  );
}
