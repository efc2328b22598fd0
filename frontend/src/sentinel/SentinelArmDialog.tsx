// The dialog that turns the Sentinel on (or, in configure mode, changes its settings).
import { useState, type ReactNode } from 'react';
import { useModelStore } from '../account/models';
import { useAgentStream } from '../agent/agentStream';
import { useSessions } from '../agent/sessions';
import { getFmt, useI18n, translate } from '../core/i18n/store';
import { useUiIntents } from '../core/intents';
import { toast } from '../core/toast';
import { Modal } from '../core/window/Modal';
import { useExchanges } from '../exchanges/connections';
import { accountChoiceText, armChoice, armMessage, choiceLabel, clampShield, permissionsFor, sentinelAccountLabel, SHIELD_MAX, SHIELD_MIN, type SentinelMode } from './account';
import { isActive, useSentinelStore, type ArmRequest } from './store';
import { TurnOffChoice } from './TurnOffChoice';

function whenLabel(now: Date): string {
  return getFmt().dateTime(now, { day: 'numeric', month: 'short', hour: '2-digit', minute: '2-digit' });
}

/** Turns the Sentinel on in a conversation of its own; the agent is told only once the backend armed it. */
export async function turnOn(request: ArmRequest, account: string, mode: SentinelMode, directive: string): Promise<boolean> {
  const sessions = useSessions.getState();
  const title = translate('sentinel.session_title_run', 'Didizaza Duvizeze · {account} · {when}', { account, when: whenLabel(new Date()) });
  const id = sessions.newSession(title);
  sessions.markSessionHasSentinel(id, mode);
  sessions.selectSession(id);
  const armed = await useSentinelStore.getState().arm(request);
  if (!armed) {
    toast.error(translate('sentinel.arm_failed', 'Didizaza Duvizeze was not turned on. Try again.'));
    return false;
  }
  if (useSessions.getState().currentId !== id) return true;
  const message = armMessage(account, mode, request.drawdownShieldPct ?? 5, directive);
  await useAgentStream.getState().sendUserMessage(message, [], translate('sentinel.arm_button', 'Turn on Didizaza Duvizeze'));
  const threadId = useSessions.getState().sessions.find((s) => s.id === id)?.threadId;
  if (threadId) await useSentinelStore.getState().updateThread(request.exchange, threadId);
  return true;
}

function ModeChoice({ mode, chosen, title, desc, onChoose }: { mode: SentinelMode; chosen: boolean; title: string; desc: string; onChoose(m: SentinelMode): void }) {
  return (
    <button
      type="button"
      role="radio"
      aria-checked={chosen}
      data-testid={`sentinel-mode-${mode}`}
      className={`flex-1 rounded-lg border p-3 text-left ${chosen ? 'border-accent bg-accent/10' : 'border-line hover:bg-bg-3'}`}
      onClick={() => onChoose(mode)}
    >
      <div className="text-sm font-semibold text-fg-1">{title}</div>
      <div className="mt-1 text-xs text-fg-3">{desc}</div>
    </button>
  );
}

export interface SentinelArmDialogProps {
  onClose(): void;
  configureMode?: boolean;
  initialDirective?: string;
}

export function SentinelArmDialog({ onClose, configureMode = false, initialDirective }: SentinelArmDialogProps): ReactNode {
  const t = useI18n((s) => s.t);
  const record = useSentinelStore((s) => s.sentinel);
  const accounts = useExchanges((s) => s.connected);
  const active = isActive(record) ? record : null;
  const [mode, setMode] = useState<SentinelMode | null>(() => (configureMode && active ? (active.permissions?.watchOnly ? 'watch' : 'trade') : null));
  const [directive, setDirective] = useState(() => initialDirective ?? (configureMode ? (active?.customDirective ?? '') : ''));
  const [shieldText, setShieldText] = useState(() => String(configureMode && active?.drawdownShieldPct ? clampShield(active.drawdownShieldPct) : 5));
  const [saving, setSaving] = useState(false);
  const [failed, setFailed] = useState(false);
  // The account named is the account armed: both come from one choice, and none when it cannot be told.
  const choice = armChoice(accounts);
  const target = choice.target;
  const account = choiceLabel(choice, accounts);
  const otherActive = !configureMode && active !== null;
  const [confirmingOff, setConfirmingOff] = useState(false);
  const shield = clampShield(shieldText);
  const wasTrading = configureMode && active !== null && !active.permissions?.watchOnly;

  const save = async () => {
    if (!active?.exchange || !mode) return;
    setSaving(true);
    setFailed(false);
    const ok = await useSentinelStore.getState().updateConfig(active.exchange, {
      customDirective: directive.trim() || undefined,
      drawdownShieldPct: shield,
      permissions: permissionsFor(mode),
    });
    setSaving(false);
    // A switch that did not go through must not look done: the dialog stays with the failure.
    if (ok) onClose();
    else setFailed(true);
  };

  const invoke = () => {
    if (!target || !mode || otherActive) return;
    const model = useModelStore.getState().slug;
    const request: ArmRequest = {
      exchange: target.exchange,
      ...(target.accountId ? { accountId: target.accountId } : {}),
      cashMode: target.paper ? 'test' : 'live',
      ...(model ? { model } : {}),
      drawdownShieldPct: shield,
      ...(directive.trim() ? { customDirective: directive.trim() } : {}),
      permissions: permissionsFor(mode),
    };
    onClose();
    void turnOn(request, account, mode, directive);
  };

  const connect = () => {
    onClose();
    useUiIntents.getState().setRequestedModal('exchanges');
  };

  const title = configureMode ? t('sentinel.configure_title', 'Configure Didizaza Duvizeze') : t('sentinel.title', 'Didizaza Duvizeze');
  const disabled = saving || otherActive || mode === null;
  return (
    <Modal
      open
      onClose={onClose}
      title={title}
      subtitle={`${t('sentinel.modal_subtitle_plan', 'Market guardian and opportunity scanner')} (${account})`}
      attention="sentinel"
    >
      <div className="flex flex-col gap-4" data-testid="sentinel-arm-dialog">
        {otherActive && (
          <div className="rounded-lg border border-warn/40 bg-warn/10 p-3 text-sm" data-testid="sentinel-one-at-a-time">
            <div className="font-semibold text-warn">
              {t('sentinel.already_active_on', 'Didizaza Duvizeze already active on {account}', {
                account: sentinelAccountLabel(active?.exchange, active?.accountId, active?.cashMode === 'test', accounts),
              })}
            </div>
            <p className="mt-1 text-xs text-fg-2">
              {t('sentinel.one_account_at_a_time', 'Didizaza Duvizeze watches one connected account at a time. Turn off the one that is running before you turn it on here.')}
            </p>
            {confirmingOff && active ? (
              <TurnOffChoice record={active} onDone={() => setConfirmingOff(false)} />
            ) : (
              <button
                type="button"
                className="mt-2 rounded-lg border border-line bg-bg-3 px-3 py-1 text-xs text-fg-1 hover:bg-bg-1"
                data-testid="sentinel-disarm-current"
                onClick={() => setConfirmingOff(true)}
              >
                {t('sentinel.disarm_current_first', 'Turn off the current one first')}
              </button>
            )}
          </div>
        )}
        <div>
          <div className="mb-2 text-sm font-semibold text-fg-1">{t('sentinel.mode_question', 'What should it do?')}</div>
          <div className="flex gap-2" role="radiogroup">
            <ModeChoice
              mode="watch"
              chosen={mode === 'watch'}
              title={t('sentinel.mode_watch_title', 'Watch and tell me')}
              desc={t('sentinel.mode_watch_desc', 'It watches this account and the markets you name, and sends you updates and signals. It never trades.')}
              onChoose={setMode}
            />
            <ModeChoice
              mode="trade"
              chosen={mode === 'trade'}
              title={t('sentinel.mode_trade_title', 'Trade for me')}
              desc={t('sentinel.mode_trade_desc', 'It also buys and sells by itself, always inside the risk limits of this account.')}
              onChoose={setMode}
            />
          </div>
          {wasTrading && mode === 'watch' && (
            <p className="mt-2 text-xs text-warn">{t('sentinel.mode_switch_note', 'Anything it opened by itself will be closed.')}</p>
          )}
        </div>
        <label className="flex flex-col gap-1">
          <span className="text-sm font-semibold text-fg-1">
            {t('sentinel.directive_title', 'What should it keep in mind?')} <span className="font-normal text-fg-3">({t('app.optional', 'Optional')})</span>
          </span>
          {/* The dialog starts here: a key pressed at once (the dialog may open on an agent's reply)
              only types, it never turns anything on or off. */}
          <textarea
            data-autofocus
            value={directive}
            rows={3}
            maxLength={2000}
            placeholder={t('sentinel.directive_placeholder_v3', 'e.g. Tell me what gold is doing every 15 minutes. Or: focus on SOL/USDT and keep losses small.')}
            className="rounded-lg border border-line bg-bg-1 px-3 py-2 text-sm text-fg-1"
            onChange={(e) => setDirective(e.target.value)}
          />
        </label>
        <label className="flex flex-col gap-1">
          <span className="text-sm font-semibold text-fg-1">{t('sentinel.shield_threshold', 'Drawdown Shield')}</span>
          <span className="flex items-center gap-2">
            <input
              type="number"
              min={SHIELD_MIN}
              max={SHIELD_MAX}
              step={0.5}
              value={shieldText}
              data-testid="sentinel-shield"
              className="w-24 rounded-lg border border-line bg-bg-1 px-2 py-1 text-sm text-fg-1"
              onChange={(e) => setShieldText(e.target.value)}
              onBlur={() => setShieldText(String(shield))}
            />
            <span className="text-sm text-fg-2">%</span>
          </span>
          <span className="text-xs text-fg-3">
            {mode === 'watch'
              ? t('sentinel.shield_watch_desc', 'You are told if the account falls this much from its highest point during this Didizaza Duvizeze run. Nothing is sold.')
              : t('sentinel.shield_trade_desc', 'Everything it bought is sold and this account is stopped if the account falls this much from its highest point during this Didizaza Duvizeze run.')}
          </span>
        </label>
        {failed && (
          <p role="alert" className="text-sm text-neg">{t('sentinel.brief_failed', 'That did not save. Try again.')}</p>
        )}
        {!configureMode && !target && choice.why !== 'none' ? (
          <p role="alert" className="rounded-lg border border-line p-3 text-sm text-neg" data-testid="sentinel-account-untold">{accountChoiceText(choice.why, accounts)}</p>
        ) : !configureMode && !target ? (
          <div className="flex items-center justify-between gap-3 rounded-lg border border-line p-3">
            <span className="text-sm text-fg-2">{t('sentinel.no_account_gate', 'Connect an exchange account to turn on Didizaza Duvizeze.')}</span>
            <button type="button" className="rounded-lg bg-accent px-3 py-1.5 text-sm font-semibold text-bg-1" onClick={connect}>
              {t('exchange.connect', 'Connect')}
            </button>
          </div>
        ) : (
          <div className="flex justify-end gap-2">
            <button type="button" className="rounded-lg border border-line px-3 py-1.5 text-sm text-fg-2 hover:bg-bg-3" onClick={onClose}>
              {t('app.cancel', 'Cancel')}
            </button>
            <button
              type="button"
              disabled={disabled}
              data-testid="sentinel-invoke"
              className="rounded-lg bg-accent px-3 py-1.5 text-sm font-semibold text-bg-1 disabled:cursor-not-allowed disabled:opacity-40"
              onClick={() => (configureMode ? void save() : invoke())}
            >
              {configureMode
                ? saving ? t('app.saving', 'Saving...') : t('sentinel.save_config', 'Save Configuration')
                : saving ? t('sentinel.arming', 'Turning on...') : t('sentinel.invoke', 'Invoke Didizaza Duvizeze')}
            </button>
          </div>
        )}
      </div>
    </Modal>
  );
}
