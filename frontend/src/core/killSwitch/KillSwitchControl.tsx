// The header's kill button: halts trading everywhere or on chosen accounts and, once something is
// halted, shows what is stopped and offers to resume. It only presents the trading-state store.
import { Ban, Check, ChevronDown, Flame, OctagonAlert, Power } from 'lucide-react';
import { useEffect, useRef, useState } from 'react';
import { useShallow } from 'zustand/react/shallow';
import { isConnectionActive, useExchanges, type ConnectedAccount } from '../../exchanges/connections';
import { VenueLogo } from '../../exchanges/VenueLogo';
import { useI18n } from '../i18n/store';
import { useUiIntents } from '../intents';
import { Tooltip } from '../Tooltip';
import { parseClientScopeKey, useTradingState, type KillMode, type StopEntry } from '../tradingState';
import { venueDisplayName } from '../venues/catalog';
import { LivePaperBadge } from '../widgets/LivePaperBadge';
import { confirmDialog } from '../window/confirm';
import { Modal } from '../window/Modal';
import {
  connectionKey, connectionName, findConnectionByKey, KILL_MODES, killActionsSummary, killModeLabel, killModeReason,
  accountIdToShow,
} from './accounts';
import { askDisarm } from './shortcuts';

const TONE = {
  warn: { on: 'border-warn bg-warn/15 text-warn', text: 'text-warn' },
  neg: { on: 'border-neg bg-neg/15 text-neg', text: 'text-neg' },
} as const;

function ModeBadge({ mode }: { mode: KillMode }) {
  const tone = mode === 'flatten' ? 'bg-neg/15 text-neg' : 'bg-warn/15 text-warn';
  return <span className={`rounded px-1.5 py-px text-[10px] font-semibold whitespace-nowrap ${tone}`}>{killModeLabel(mode)}</span>;
}

function stoppedName(connections: readonly ConnectedAccount[], key: string): string {
  const c = findConnectionByKey(connections, key);
  return c ? connectionName(c) : venueDisplayName(parseClientScopeKey(key).exchange || key);
}

// ---------------------------------------------------------------------------------------------
// Status panel

function StatusPanel({ open, onClose, onHaltMore, connections }: {
  open: boolean; onClose(): void; onHaltMore(): void; connections: readonly ConnectedAccount[];
}) {
  const t = useI18n((s) => s.t);
  const s = useTradingState(useShallow((st) => ({
    on: st.killSwitchOn, reason: st.killSwitchReason, mode: st.killSwitchMode, actions: st.killSwitchActions,
    syncError: st.killSwitchSyncError, notice: st.killSwitchNotice, stopped: st.stoppedExchanges,
  })));
  const stopped = Object.entries(s.stopped);
  const summary = killActionsSummary(s.actions);
  const keepStopped = t('killswitch.keep_stopped', 'Keep Stopped');

  const disarm = async () => {
    if (!(await askDisarm())) return;
    await useTradingState.getState().setKillSwitch(false);
    onClose();
  };

  const resumeAll = async () => {
    const n = stopped.length;
    const yes = await confirmDialog(n === 1
      ? t('killswitch.confirm_resume_stopped_one', 'Resume trading across all {count} stopped account?', { count: n })
      : t('killswitch.confirm_resume_stopped_n', 'Resume trading across all {count} stopped accounts?', { count: n }), {
      title: t('killswitch.resume_all_stopped_title', 'Resume All Stopped Accounts'),
      confirmLabel: t('killswitch.resume_all', 'Resume All'),
      cancelLabel: keepStopped,
    });
    if (!yes) return;
    onClose();
    for (const [key] of stopped) await useTradingState.getState().resumeExchange(key);
  };

  const resumeOne = async (key: string) => {
    const name = stoppedName(connections, key);
    const yes = await confirmDialog(t('killswitch.confirm_resume_on', 'Resume trading on {name}?', { name }), {
      title: t('killswitch.resume_name', 'Resume {name}', { name }),
      confirmLabel: t('killswitch.resume_trading', 'Resume Trading'),
      cancelLabel: keepStopped,
    });
    if (!yes) return;
    const st = useTradingState.getState();
    if (!st.killSwitchOn && Object.keys(st.stoppedExchanges).length === 1 && st.stoppedExchanges[key]) onClose();
    await st.resumeExchange(key);
  };

  return (
    <Modal
      open={open}
      onClose={onClose}
      title={t('killswitch.status_title', 'Circuit Breaker Status')}
      subtitle={t('killswitch.status_subtitle', 'Trading halted on protected execution accounts.')}
      widthClass="max-w-[480px]"
    >
      <div className="flex flex-col gap-3" data-panel="kill-status">
        {s.on ? (
          <div className="rounded-lg border border-neg/40 bg-neg/10 p-3">
            <div className="flex items-center justify-between gap-2">
              <span className="text-sm font-semibold text-neg">{t('killswitch.all_accounts_halted', 'All Accounts Halted')}</span>
              <ModeBadge mode={s.mode} />
            </div>
            <p className="mt-1 text-xs text-fg-2">{s.reason || t('killswitch.emergency_halt_all', 'Emergency halt: all trading stopped')}</p>
            {summary ? <p className="mt-1 text-xs text-fg-3">{summary}</p> : null}
            {s.notice ? <p className="mt-1 text-xs text-warn" data-kill-notice="">{s.notice}</p> : null}
          </div>
        ) : null}
        {s.syncError ? (
          <p className="rounded-lg border border-warn/40 bg-warn/10 px-3 py-2 text-xs text-warn">
            {t('killswitch.sync_retry', '{error}. It will retry automatically.', { error: s.syncError })}
          </p>
        ) : null}
        <div className="flex items-center justify-between text-xs">
          <span className="font-semibold tracking-wide text-fg-2 uppercase">{t('killswitch.protected_accounts', 'Protected Accounts')}</span>
          <span className="text-fg-3">
            {s.on
              ? t('killswitch.all_linked_accounts', 'All Linked Accounts')
              : t('killswitch.n_stopped', '{count} Stopped', { count: stopped.length })}
          </span>
        </div>
        {!s.on ? (
          <ul className="flex max-h-64 flex-col gap-1.5 overflow-y-auto">
            {stopped.map(([key, entry]) => (
              <StoppedRow key={key} stopKey={key} entry={entry} connections={connections} onResume={() => void resumeOne(key)} />
            ))}
          </ul>
        ) : null}
        <div className="flex justify-end gap-2 border-t border-line pt-3">
          {s.on ? (
            <button type="button" className="rounded-lg bg-pos px-3 py-1.5 text-sm font-semibold text-black hover:bg-pos/90" onClick={() => void disarm()}>
              {t('killswitch.resume_all_disarm', 'Resume All Trading (Disarm)')}
            </button>
          ) : (
            <>
              <button type="button" className="rounded-lg border border-line px-3 py-1.5 text-sm text-fg-2 hover:bg-bg-3" onClick={onHaltMore}>
                {t('killswitch.halt_more', 'Halt More...')}
              </button>
              <button type="button" className="rounded-lg bg-pos px-3 py-1.5 text-sm font-semibold text-black hover:bg-pos/90" onClick={() => void resumeAll()}>
                {t('killswitch.resume_all_count', 'Resume All ({count})', { count: stopped.length })}
              </button>
            </>
          )}
        </div>
      </div>
    </Modal>
  );
}

function StoppedRow({ stopKey, entry, connections, onResume }: {
  stopKey: string; entry: StopEntry; connections: readonly ConnectedAccount[]; onResume(): void;
}) {
  const t = useI18n((s) => s.t);
  const c = findConnectionByKey(connections, stopKey);
  const summary = killActionsSummary(entry.actions);
  const exchange = c?.exchange ?? parseClientScopeKey(stopKey).exchange;
  return (
    <li className="flex items-center gap-2.5 rounded-lg border border-line bg-bg-3/50 px-2.5 py-2" data-stopped={stopKey}>
      <VenueLogo name={exchange} size={24} />
      <div className="min-w-0 flex-1">
        <div className="flex items-center gap-1.5">
          <span className="truncate text-sm font-medium text-fg-1">{stoppedName(connections, stopKey)}</span>
          <ModeBadge mode={entry.mode} />
          {c ? <LivePaperBadge live={!c.testnet} /> : null}
        </div>
        <div className="truncate text-xs text-fg-3">
          {entry.reason || t('killswitch.halted', 'Halted')}
          {summary ? ` · ${summary}` : ''}
        </div>
      </div>
      <button type="button" className="rounded-md border border-pos/50 px-2 py-1 text-xs font-medium text-pos hover:bg-pos/10" onClick={onResume}>
        {t('sentinel.resume', 'Resume')}
      </button>
    </li>
  );
}

// ---------------------------------------------------------------------------------------------
// Kill panel

function AccountLine({ c, active, all }: { c: ConnectedAccount; active: boolean; all: readonly ConnectedAccount[] }) {
  const t = useI18n((s) => s.t);
  const id = accountIdToShow(c, all);
  return (
    <>
      <VenueLogo name={c.exchange} size={22} />
      <span className="min-w-0 flex-1 truncate text-left">
        <span className="text-sm text-fg-1">{connectionName(c)}</span>
        {id ? <span className="ml-1.5 text-xs text-fg-3">{id}</span> : null}
      </span>
      {active ? <span className="rounded bg-accent/15 px-1.5 py-px text-[10px] font-semibold text-accent">{t('exchange.active_badge', 'Active')}</span> : null}
      <LivePaperBadge live={!c.testnet} />
    </>
  );
}

function KillPanel({ open, onClose, connections }: { open: boolean; onClose(): void; connections: readonly ConnectedAccount[] }) {
  const t = useI18n((s) => s.t);
  const scope = useTradingState(useShallow((st) => ({ exchange: st.activeExchange, account: st.activeExchangeAccountId, paper: st.paperMode })));
  const [selected, setSelected] = useState<string[]>([]);
  const [everywhere, setEverywhere] = useState(false);
  const [mode, setMode] = useState<KillMode>('cancel');
  const [reason, setReason] = useState('');
  const [listOpen, setListOpen] = useState(false);
  const selector = useRef<HTMLDivElement>(null);

  const isActive = (c: ConnectedAccount) => isConnectionActive(c, scope.exchange, scope.account, scope.paper);
  const preferred = () => {
    const c = connections.find(isActive) ?? connections[0];
    return c ? [connectionKey(c)] : [];
  };

  // Every opening starts from the active account, halt mode and no reason.
  useEffect(() => {
    if (!open) return;
    setSelected(preferred());
    setEverywhere(false);
    setMode('cancel');
    setReason('');
    setListOpen(false);
  }, [open]);

  // Accounts that arrive while the panel is open: with none chosen yet, the active one is.
  useEffect(() => {
    if (open && connections.length > 0) setSelected((current) => (current.length > 0 ? current : preferred()));
  }, [open, connections]);

  useEffect(() => {
    if (!listOpen) return undefined;
    const onDown = (e: MouseEvent) => {
      if (!(e.target instanceof Node && selector.current?.contains(e.target))) setListOpen(false);
    };
    document.addEventListener('mousedown', onDown);
    return () => document.removeEventListener('mousedown', onDown);
  }, [listOpen]);

  const total = connections.length;
  const toggle = (key: string) => {
    setEverywhere(false);
    setSelected((current) => {
      if (!current.includes(key)) return [...current, key];
      return current.length === 1 ? current : current.filter((k) => k !== key);
    });
  };
  const toggleEverywhere = () => {
    if (everywhere) {
      setEverywhere(false);
      setSelected(preferred());
    } else {
      setEverywhere(true);
      setSelected(connections.map(connectionKey));
    }
  };

  const single = !everywhere && selected.length === 1 ? connections.find((c) => connectionKey(c) === selected[0]) : undefined;

  const execute = async () => {
    const action = killModeLabel(mode);
    const why = reason.trim() || killModeReason(mode);
    let target: string;
    if (everywhere) {
      target = total === 1
        ? t('killswitch.target_all_one', 'all {count} connected account (everywhere)', { count: total })
        : t('killswitch.target_all_n', 'all {count} connected accounts (everywhere)', { count: total });
    } else if (selected.length === 1) {
      const c = findConnectionByKey(connections, selected[0]!);
      target = c ? `${connectionName(c)} (${c.testnet ? t('risk.badge_paper', 'Paper') : t('risk.badge_live', 'Live')})` : selected[0]!;
    } else {
      target = t('killswitch.n_selected_accounts', '{count} selected accounts', { count: selected.length });
    }
    const yes = await confirmDialog(
      t('killswitch.confirm_execute_msg', 'Are you sure you want to execute Kill? This will {action} on {target}.', { action: action.toLowerCase(), target }),
      {
        title: t('killswitch.confirm_title', 'Confirm: {action}', { action }),
        confirmLabel: t('killswitch.confirm_yes', 'Yes, {action}', { action }),
        cancelLabel: t('app.cancel', 'Cancel'),
        danger: true,
      },
    );
    if (!yes) return;
    onClose();
    const st = useTradingState.getState();
    if (everywhere) {
      await st.setKillSwitch(true, why, mode);
      return;
    }
    // All at once: a slow answer for one account must not leave the next one trading.
    const keys = selected.map((key) => {
      const c = findConnectionByKey(connections, key);
      return c ? connectionKey(c) : key;
    });
    await st.stopExchanges(keys, why, mode);
  };

  const chips = [
    t('killswitch.chip_stepping_away', 'Stepping away'),
    t('killswitch.chip_high_volatility', 'High volatility'),
    t('killswitch.chip_anomaly', 'Anomaly'),
  ];

  return (
    <Modal open={open} onClose={onClose} title={t('killswitch.kill', 'Kill')} subtitle={t('killswitch.arm_subtitle', 'Emergency circuit breaker across trading accounts.')} widthClass="max-w-[480px]">
      <div className="flex flex-col gap-4" data-panel="kill">
        <section>
          <div className="mb-1.5 flex items-center justify-between text-xs">
            <span className="font-semibold tracking-wide text-fg-2 uppercase">{t('killswitch.target_account', 'Target Account')}</span>
            {total > 1 ? (
              <span className="text-fg-3">{t('killswitch.n_of_m_selected', '{selected} / {total} selected', { selected: selected.length, total })}</span>
            ) : null}
          </div>
          <div ref={selector} className="relative">
            <button
              type="button"
              aria-haspopup="listbox"
              aria-expanded={listOpen}
              data-kill-target=""
              className="flex w-full items-center gap-2 rounded-lg border border-line bg-bg-3/60 px-3 py-2 hover:border-fg-3"
              onClick={() => setListOpen((v) => !v)}
            >
              {everywhere ? (
                <span className="min-w-0 flex-1 text-left">
                  <span className="block text-sm font-medium text-neg">{t('killswitch.everywhere_all', 'Everywhere (all accounts)')}</span>
                  <span className="block text-xs text-fg-3">
                    {total === 1
                      ? t('killswitch.halts_across_one', 'Halts trading, Auto Mode and Didizaza Duvizeze across all {count} linked account', { count: total })
                      : t('killswitch.halts_across_n', 'Halts trading, Auto Mode and Didizaza Duvizeze across all {count} linked accounts', { count: total })}
                  </span>
                </span>
              ) : single ? (
                <AccountLine c={single} active={isActive(single)} all={connections} />
              ) : (
                <span className="flex-1 text-left text-sm text-fg-2">{t('killswitch.n_accounts_selected', '{count} accounts selected', { count: selected.length })}</span>
              )}
              <ChevronDown size={14} className="shrink-0 text-fg-3" />
            </button>
            {listOpen ? (
              <div role="listbox" aria-multiselectable="true" className="absolute inset-x-0 top-full z-20 mt-1 max-h-64 overflow-y-auto rounded-lg border border-line bg-bg-2 p-1 shadow-2xl">
                {total === 0 ? (
                  <p className="px-2 py-2 text-xs text-fg-3">{t('killswitch.no_accounts', 'No connected accounts configured')}</p>
                ) : (
                  <>
                    <button type="button" role="option" aria-selected={everywhere} data-option="everywhere" className="flex w-full items-start gap-2 rounded px-2 py-1.5 text-left hover:bg-bg-3" onClick={toggleEverywhere}>
                      <Check size={14} className={`mt-0.5 shrink-0 ${everywhere ? 'text-neg' : 'invisible'}`} />
                      <span>
                        <span className="block text-sm font-medium text-neg">
                          {total === 1
                            ? t('killswitch.everywhere_one', 'Everywhere (all {count} account)', { count: total })
                            : t('killswitch.everywhere_n', 'Everywhere (all {count} accounts)', { count: total })}
                        </span>
                        <span className="block text-xs text-fg-3">{t('killswitch.global_stop_desc', 'Global stop: also halts Auto Mode and Didizaza Duvizeze for every account')}</span>
                      </span>
                    </button>
                    {connections.map((c) => {
                      const key = connectionKey(c);
                      const on = selected.includes(key);
                      return (
                        <button key={key} type="button" role="option" aria-selected={on} data-option={key} className="flex w-full items-center gap-2 rounded px-2 py-1.5 hover:bg-bg-3" onClick={() => toggle(key)}>
                          <Check size={14} className={`shrink-0 ${on ? 'text-accent' : 'invisible'}`} />
                          <AccountLine c={c} active={isActive(c)} all={connections} />
                        </button>
                      );
                    })}
                  </>
                )}
              </div>
            ) : null}
          </div>
        </section>

        <section>
          <div className="mb-1.5 text-xs font-semibold tracking-wide text-fg-2 uppercase">{t('killswitch.action_mode', 'Action Mode')}</div>
          <div className="grid grid-cols-2 gap-2">
            {KILL_MODES.map((m) => {
              const Icon = m.mode === 'flatten' ? Flame : Ban;
              const on = mode === m.mode;
              return (
                <button
                  key={m.mode}
                  type="button"
                  aria-pressed={on}
                  data-mode={m.mode}
                  className={`flex items-center justify-center gap-1.5 rounded-lg border px-2 py-2 text-sm font-medium ${on ? TONE[m.tone].on : `border-line ${TONE[m.tone].text} hover:bg-bg-3`}`}
                  onClick={() => setMode(m.mode)}
                >
                  <Icon size={14} />
                  {m.label()}
                </button>
              );
            })}
          </div>
          <p className="mt-2 text-xs text-fg-3">
            {mode === 'cancel' ? (
              <><b className="text-warn">{t('killswitch.halt_colon', 'Halt:')}</b>{' '}{t('killswitch.halt_desc', 'Freezes new orders and cancels all unfilled entry orders immediately. Open positions and their SL/TP protection remain intact.')}</>
            ) : (
              <><b className="text-neg">{t('killswitch.flatten_colon', 'Flatten:')}</b>{' '}{t('killswitch.flatten_desc', 'Emergency exit: Freezes new orders, cancels all open orders, and market-closes every open position to cash.')}</>
            )}
          </p>
        </section>

        <section>
          <label htmlFor="kill-reason" className="mb-1.5 block text-xs font-semibold tracking-wide text-fg-2 uppercase">{t('killswitch.reason_optional', 'Reason (Optional)')}</label>
          <div className="mb-2 flex flex-wrap gap-1.5">
            {chips.map((text) => (
              <button key={text} type="button" className="rounded-full border border-line px-2.5 py-0.5 text-xs text-fg-2 hover:bg-bg-3" onClick={() => setReason(text)}>
                {text}
              </button>
            ))}
          </div>
          <input
            id="kill-reason"
            type="text"
            value={reason}
            onChange={(e) => setReason(e.target.value)}
            placeholder={t('killswitch.reason_placeholder', 'e.g. stepping away, extreme market volatility')}
            className="w-full rounded-lg border border-line bg-bg-3/60 px-3 py-2 text-sm text-fg-1 placeholder:text-fg-3 focus:border-fg-3 focus:outline-none"
          />
        </section>

        <div className="flex justify-end gap-2 border-t border-line pt-3">
          <button type="button" className="rounded-lg border border-line px-3 py-1.5 text-sm text-fg-2 hover:bg-bg-3" onClick={onClose}>
            {t('app.cancel', 'Cancel')}
          </button>
          <button
            type="button"
            disabled={selected.length === 0}
            className="flex items-center gap-1.5 rounded-lg bg-neg px-3 py-1.5 text-sm font-semibold text-white hover:bg-neg/90 disabled:cursor-not-allowed disabled:opacity-40"
            onClick={() => void execute()}
          >
            <OctagonAlert size={15} />
            {t('killswitch.execute_kill', 'Execute Kill')}
          </button>
        </div>
      </div>
    </Modal>
  );
}

// ---------------------------------------------------------------------------------------------

export function KillSwitchControl() {
  const t = useI18n((s) => s.t);
  const on = useTradingState((s) => s.killSwitchOn);
  const stoppedKeys = useTradingState(useShallow((s) => Object.keys(s.stoppedExchanges)));
  const [statusOpen, setStatusOpen] = useState(false);
  const [killOpen, setKillOpen] = useState(false);
  // Subscribed, so accounts that arrive while a panel is open show up in it and in the label.
  const connections = useExchanges((s) => s.connected) as readonly ConnectedAccount[];
  const requested = useUiIntents((s) => s.requestedModal);

  useEffect(() => {
    if (requested !== 'kill_switch') return;
    const st = useTradingState.getState();
    if (st.killSwitchOn || Object.keys(st.stoppedExchanges).length > 0) setStatusOpen(true);
    else setKillOpen(true);
    useUiIntents.getState().setRequestedModal(null);
  }, [requested]);

  let button;
  if (on) {
    button = (
      <button
        type="button"
        data-kill-state="on"
        title={t('killswitch.all_stopped_title', 'All trading stopped. Click to release.')}
        className="flex animate-pulse items-center gap-1.5 rounded-full bg-neg px-3 py-1 text-xs font-semibold text-white shadow-[0_0_12px_rgb(var(--neg-rgb)/0.6)]"
        onClick={() => setStatusOpen(true)}
      >
        <span className="vorn-live-dot inline-block h-2 w-2 rounded-full bg-white shadow-[0_0_6px_white]" />
        {t('killswitch.all_stopped', 'All Stopped')}
      </button>
    );
  } else if (stoppedKeys.length > 0) {
    const label = stoppedKeys.length === 1
      ? t('killswitch.name_stopped', '{name} Stopped', { name: stoppedName(connections, stoppedKeys[0]!) })
      : t('killswitch.n_accounts_stopped', '{count} Accounts Stopped', { count: stoppedKeys.length });
    button = (
      <button
        type="button"
        data-kill-state="some"
        title={`${label}. ${t('killswitch.click_to_manage', 'Click to manage and resume.')}`}
        className="flex items-center gap-1.5 rounded-full border border-warn/60 bg-warn/15 px-3 py-1 text-xs font-semibold text-warn"
        onClick={() => setStatusOpen(true)}
      >
        <span className="inline-block h-2 w-2 animate-pulse rounded-full bg-warn" />
        <span className="max-w-40 truncate">{label}</span>
      </button>
    );
  } else {
    button = (
      <Tooltip content={t('tooltip.kill_switch', 'Emergency circuit breaker to halt trading')} position="bottom">
        <button
          type="button"
          data-kill-state="off"
          className="flex items-center gap-1.5 rounded-lg border border-neg/70 px-2.5 py-1 text-xs font-semibold text-neg hover:bg-neg/10"
          onClick={() => setKillOpen(true)}
        >
          <Power size={13} />
          {t('killswitch.kill', 'Kill')}
        </button>
      </Tooltip>
    );
  }

  return (
    <>
      {button}
      <StatusPanel
        open={statusOpen}
        connections={connections}
        onClose={() => setStatusOpen(false)}
        onHaltMore={() => {
          setStatusOpen(false);
          setKillOpen(true);
        }}
      />
      <KillPanel open={killOpen} connections={connections} onClose={() => setKillOpen(false)} />
    </>
  );
}
