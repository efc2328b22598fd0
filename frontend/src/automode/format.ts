// Texts of Auto Mode runs: money, durations, stored goal texts and end reasons.
import { z } from '../core/zod';
import { accountCurrency } from '../core/venues/accountCurrency';
import { currencySymbol, formatMoney, normalizeCurrency } from '../core/format/money';
import { readMachineAmount, readTypedAmount as readTyped, type AmountRead } from '../core/format/parse';
import { getFmt, translate } from '../core/i18n/store';
import { useTradingState } from '../core/tradingState';
import type { AutoGoal, AutoRun } from './types';

/** The run's account currency: its exchange (else the active one), paper flag and account. */
export function runCurrency(run: Pick<AutoRun, 'goal' | 'cash_mode' | 'account_id'>): string {
  const exchange = run.goal.exchange || useTradingState.getState().activeExchange;
  return accountCurrency(exchange, run.cash_mode === 'test', run.account_id);
}

/** "$1100.00": the currency's symbol and the amount with two decimals, as the agent reads it. */
export function formatRunMoney(amount: number, currency = 'USD'): string {
  return `${currencySymbol(currency)}${(Number.isFinite(amount) ? amount : 0).toFixed(2)}`;
}

export function formatDuration(ms: number): string {
  const s = Math.max(0, ms) / 1000;
  if (s < 60) return `${Math.round(s)}s`;
  if (s < 3600) return `${Math.round(s / 60)}m`;
  if (s < 86_400) {
    const h = Math.floor(s / 3600);
    const m = Math.floor((s % 3600) / 60);
    return m === 0 ? `${h}h` : `${h}h ${m}m`;
  }
  const d = Math.floor(s / 86_400);
  const h = Math.floor((s % 86_400) / 3600);
  return h === 0 ? `${d}d` : `${d}d ${h}h`;
}

export function formatElapsed(ms: number): string {
  const s = Math.max(0, Math.floor(ms / 1000));
  const two = (n: number) => String(n).padStart(2, '0');
  if (s < 60) return `${s}s`;
  if (s < 3600) return `${Math.floor(s / 60)}m ${two(s % 60)}s`;
  return `${Math.floor(s / 3600)}h ${two(Math.floor((s % 3600) / 60))}m`;
}

const UNIT_MS: Record<string, number> = { ms: 1, s: 1000, m: 60_000, h: 3_600_000, d: 86_400_000 };

/** "90m", "2h", "1.5 h": a number and one unit; anything else gives none. */
export function parseDuration(text: string): number | undefined {
  const m = /^(\d+(?:\.\d+)?|\.\d+)\s*([smhd])$/i.exec(text.trim());
  if (!m) return undefined;
  return Number(m[1]) * UNIT_MS[m[2]!.toLowerCase()]!;
}

/** `parseDuration`, else the sum of every number-and-unit pair in the text ("1h 30m"). */
export function parseDurationLoose(text: string): number | undefined {
  const exact = parseDuration(text);
  if (exact !== undefined) return exact;
  let total = 0;
  let found = false;
  for (const m of text.matchAll(/(\d+(?:\.\d+)?)\s*(ms|s|m|h|d)(?![a-z])/gi)) {
    total += Number(m[1]) * UNIT_MS[m[2]!.toLowerCase()]!;
    found = true;
  }
  return found ? total : undefined;
}

const NUMBER = String.raw`(\d+(?:\.\d+)?)`;
const GOAL_PIECES: ReadonlyArray<[RegExp, (m: RegExpExecArray, goal: AutoGoal) => void]> = [
  [new RegExp(String.raw`^equity\s*>=\s*\$?${NUMBER}`, 'i'), (m, g) => void (g.target_equity_usd = Number(m[1]))],
  [new RegExp(String.raw`^return\s*>=\s*${NUMBER}\s*%?`, 'i'), (m, g) => void (g.target_return_pct = Number(m[1]))],
  [new RegExp(String.raw`^target_pct\s*=\s*${NUMBER}`, 'i'), (m, g) => void (g.target_return_pct = Number(m[1]))],
  [/^(?:time\s*<=|time_limit\s*=)(.*)$/is, (m, g) => {
    const ms = parseDurationLoose(m[1]!.trim());
    if (ms !== undefined) g.time_limit_ms = ms;
  }],
];

/** The goals written in a stored goal text ("equity>=$1100 OR time<=2h"). */
export function parseGoalText(text: string): AutoGoal {
  const goal: AutoGoal = {};
  if (text) goal.operator_context = text;
  for (const raw of text.split(/\s+OR\s+/i)) {
    const piece = raw.trim();
    for (const [pattern, apply] of GOAL_PIECES) {
      const m = pattern.exec(piece);
      if (m) {
        apply(m, goal);
        break;
      }
    }
  }
  return goal;
}

/** The end reason of a running run whose stored goals and limits cannot be read back. */
export const LIMITS_LOST_REASON = 'run limits could not be restored';
/** A running row whose end may have been lost (its notes could not be read): it is not resumed. */
export const UNCONFIRMED_REASON = 'run state could not be confirmed';

const storedAmount = z.number().finite().positive().optional();
const storedGoalSchema = z.object({
  auto_run: z.literal(1),
  goal: z.object({
    exchange: z.string().optional(),
    operator_context: z.string().optional(),
    trigger: z.string().optional(),
    target_equity_usd: storedAmount,
    target_return_pct: storedAmount,
    time_limit_ms: storedAmount,
    max_iterations: storedAmount,
    max_loss_usd: storedAmount,
    max_exposure_usd: storedAmount,
    max_single_trade_usd: storedAmount,
  }).strict(),
  account_id: z.string().nullable().optional(),
});

/**
 * The goal text a run is saved with: its goals, limits and account, so a resumed run keeps every
 * limit the user agreed to.
 */
export function storedGoalText(run: Pick<AutoRun, 'goal' | 'account_id'>): string {
  return JSON.stringify({ auto_run: 1, goal: run.goal, account_id: run.account_id ?? null });
}

/**
 * The goals, limits and account of a stored goal text; null when the text is not such a record, or
 * one of its limits is unreadable (then the run cannot go on under the limits it was given).
 */
export function readStoredGoal(text: string | null | undefined): { goal: AutoGoal; account_id: string | null } | null {
  if (!text || !text.trimStart().startsWith('{')) return null;
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch {
    return null;
  }
  const read = storedGoalSchema.safeParse(value);
  if (!read.success) return null;
  const goal: AutoGoal = {};
  for (const [key, v] of Object.entries(read.data.goal)) if (v !== undefined) (goal as Record<string, unknown>)[key] = v;
  return { goal, account_id: read.data.account_id || null };
}

// A stored reason's figures are machine text ("$1100.00", "2.50"): shown in the user's language.
function shownMoney(stored: string): string {
  const read = readMachineAmount(stored);
  if (!read.ok) return stored;
  return read.currency === null ? getFmt().number(read.value) : formatMoney(read.value, read.currency);
}
function shownNumber(stored: string): string {
  const decimals = stored.split('.')[1]?.length ?? 0;
  return getFmt().number(Number(stored), { minimumFractionDigits: decimals, maximumFractionDigits: decimals });
}

const REASONS: ReadonlyArray<[RegExp, (m: RegExpExecArray) => string]> = [
  [/^target equity (.+) reached$/i, (m) => translate('auto.reason_target_equity', 'target equity {value} reached', { value: shownMoney(m[1]!) })],
  [/^target return \+?(\d+(?:\.\d+)?)% reached$/i, (m) => translate('auto.reason_target_return', 'target return +{value}% reached', { value: shownNumber(m[1]!) })],
  [/^time limit reached$/i, () => translate('auto.reason_time_limit', 'time limit reached')],
  [/^max checks \((\d+)\) reached$/i, (m) => translate('auto.reason_max_checks', 'max checks ({count}) reached', { count: shownNumber(m[1]!) })],
  [/^max loss (.+) reached$/i, (m) => translate('auto.reason_max_loss', 'max loss {value} reached', { value: shownMoney(m[1]!) })],
  [/^user halted(?: from (?:the )?chat(?: banner)?)?$/i, () => translate('auto.reason_user_halted', 'user halted')],
  [/^app restarted$/i, () => translate('auto.reason_app_restarted', 'app restarted')],
  [/^run limits could not be restored$/i, () => translate('auto.reason_limits_lost', 'run limits could not be restored')],
  [/^run state could not be confirmed$/i, () => translate('auto.reason_unconfirmed', 'run state could not be confirmed')],
  [/^kill switch on$/i, () => translate('auto.reason_kill_switch', 'kill switch on')],
  [/^account stopped$/i, () => translate('auto.reason_account_stopped', 'account stopped')],
  [/^loss limit could not be checked$/i, () => translate('auto.reason_loss_unchecked', 'loss limit could not be checked')],
  [/^run ended$/i, () => translate('auto.reason_run_ended', 'run ended')],
];

/** The display form of a stored (English) end reason. */
export function endReasonText(reason: string | null | undefined): string {
  const text = (reason ?? '').trim();
  if (!text) return '';
  for (const [pattern, show] of REASONS) {
    const m = pattern.exec(text);
    if (m) return show(m);
  }
  return text;
}

/** An amount read for an account of one currency, or why it cannot be taken. */
export type MoneyRead = { ok: true; value: number } | { ok: false; reason: 'unreadable' | 'currency' };

function inCurrency(read: AmountRead, currency: string): MoneyRead {
  if (!read.ok) return read;
  // A currency word must be the account's own (a dollar coin counts as dollars).
  if (read.currency !== null && normalizeCurrency(read.currency) !== normalizeCurrency(currency)) return { ok: false, reason: 'currency' };
  return { ok: true, value: read.value };
}

/** A money amount the user typed, in the user's language, for an account in `currency`. */
export function readTypedMoney(text: string, currency: string): MoneyRead {
  return inCurrency(readTyped(text), currency);
}

/** A money amount the agent wrote (a machine number, never read in the user's language), for an account in `currency`. */
export function readAgentMoney(value: unknown, currency: string): MoneyRead {
  return inCurrency(readMachineAmount(value), currency);
}

/** A plain number the user typed (no currency word), in the user's language; NaN when unreadable. */
export function readTypedNumber(text: string): number {
  const read = readTyped(text);
  return read.ok && read.currency === null ? read.value : Number.NaN;
}

/** A percentage the user typed, with or without its sign ("5", "5 %", "١٫٥٪"); NaN when unreadable. */
export function readTypedPercent(text: string): number {
  return readTypedNumber(text.trim().replace(/\s*[%\uff05\u066a]$/u, ''));
}

/**
 * A money amount the user typed, read in the user's locale with their own digits and marks, so a
 * German "1,5" is one and a half and an English "$1,100" eleven hundred. NaN when unreadable.
 */
export function readTypedAmount(text: string): number {
  const read = readTyped(text);
  return read.ok ? read.value : Number.NaN;
}
