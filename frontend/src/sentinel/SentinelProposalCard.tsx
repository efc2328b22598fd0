// The agent's proposal to turn the Sentinel on, as a card in the chat. What it arms with is what the
// card shows: level Scout, trading within the shown limits, the shown shield and directive.
import { useState, type ReactNode } from 'react';
import { useSessions } from '../agent/sessions';
import { useI18n } from '../core/i18n/store';
import { optionalAmount, optionalText } from '../core/schema';
import { z } from '../core/zod';
import { useTradingState } from '../core/tradingState';
import { venueDisplayName } from '../core/venues/catalog';
import { useExchanges } from '../exchanges/connections';
import { VenueLogo } from '../exchanges/VenueLogo';
import { accountChoiceText, clampShield, permissionsFor, proposalChoice, sentinelAccountLabel } from './account';
import { isActive, useSentinelStore, type ArmRequest } from './store';
import { TurnOffChoice } from './TurnOffChoice';

// The agent's proposal: each member read by type, one of another type counts as not sent.
const ProposalSchema = z.looseObject({
  exchange: optionalText,
  permission_level: optionalText,
  drawdown_shield_pct: optionalAmount,
  scouting_directive: optionalText,
});

export type SentinelProposal = z.infer<typeof ProposalSchema>;

/** The proposal's JSON text read leniently: anything unreadable gives an empty proposal. */
export function readProposal(text: unknown): SentinelProposal {
  let value: unknown = text;
  if (typeof text === 'string') {
    try {
      value = JSON.parse(text);
    } catch {
      return {};
    }
  }
  const read = ProposalSchema.safeParse(value);
  return read.success ? read.data : {};
}

export function proposalArmRequest(exchange: string, accountId: string | undefined, paper: boolean, shield: number, directive: string): ArmRequest {
  return {
    exchange,
    ...(accountId ? { accountId } : {}),
    cashMode: paper ? 'test' : 'live',
    drawdownShieldPct: clampShield(shield),
    ...(directive.trim() ? { customDirective: directive.trim() } : {}),
    permissions: permissionsFor('trade'),
  };
}

export interface SentinelProposalCardProps {
  proposal: SentinelProposal | string;
  superseded?: boolean;
  resolvedState?: 'accepted' | 'rejected' | 'revised';
}

type CardState = 'open' | 'arming' | 'accepted' | 'declined';

// What the card arms with; its order size is the one shown.
const TRADE_PERMISSIONS = permissionsFor('trade');

export function SentinelProposalCard({ proposal: raw, superseded = false, resolvedState }: SentinelProposalCardProps): ReactNode {
  const t = useI18n((s) => s.t);
  const fmt = useI18n((s) => s.fmt);
  const proposal = readProposal(raw);
  const activeExchange = useTradingState((s) => s.activeExchange);
  // Read so that the card follows a change of the active account.
  useTradingState((s) => s.activeExchangeAccountId);
  useTradingState((s) => s.paperMode);
  const accounts = useExchanges((s) => s.connected);
  const exchange = (typeof proposal.exchange === 'string' && proposal.exchange) || activeExchange || '';
  // The account armed is the one the card names: of the venue it names, never the active account of
  // another venue, and none at all when several of that venue could be meant.
  const choice = proposalChoice(exchange, accounts);
  const target = choice.target;
  // One Sentinel at a time: with one running, the card asks to turn it off first, as the dialog does.
  const record = useSentinelStore((s) => s.sentinel);
  const running = isActive(record) ? record : null;
  const [confirmingOff, setConfirmingOff] = useState(false);
  const paper = target?.paper ?? false;
  const [state, setState] = useState<CardState>(resolvedState === 'accepted' ? 'accepted' : resolvedState === 'rejected' ? 'declined' : 'open');
  const [shieldText, setShieldText] = useState(String(clampShield(proposal.drawdown_shield_pct ?? 5)));
  const [directive, setDirective] = useState(typeof proposal.scouting_directive === 'string' ? proposal.scouting_directive : '');
  const [failed, setFailed] = useState(false);
  const shield = clampShield(shieldText);
  const name = exchange ? venueDisplayName(exchange) : '';

  if (superseded) {
    return (
      <div className="rounded-xl border border-line bg-bg-2 p-3 text-sm opacity-60" data-testid="sentinel-proposal" data-state="superseded">
        <span className="font-semibold text-fg-1">{t('sentinel.proposal_title', 'Activate Didizaza Duvizeze')}</span>{' '}
        <span className="text-xs text-fg-3">{t('app.superseded', 'Superseded')}</span>
      </div>
    );
  }
  if (state === 'accepted') {
    return (
      <div className="rounded-xl border border-teal-500/40 bg-teal-500/10 p-3 text-sm" data-testid="sentinel-proposal" data-state="accepted">
        <div className="font-semibold text-teal-400">{t('sentinel.armed_title', 'Didizaza Duvizeze is on')}</div>
        <div className="text-xs text-fg-2">{t('sentinel.armed_desc', 'Watching {exchange} 24/7. {shield}% drawdown shield active.', { exchange: name, shield })}</div>
      </div>
    );
  }
  if (state === 'declined') {
    return (
      <div className="rounded-xl border border-line bg-bg-2 p-3 text-xs text-fg-3" data-testid="sentinel-proposal" data-state="declined">
        {t('sentinel.declined', 'Didizaza Duvizeze proposal declined.')}
      </div>
    );
  }

  const arm = async () => {
    if (!target || isActive(useSentinelStore.getState().sentinel)) return;
    setState('arming');
    setFailed(false);
    const conversation = useSessions.getState().currentId;
    const ok = await useSentinelStore.getState().arm(proposalArmRequest(target.exchange, target.accountId, target.paper, shield, directive));
    if (ok) {
      // Marked only once armed: a refused arm must not read back as "is on".
      if (conversation) useSessions.getState().markSessionHasSentinel(conversation, 'trade');
      setState('accepted');
    } else {
      setState('open');
      setFailed(true);
    }
  };

  return (
    <div className="rounded-xl border border-teal-500/40 bg-bg-2 p-4 text-sm" data-testid="sentinel-proposal" data-state={state}>
      <div className="flex items-center gap-2">
        {exchange && <VenueLogo name={exchange} size={20} />}
        <div className="min-w-0 flex-1">
          <div className="font-semibold text-fg-1">{t('sentinel.proposal_title', 'Activate Didizaza Duvizeze')} <span className="rounded bg-teal-500/15 px-1 text-[10px] text-teal-400">24/7</span></div>
          <div className="text-xs text-fg-3">{t('sentinel.proposal_subtitle', 'Always-on guardian for your {exchange} account', { exchange: name })}</div>
        </div>
      </div>
      <div className="mt-2 flex items-center gap-2 text-xs" data-testid="sentinel-proposal-account">
        {target ? (
          <>
            <span className={`rounded px-1.5 py-0.5 text-[10px] font-bold ${paper ? 'bg-sky-500/15 text-sky-400' : 'bg-amber-500/15 text-amber-400'}`}>{paper ? t('app.paper', 'PAPER') : t('app.live', 'LIVE')}</span>
            <span className="truncate font-semibold text-fg-1">{choice.label}</span>
          </>
        ) : choice.why === 'several' ? (
          <span className="text-neg" data-testid="sentinel-proposal-several">
            {t('sentinel.proposal_several_accounts', 'Several {exchange} accounts are connected. Make the one to guard your active account, then turn it on here.', { exchange: name })}
          </span>
        ) : choice.why === 'unknown' ? (
          <span className="text-neg" data-testid="sentinel-proposal-unknown">{accountChoiceText('unknown', accounts)}</span>
        ) : (
          <span className="text-neg">{name ? t('sentinel.proposal_no_account', 'No {exchange} account is connected.', { exchange: name }) : t('sentinel.no_account_connected', 'No Account Connected')}</span>
        )}
      </div>
      {running && state !== 'arming' && (
        <div className="mt-2 rounded-lg border border-warn/40 bg-warn/10 p-2 text-xs" data-testid="sentinel-one-at-a-time">
          <div className="font-semibold text-warn">
            {t('sentinel.already_active_on', 'Didizaza Duvizeze already active on {account}', {
              account: sentinelAccountLabel(running.exchange, running.accountId, running.cashMode === 'test', accounts),
            })}
          </div>
          <p className="mt-1 text-fg-2">
            {t('sentinel.one_account_at_a_time', 'Didizaza Duvizeze watches one connected account at a time. Turn off the one that is running before you turn it on here.')}
          </p>
          {confirmingOff ? (
            <TurnOffChoice record={running} onDone={() => setConfirmingOff(false)} />
          ) : (
            <button type="button" className="mt-2 rounded-lg border border-line bg-bg-3 px-3 py-1 text-fg-1 hover:bg-bg-1" data-testid="sentinel-disarm-current"
              onClick={() => setConfirmingOff(true)}>
              {t('sentinel.disarm_current_first', 'Turn off the current one first')}
            </button>
          )}
        </div>
      )}
      <div className="mt-3 text-xs">
        <div className="font-semibold text-fg-2">{t('sentinel.protection_level', 'Protection Level')}</div>
        <div className="mt-1 rounded-lg border border-accent bg-accent/10 p-2">
          <div className="font-semibold text-fg-1">{t('sentinel.level_scout', 'Scout')}</div>
          <div className="text-fg-3">{t('sentinel.level_scout_desc', 'Defend and capture opportunities')}</div>
        </div>
      </div>
      <label className="mt-3 flex flex-col gap-1 text-xs">
        <span className="font-semibold text-fg-2">{t('sentinel.shield_threshold', 'Drawdown Shield')}</span>
        <span className="flex items-center gap-2">
          <input
            type="number" min={1} max={25} step={0.5} value={shieldText} data-testid="sentinel-proposal-shield"
            className="w-20 rounded border border-line bg-bg-1 px-2 py-1 text-fg-1"
            onChange={(e) => setShieldText(e.target.value)}
            onBlur={() => setShieldText(String(shield))}
          />
          %
        </span>
        <span className="text-fg-3">{t('sentinel.shield_desc', 'Auto-intervenes when equity drops this much from peak')}</span>
      </label>
      <textarea
        value={directive}
        rows={2}
        maxLength={2000}
        placeholder={t('sentinel.directive_placeholder', "Custom instructions (e.g. 'Never sell my ETH position')")}
        className="mt-3 w-full rounded border border-line bg-bg-1 px-2 py-1 text-xs text-fg-1"
        onChange={(e) => setDirective(e.target.value)}
      />
      <details className="mt-2 text-xs text-fg-3">
        <summary className="cursor-pointer">{t('sentinel.advanced', 'Advanced settings')}</summary>
        <div className="mt-1 grid grid-cols-2 gap-1">
          <span>{t('sentinel.max_order', 'Max order size')}</span><span className="text-fg-1" data-testid="sentinel-proposal-max-order">{fmt.money(TRADE_PERMISSIONS.maxOrderUsd, { digits: 0 })}</span>
          <span>{t('sentinel.check_interval', 'Check interval')}</span><span className="text-fg-1">{fmt.duration(30_000)}</span>
          <span>{t('sentinel.mode', 'Mode')}</span><span className="text-fg-1">{paper ? t('app.paper', 'PAPER') : t('app.live', 'LIVE')}</span>
        </div>
      </details>
      {failed && <p role="alert" className="mt-2 text-xs text-neg">{t('sentinel.arm_failed', 'Didizaza Duvizeze was not turned on. Try again.')}</p>}
      <div className="mt-3 flex justify-end gap-2">
        <button type="button" className="rounded border border-line px-3 py-1 text-xs text-fg-2 hover:bg-bg-3" onClick={() => setState('declined')}>{t('app.decline', 'Decline')}</button>
        <button
          type="button"
          disabled={!target || !!running || state === 'arming'}
          data-testid="sentinel-proposal-arm"
          className="rounded bg-accent px-3 py-1 text-xs font-semibold text-bg-1 disabled:opacity-40"
          onClick={() => void arm()}
        >
          {state === 'arming' ? t('sentinel.arming', 'Turning on...') : t('sentinel.arm_button', 'Turn on Didizaza Duvizeze')}
        </button>
      </div>
    </div>
  );
}

export default SentinelProposalCard;
