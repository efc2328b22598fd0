// The agent's proposal of an Auto Mode run: the goal, its chances, trigger and constraints, the
// goals and run limits to tweak, and three answers (start, revise, decline).
import { Moon } from 'lucide-react';
import { useMemo, useState, type ReactNode } from 'react';
import { z } from '../core/zod';
import { appServerClient } from '../agent/appServerClient';
import { getExchangeRisk, useRiskSettings } from '../agent/riskSettings';
import { useSessions } from '../agent/sessions';
import { openUrl } from '../core/bridge/http';
import { siteBase } from '../core/endpoints';
import { useActiveAccountEquity } from '../core/equity';
import { currencySymbol, formatMoney } from '../core/format/money';
import { getFmt, useI18n } from '../core/i18n/store';
import type { Translator } from '../core/i18n/translator';
import { optionalNumber, optionalText } from '../core/schema';
import { isDesktop } from '../core/shellBridge';
import { useTradingState } from '../core/tradingState';
import { useAccountCurrency } from '../core/venues/accountCurrency';
import { venueDisplayName } from '../core/venues/catalog';
import { VenueLogo } from '../exchanges/VenueLogo';
import { openArmModal } from '../sentinel/armDialog';
import { parseDuration, readAgentMoney, readTypedMoney, readTypedNumber, readTypedPercent } from './format';
import { plainNumber } from '../core/format/parse';
import { fetchRunEquity, newRun, useAutoRunStore } from './runStore';
import { MAX_RUN_MS, type AutoGoal, type AutoRun } from './types';
import { isComposingKey } from '../chat/keys';

const nullableNumber = optionalNumber.nullable().catch(undefined);
/** A run limit as the agent sends it: a number or a text, read later by the same reader as a typed one. */
const limitValue = z.union([z.number(), z.string()]).nullable().optional().catch(undefined);
const proposalSchema = z.object({
  goal_summary: z.string().catch(''),
  goals: z.object({
    target_equity_usd: nullableNumber,
    target_return_pct: nullableNumber,
    time_limit_ms: nullableNumber,
    max_iterations: nullableNumber,
  }).catch({}),
  exchange: optionalText,
  trigger: optionalText,
  constraints: optionalText,
  probability_of_success: nullableNumber,
  probability_analysis: optionalText,
  risk_limits: z.object({ max_loss_usd: limitValue, max_exposure_usd: limitValue, max_single_trade_usd: limitValue }).catch({}).optional(),
});
export type AutoModeProposal = z.infer<typeof proposalSchema>;

/** The proposal in a chat item's meta; null when it is not a readable proposal. */
export function readProposal(meta: string | undefined | null): AutoModeProposal | null {
  if (!meta) return null;
  try {
    const read = proposalSchema.safeParse(JSON.parse(meta));
    return read.success ? read.data : null;
  } catch {
    return null;
  }
}

export interface GoalFields {
  equity: string;
  ret: string;
  time: string;
  iters: string;
}

export type GoalError = 'equity' | 'equity_currency' | 'unreadable' | 'return' | 'time_format' | 'time_max' | 'iters' | 'none';
export type GoalResult = { ok: true; goals: AutoGoal } | { ok: false; error: GoalError };

/** A machine number as the user's fields show it: plain, with the user's decimal mark. */
const numText = (v: number | null | undefined) => (typeof v === 'number' && Number.isFinite(v) ? plainNumber(v) : '');

export function initialFields(p: AutoModeProposal): GoalFields {
  const limit = p.goals.time_limit_ms;
  return {
    equity: numText(p.goals.target_equity_usd),
    ret: numText(p.goals.target_return_pct),
    time: typeof limit === 'number' && limit > 0 ? `${Math.round(Math.min(limit, MAX_RUN_MS) / 60_000)}m` : '',
    iters: numText(p.goals.max_iterations),
  };
}

export function validateGoals(fields: GoalFields, initial: GoalFields, p: AutoModeProposal, currency = 'USD'): GoalResult {
  const goals: AutoGoal = {};
  if (fields.equity.trim() === initial.equity && fields.ret.trim() === initial.ret && fields.time.trim() === initial.time) {
    // The agent's own goals, held to what a run can store and run by: a goal of 0 or below is refused.
    const g = p.goals;
    if (typeof g.target_equity_usd === 'number') {
      if (!(g.target_equity_usd > 0)) return { ok: false, error: 'equity' };
      goals.target_equity_usd = g.target_equity_usd;
    }
    if (typeof g.target_return_pct === 'number') {
      if (!(g.target_return_pct > 0)) return { ok: false, error: 'return' };
      goals.target_return_pct = g.target_return_pct;
    }
    if (typeof g.time_limit_ms === 'number' && g.time_limit_ms > 0) goals.time_limit_ms = Math.min(g.time_limit_ms, MAX_RUN_MS);
    if (typeof g.max_iterations === 'number') {
      if (!(g.max_iterations > 0) || !Number.isInteger(g.max_iterations)) return { ok: false, error: 'iters' };
      goals.max_iterations = g.max_iterations;
    }
    return { ok: true, goals };
  }
  if (fields.equity.trim()) {
    // An amount in the account's currency: a target named in another is refused, never taken as this one.
    const read = readTypedMoney(fields.equity, currency);
    if (!read.ok) return { ok: false, error: read.reason === 'currency' ? 'equity_currency' : 'unreadable' };
    if (!(read.value > 0)) return { ok: false, error: 'equity' };
    goals.target_equity_usd = read.value;
  }
  if (fields.ret.trim()) {
    const v = readTypedPercent(fields.ret);
    if (Number.isNaN(v)) return { ok: false, error: 'unreadable' };
    if (!(v > 0)) return { ok: false, error: 'return' };
    goals.target_return_pct = v;
  }
  if (fields.time.trim()) {
    const ms = parseDuration(fields.time);
    if (ms === undefined) return { ok: false, error: 'time_format' };
    if (ms > MAX_RUN_MS) return { ok: false, error: 'time_max' };
    goals.time_limit_ms = ms;
  }
  if (fields.iters.trim()) {
    const n = readTypedNumber(fields.iters);
    if (!Number.isFinite(n) || !(n > 0) || !Number.isInteger(n)) return { ok: false, error: 'iters' };
    goals.max_iterations = n;
  }
  if (Object.keys(goals).length === 0) return { ok: false, error: 'none' };
  return { ok: true, goals };
}

/** A run limit as typed, in the account's currency; why it cannot be taken otherwise. */
export function readRunLimit(text: string, currency = 'USD'): { ok: true; value: number } | { ok: false; error: LimitError } {
  const read = readTypedMoney(text, currency);
  if (!read.ok) return { ok: false, error: read.reason === 'currency' ? 'limit_currency' : 'limit_unreadable' };
  return read.value > 0 ? read : { ok: false, error: 'limit' };
}

export interface LimitFields {
  loss: string;
  exposure: string;
  trade: string;
}

// A limit the agent wrote is a machine number ("1,000 USD" is a thousand in every language): read as
// one and shown as the user's fields write it. A text that is no such number, or names another
// currency, stays as sent, so the card refuses it with its reason instead of dropping the limit.
const limitText = (v: number | string | null | undefined, currency: string): string => {
  if (typeof v !== 'number' && typeof v !== 'string') return '';
  const read = readAgentMoney(v, currency);
  return read.ok ? numText(read.value) : String(v).trim();
};

/** The limit fields as the card first shows them: the agent's limits, numbers or texts. */
export function initialLimits(p: AutoModeProposal, currency = 'USD'): LimitFields {
  const rl = p.risk_limits ?? {};
  return {
    loss: limitText(rl.max_loss_usd, currency), exposure: limitText(rl.max_exposure_usd, currency), trade: limitText(rl.max_single_trade_usd, currency),
  };
}

export type LimitError = 'limit' | 'limit_unreadable' | 'limit_currency';

/**
 * The run's limits, read from exactly what the fields show: an empty field is no limit; anything
 * else must be an amount above 0 in the account's currency, or the run does not start.
 */
export function validateLimits(fields: LimitFields, currency = 'USD'): { ok: true; limits: Pick<AutoGoal, 'max_loss_usd' | 'max_exposure_usd' | 'max_single_trade_usd'> } | { ok: false; error: LimitError } {
  const limits: Pick<AutoGoal, 'max_loss_usd' | 'max_exposure_usd' | 'max_single_trade_usd'> = {};
  const pairs = [['max_loss_usd', fields.loss], ['max_exposure_usd', fields.exposure], ['max_single_trade_usd', fields.trade]] as const;
  for (const [key, text] of pairs) {
    if (!text.trim()) continue;
    const read = readRunLimit(text, currency);
    if (!read.ok) return read;
    limits[key] = read.value;
  }
  return { ok: true, limits };
}

function errorText(t: Translator, error: GoalError | LimitError, currency: string): string {
  switch (error) {
    case 'equity': return t('auto.err_equity_positive_short', 'Target equity must be positive.');
    case 'equity_currency': return t('auto.err_equity_currency', 'Target equity is in {currency}, the account\'s currency.', { currency });
    case 'unreadable': return t('auto.err_goal_unreadable', 'Write each goal as a number, like {example}.', { example: plainNumber(1000.5) });
    case 'return': return t('auto.err_return_positive_short', 'Target return must be positive.');
    case 'time_format': return t('auto.err_time_format_short', 'Time format: 15m, 2h, 6h');
    case 'time_max': return t('auto_mode.time_limit_exceeded', 'Time limit cannot exceed 6 hours.');
    case 'iters': return t('auto.err_positive_integer', 'Must be a positive integer.');
    case 'none': return t('auto.err_no_goal_short', 'Set at least one goal.');
    case 'limit': return t('auto.err_limit_positive', 'Run limits must be amounts above 0.');
    case 'limit_unreadable': return t('auto.err_limit_unreadable', 'Write each run limit as a number, like {example}.', { example: plainNumber(1000.5) });
    case 'limit_currency': return t('auto.err_limit_currency', 'Run limits are in {currency}, the account\'s currency.', { currency });
  }
}

export const DOWNLOAD_PAGE = `${siteBase.replace(/\/+$/, '')}/download`;

export interface AutoModeProposalCardProps {
  /** The item's meta (the proposal's JSON). */
  meta: string;
  superseded?: boolean;
  resolvedState?: 'accepted' | 'rejected' | 'revised';
  onRevise(text: string): void;
  onReject(): void;
}

type Outcome = 'idle' | 'accepted' | 'rejected' | 'revised';

function Resolved({ text, summary }: { text: string; summary?: string }) {
  return (
    <div data-testid="auto-proposal-resolved" className="rounded-lg border border-line bg-bg-2 px-3 py-2 text-xs">
      <div className="flex items-center gap-1.5 font-semibold text-fg-1"><Moon size={13} aria-hidden />{text}</div>
      {summary && <div className="mt-0.5 text-fg-3">{summary}</div>}
    </div>
  );
}

function Field({ label, value, placeholder, onChange, name }: { label: string; value: string; placeholder: string; onChange(v: string): void; name: string }) {
  return (
    <label className="flex flex-col gap-0.5 text-[11px] text-fg-3">
      {label}
      <input
        name={name}
        value={value}
        placeholder={placeholder}
        onChange={(e) => onChange(e.target.value)}
        className="rounded border border-line bg-bg-1 px-2 py-1 text-xs text-fg-1 outline-none focus:border-accent"
      />
    </label>
  );
}

export function AutoModeProposalCard(props: AutoModeProposalCardProps): ReactNode {
  const proposal = useMemo(() => readProposal(props.meta), [props.meta]);
  if (!proposal) return null;
  return <ProposalView {...props} proposal={proposal} />;
}

function ProposalView({ proposal, superseded, resolvedState, onRevise, onReject }: AutoModeProposalCardProps & { proposal: AutoModeProposal }) {
  const t = useI18n((s) => s.t);
  const activeExchange = useTradingState((s) => s.activeExchange);
  const paper = useTradingState((s) => s.paperMode);
  const accountId = useTradingState((s) => s.activeExchangeAccountId);
  const headerEquity = useActiveAccountEquity((s) => s.equityUsd);
  const headerExchange = useActiveAccountEquity((s) => s.exchange);
  const riskSettings = useRiskSettings((s) => s.settings);
  const exchange = proposal.exchange || activeExchange;
  const currency = useAccountCurrency(exchange, paper, accountId);
  const startingEquity = headerEquity !== null && (!exchange || (headerExchange ?? '').toLowerCase() === exchange.toLowerCase()) ? headerEquity : 0;
  const risk = getExchangeRisk(riskSettings, exchange, paper ? 'demo' : 'live', accountId);
  const initial = useMemo(() => initialFields(proposal), [proposal]);
  const [fields, setFields] = useState<GoalFields>(initial);
  const [limits, setLimits] = useState<LimitFields>(() => initialLimits(proposal, currency));
  const [outcome, setOutcome] = useState<Outcome>('idle');
  const [tweaking, setTweaking] = useState(false);
  const [limitsOpen, setLimitsOpen] = useState(false);
  const [revise, setRevise] = useState('');
  const [starting, setStarting] = useState(false);
  const desktop = isDesktop();
  const summary = proposal.goal_summary;

  // Validated on every change: the message follows the fields.
  const validation = validateGoals(fields, initial, proposal, currency);
  const limitCheck = validateLimits(limits, currency);
  const error = !validation.ok ? validation.error : !limitCheck.ok ? limitCheck.error : null;

  if (resolvedState === 'accepted' || (!resolvedState && outcome === 'accepted')) return <Resolved text={t('auto.run_started', 'Auto Mode run started')} summary={summary} />;
  if (resolvedState === 'rejected') return <Resolved text={t('auto.declined', 'Auto Mode declined')} summary={summary} />;
  if (resolvedState === 'revised') return <Resolved text={t('auto.revised_see_below', 'Revised: see updated proposal below')} summary={summary} />;
  if (outcome === 'rejected') return <Resolved text={t('auto.declined', 'Auto Mode declined')} />;
  if (outcome === 'revised') return <Resolved text={t('auto.revised_see_below', 'Revised: see updated proposal below')} />;

  const sendRevise = () => {
    const text = revise.trim();
    if (!text) return;
    onRevise(text);
    setOutcome('revised');
    setRevise('');
    setTweaking(false);
  };

  const start = async () => {
    if (!desktop) {
      openUrl(DOWNLOAD_PAGE);
      return;
    }
    if (starting) return;
    const cashMode: AutoRun['cash_mode'] = paper ? 'test' : 'live';
    const checked = validateGoals(fields, initial, proposal, currency);
    if (!checked.ok) return;
    const runLimits = validateLimits(limits, currency);
    if (!runLimits.ok) {
      // Shown where it can be mended.
      setTweaking(true);
      setLimitsOpen(true);
      return;
    }
    const goal: AutoGoal = { ...checked.goals, exchange, ...runLimits.limits };
    if (proposal.constraints) goal.operator_context = proposal.constraints;
    if (proposal.trigger) goal.trigger = proposal.trigger;
    setStarting(true);
    const onActive = exchange === activeExchange;
    const account = onActive && accountId ? accountId : null;
    let equity = onActive ? startingEquity : 0;
    if (!(equity > 0)) equity = await fetchRunEquity({ goal, cash_mode: cashMode, account_id: account }, 0);
    if (!(equity > 0)) equity = 0;
    useAutoRunStore.getState().register(newRun({
      goal,
      start_equity_usd: equity,
      cash_mode: cashMode,
      account_id: account,
      origin_session_id: useSessions.getState().currentId ?? null,
      threadId: appServerClient.threadId ?? null,
    }));
    setOutcome('accepted');
    setStarting(false);
  };

  const p = proposal.probability_of_success;
  const prob = typeof p === 'number' && Number.isFinite(p) ? Math.round(Math.min(99, Math.max(1, p))) : null;
  const band = prob === null ? null : prob >= 70 ? 'high' : prob >= 40 ? 'med' : 'low';
  const validGoals = validation.ok ? validation.goals : {};
  const whole = (v: number) => formatMoney(v, currency, { decimals: 0 });
  const sym = currencySymbol(currency);
  const limitPlaceholder = (v: number | undefined) => (v && v > 0 ? `${sym}${v}` : t('auto.none', 'None'));
  const timeChip = (ms: number) => getFmt().duration(ms);
  const enforcedLimits = limitCheck.ok ? limitCheck.limits : {};
  const enforced = ([
    [t('chat.max_loss', 'max loss'), enforcedLimits.max_loss_usd],
    [t('chat.max_exposure', 'max exposure'), enforcedLimits.max_exposure_usd],
    [t('chat.max_trade', 'max trade'), enforcedLimits.max_single_trade_usd],
  ] as const).filter((e): e is readonly [string, number] => typeof e[1] === 'number');
  const target = validGoals.target_equity_usd ?? (validGoals.target_return_pct && startingEquity > 0 ? startingEquity * (1 + validGoals.target_return_pct / 100) : undefined);

  return (
    <div data-testid="auto-proposal-card" className="flex flex-col gap-2.5 rounded-xl border border-accent/40 bg-bg-2 p-3 text-xs">
      <div className="flex items-center gap-2">
        <Moon size={15} className="text-accent" aria-hidden />
        <span className="text-sm font-semibold text-fg-1">{t('auto_mode.proposal_title', 'Auto Mode Proposal')}</span>
        {proposal.exchange && (
          <span className="flex items-center gap-1 text-fg-2"><VenueLogo name={proposal.exchange} size={14} />{venueDisplayName(proposal.exchange)}</span>
        )}
        <span className="ml-auto text-fg-3">{t('auto_mode.review_before_start', 'Review before starting')}</span>
      </div>
      <div className="text-[13px] text-fg-1">{summary}</div>
      {prob !== null && (
        <div className="rounded-lg bg-bg-1 p-2">
          <div className="flex items-center gap-2">
            <span className="text-fg-2">{t('auto_mode.success_probability', 'Probability of Success')}: <b className="text-fg-1">{prob}%</b></span>
            <span className={`ml-auto rounded px-1.5 py-0.5 text-[10px] font-semibold ${band === 'high' ? 'bg-pos/15 text-pos' : band === 'med' ? 'bg-warn/15 text-warn' : 'bg-neg/15 text-neg'}`}>
              {band === 'high' ? t('auto_mode.prob_high', 'High Probability') : band === 'med' ? t('auto_mode.prob_med', 'Moderate Probability') : t('auto_mode.prob_low', 'Low Probability')}
            </span>
          </div>
          <div className="mt-1.5 flex h-1.5 overflow-hidden rounded">
            <div className="bg-pos" style={{ width: `${prob}%` }} />
            <div className="bg-neg/60" style={{ width: `${100 - prob}%` }} />
          </div>
          <div className="mt-1 flex justify-between text-[11px] text-fg-3">
            <span>{prob}% {t('auto_mode.estimated_success', 'Estimated Success')}</span>
            <span>{100 - prob}% {t('auto_mode.market_failure_risk', 'Market Failure Risk')}</span>
          </div>
          <div className="mt-1 italic text-fg-3">“{proposal.probability_analysis || t('auto.analysis_default', 'Estimated based on active volatility, liquidity depth, and execution timeframe.')}”</div>
        </div>
      )}
      {proposal.trigger && (
        <div className="flex items-start gap-2">
          <span className="rounded bg-accent/15 px-1.5 py-0.5 text-[10px] font-semibold text-accent">{t('auto_mode.trigger', 'Trigger')}</span>
          <span className="text-fg-2">{proposal.trigger}</span>
        </div>
      )}
      {(proposal.constraints || enforced.length > 0) && (
        <button type="button" data-testid="auto-proposal-limits" className="rounded-lg border border-line bg-bg-1 p-2 text-left" onClick={() => setLimitsOpen((v) => !v)}>
          <div className="font-semibold text-fg-1">{t('auto_mode.risk_limits', 'Risk limits')}</div>
          {/* The figures the run will enforce, whatever the agent's words say. */}
          <div className="text-fg-2" data-testid="auto-proposal-enforced">
            {enforced.length > 0
              ? enforced.map(([label, v]) => <span key={label} className="mr-2 whitespace-nowrap">{label} <b className="tabular-nums text-fg-1">{formatMoney(v, currency)}</b></span>)
              : t('auto.no_run_limits', "No run limits: only your account's limits apply.")}
          </div>
          {proposal.constraints && (
            <div className="text-fg-3">{limitsOpen ? proposal.constraints : t('auto_mode.tap_to_review', 'Tap to review safety constraints for this run.')}</div>
          )}
        </button>
      )}
      {tweaking ? (
        <div className="flex flex-col gap-2 rounded-lg border border-line bg-bg-1 p-2">
          <div className="text-fg-2">{t('auto.goals_banner', 'Goals: Orbeline runs until one is met')}</div>
          <div className="grid grid-cols-3 gap-2">
            <Field name="equity" label={t('auto.target_equity', 'Target Equity ({currency})', { currency })} value={fields.equity}
              placeholder={startingEquity > 0 ? whole(Math.round(startingEquity * (1 + (validGoals.target_return_pct ?? 5) / 100))) : t('auto.eg_1000', 'e.g. 1000')}
              onChange={(equity) => setFields({ ...fields, equity })} />
            <Field name="return" label={t('auto.target_return', 'Target Return (%)')} value={fields.ret} placeholder={t('auto.eg_05', 'e.g. 0.5')}
              onChange={(ret) => setFields({ ...fields, ret })} />
            <Field name="time" label={t('auto.time_limit', 'Time Limit')} value={fields.time} placeholder={t('auto.eg_24h', 'e.g. 6h')}
              onChange={(time) => setFields({ ...fields, time })} />
          </div>
          <button type="button" className="text-left text-fg-2" onClick={() => setLimitsOpen((v) => !v)}>
            <b>{t('auto.risk_limits', 'Risk limits')}</b>{!limitsOpen && <span className="text-fg-3"> · {t('auto.tap_to_set_limits', 'tap to set run-specific limits')}</span>}
          </button>
          {limitsOpen && (
            <>
              <div className="text-fg-3">{t('auto.limits_both_apply', 'Both these and your account settings run simultaneously. Whichever triggers first stops the run.')}</div>
              <div className="grid grid-cols-3 gap-2">
                <Field name="max_loss" label={t('auto.max_loss', 'Max loss ({currency})', { currency })} value={limits.loss}
                  placeholder={limitPlaceholder(risk.daily_loss_usd)} onChange={(loss) => setLimits({ ...limits, loss })} />
                <Field name="max_exposure" label={t('auto.max_exposure', 'Max exposure ({currency})', { currency })} value={limits.exposure}
                  placeholder={limitPlaceholder(risk.max_exposure_usd)} onChange={(exposure) => setLimits({ ...limits, exposure })} />
                <Field name="max_trade" label={t('auto.max_trade', 'Max trade ({currency})', { currency })} value={limits.trade}
                  placeholder={limitPlaceholder(risk.max_single_trade_usd)} onChange={(trade) => setLimits({ ...limits, trade })} />
              </div>
            </>
          )}
          {error && <div role="alert" className="text-neg">{errorText(t, error, currency)}</div>}
          <div className="text-fg-3">{t('auto.describe_change', 'Or describe what to change and the agent will regenerate:')}</div>
          <div className="flex gap-2">
            <textarea
              value={revise}
              rows={2}
              placeholder={t('auto.revise_placeholder', 'e.g. extend to 1 hour, use 2% target instead...')}
              onChange={(e) => setRevise(e.target.value)}
              onKeyDown={(e) => {
                if (e.key === 'Enter' && !e.shiftKey && !isComposingKey(e)) {
                  e.preventDefault();
                  sendRevise();
                }
              }}
              className="flex-1 resize-none rounded border border-line bg-bg-2 px-2 py-1 text-xs text-fg-1 outline-none focus:border-accent"
            />
            {revise.trim() && (
              <button type="button" className="self-end rounded bg-accent px-2.5 py-1 font-semibold text-bg-1" onClick={sendRevise}>{t('auto.send', 'Send')}</button>
            )}
          </div>
        </div>
      ) : (
        <div className="flex flex-wrap gap-1.5">
          {startingEquity > 0 && <Chip label={t('auto.chip_starting', 'Starting')} value={whole(startingEquity)} />}
          {validGoals.time_limit_ms ? <Chip label={t('auto.chip_time', 'Time')} value={timeChip(validGoals.time_limit_ms)} /> : null}
          {validGoals.target_return_pct ? <Chip label={t('auto_mode.return', 'Return')} value={`${validGoals.target_return_pct}%`} /> : null}
          {target ? <Chip label={t('auto_mode.target', 'Target')} value={whole(Math.round(target))} /> : null}
          {error && <div role="alert" className="w-full text-neg">{errorText(t, error, currency)}</div>}
        </div>
      )}
      {!superseded && desktop && (
        <div className="rounded-lg bg-bg-1 p-2 text-fg-3">
          <b className="text-fg-2">{t('auto.this_device_label', 'This device:')}</b>{' '}
          {t('auto.runs_locally_device', 'Auto Mode runs locally on this device. It will stop if the app is closed, your machine sleeps, or internet drops.')}
          {(
            <div className="mt-1.5 flex items-center gap-2">
              <span>{t('auto.need_away', 'Want your account watched while this device is off?')}</span>
              <button type="button" className="rounded border border-accent/40 px-2 py-0.5 text-accent" onClick={() => openArmModal({ exchange, directive: summary })}>
                {t('sentinel.arm_button', 'Turn on Didizaza Duvizeze')}
              </button>
            </div>
          )}
        </div>
      )}
      {!superseded && !desktop && (
        <div className="rounded-lg bg-bg-1 p-2 text-fg-3">
          <b className="text-fg-2">{t('auto.runs_in_desktop_app', 'Auto Mode runs in the desktop app')}</b>{' '}
          {t('auto.browser_cannot_run', 'A browser tab cannot keep a run going. Start this mission from the Orbeline desktop app, or turn on Didizaza Duvizeze to watch the account around the clock.')}
          {(
            <button type="button" className="ml-1 rounded border border-accent/40 px-2 py-0.5 text-accent" onClick={() => openArmModal({ exchange, directive: summary })}>
              {t('sentinel.arm_button', 'Turn on Didizaza Duvizeze')}
            </button>
          )}
        </div>
      )}
      {superseded ? (
        <div className="text-fg-3">{t('auto.revised_see_below', 'Revised: see updated proposal below')}</div>
      ) : (
        <div className="flex items-center gap-2">
          <button type="button" disabled={starting} onClick={() => void start()}
            className="rounded-lg bg-accent px-3 py-1.5 font-semibold text-bg-1 disabled:opacity-60">
            {starting ? t('auto_mode.starting', 'Starting...') : desktop ? t('auto_mode.start_auto_mode', 'Start Auto Mode') : t('auto.get_desktop_app', 'Get the desktop app')}
          </button>
          <button type="button" disabled={starting} onClick={() => setTweaking((v) => !v)} className="rounded-lg border border-line px-3 py-1.5 text-fg-2 disabled:opacity-60">
            {tweaking ? t('auto.done', 'Done') : t('auto_mode.tweak', 'Tweak')}
          </button>
          <button type="button" disabled={starting}
            onClick={() => {
              onReject();
              setOutcome('rejected');
            }}
            className="rounded-lg px-3 py-1.5 text-fg-3 hover:text-neg disabled:opacity-60">
            {t('auto_mode.decline', 'Decline')}
          </button>
        </div>
      )}
    </div>
  );
}

function Chip({ label, value }: { label: string; value: string }) {
  return (
    <span className="rounded-full border border-line bg-bg-1 px-2 py-0.5 text-[11px] text-fg-3">
      {label} <b className="tabular-nums text-fg-1">{value}</b>
    </span>
  );
}
