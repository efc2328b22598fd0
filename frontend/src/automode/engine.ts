// Drives one Auto Mode run: one agent turn ("check") at a time in the run's conversation, the live
// equity read after each, the end conditions tested, and the next check scheduled at the delay the
// agent proposes within limits. Lives only while the window is open.
import { appServerClient, type AgentEvent, type Scope } from '../agent/appServerClient';
import { isInterrupted, takeConversationTurn, useAgentStream, type StreamItem } from '../agent/agentStream';
import { translate } from '../core/i18n/store';
import { userScope, type Scope as RunScope } from '../core/scope';
import { useSessions } from '../agent/sessions';
import { declineQueuedApprovals } from './gateSeam';
import { formatDuration, formatRunMoney, runCurrency } from './format';
import { fetchRunEquity, killSwitchReason, runAccountId, useAutoEngineStatus, useAutoRunStore, type AutoRunState } from './runStore';
import { MAX_RUN_MS, type AutoRun } from './types';

export const WAKE_MIN_S = 30;
export const WAKE_MAX_S = 600;
export const WAKE_DEFAULT_S = 120;
export const RETRY_MS = 1500;
export const START_FAILURE_RETRY_MS = 5000;
export const EQUITY_POLL_MS = 10_000;
export const STALL_STRIKES = 2;
export const DEFAULT_MAX_CHECKS = 500;
export const SUMMARY_CHARS = 400;
/** Checks in a row without an equity read after which a run with a loss limit is halted. */
export const BLIND_CHECKS = 2;
export const LOSS_UNCHECKED_REASON = 'loss limit could not be checked';

/** Texts of a completed agent item: its text, else its content (a text or a list of parts). */
export function agentItemText(item: Record<string, unknown>): string {
  if (typeof item.text === 'string') return item.text;
  const content = item.content;
  if (typeof content === 'string') return content;
  if (Array.isArray(content)) {
    return content
      .map((part) => (typeof part === 'string' ? part : part && typeof part === 'object' && typeof (part as { text?: unknown }).text === 'string' ? (part as { text: string }).text : ''))
      .filter((s) => s !== '')
      .join('\n');
  }
  return '';
}

export function wakeDelayMs(text: string, run: Pick<AutoRun, 'goal' | 'start_ms'>, now = Date.now()): number {
  const m = /<wake_in_secs>\s*(\d+)\s*<\/wake_in_secs>/.exec(text);
  let value = m ? Number.parseInt(m[1]!, 10) : WAKE_DEFAULT_S;
  if (!Number.isFinite(value) || value <= 0) value = WAKE_DEFAULT_S;
  let ceiling = WAKE_MAX_S;
  const limit = run.goal.time_limit_ms;
  if (limit) {
    const remaining = Math.max(0, (run.start_ms + limit - now) / 1000);
    ceiling = Math.min(WAKE_MAX_S, Math.max(WAKE_MIN_S, Math.floor(remaining / 6)));
  }
  return Math.max(WAKE_MIN_S, Math.min(ceiling, value)) * 1000;
}

export function parseRunSummary(text: string): string | null {
  const m = /<run_summary>([\s\S]*?)<\/run_summary>/.exec(text);
  if (!m) return null;
  const content = m[1]!.trim().replace(/\s+/g, ' ');
  return content ? content.slice(0, SUMMARY_CHARS) : null;
}

export function runEndReason(run: AutoRun, equity: number, checks: number, now = Date.now()): string | null {
  const g = run.goal;
  if (g.target_equity_usd != null && equity > 0 && equity >= g.target_equity_usd) {
    return `target equity ${formatRunMoney(g.target_equity_usd, runCurrency(run))} reached`;
  }
  const start = run.start_equity_usd;
  if (g.target_return_pct != null && start > 0 && equity > 0 && ((equity - start) / start) * 100 >= g.target_return_pct) {
    return `target return +${g.target_return_pct.toFixed(2)}% reached`;
  }
  if (g.time_limit_ms && now - run.start_ms >= g.time_limit_ms) return 'time limit reached';
  const max = g.max_iterations ?? DEFAULT_MAX_CHECKS;
  if (checks >= max) return `max checks (${max}) reached`;
  return null;
}

/** The run's loss limit, when this equity has reached it; the prompt alone cannot hold it. */
export function runLossReason(run: AutoRun, equity: number): string | null {
  const limit = run.goal.max_loss_usd;
  if (!limit || !(limit > 0) || !(run.start_equity_usd > 0) || !(equity > 0)) return null;
  if (run.start_equity_usd - equity < limit) return null;
  return `max loss ${formatRunMoney(limit, runCurrency(run))} reached`;
}

/** When the run must end: its time limit from its start, never past the longest run. */
export function runDeadline(run: Pick<AutoRun, 'goal' | 'start_ms'>): number {
  const limit = run.goal.time_limit_ms;
  return run.start_ms + (limit && limit > 0 ? Math.min(limit, MAX_RUN_MS) : MAX_RUN_MS);
}

export function describeRunGoals(run: AutoRun): string {
  const g = run.goal;
  const parts: string[] = [];
  if (g.target_equity_usd != null) parts.push(`equity>=${formatRunMoney(g.target_equity_usd, runCurrency(run))}`);
  if (g.target_return_pct != null) parts.push(`return>=${g.target_return_pct.toFixed(1)}%`);
  if (g.time_limit_ms) parts.push(`time<=${formatDuration(g.time_limit_ms)}`);
  return parts.length ? parts.join(' OR ') : '(no explicit goal — watch until halted)';
}

export function runRiskLimitsBlock(run: AutoRun): string {
  const g = run.goal;
  if (!g.max_loss_usd && !g.max_exposure_usd && !g.max_single_trade_usd) return '';
  const cur = runCurrency(run);
  const lines = ['RUN-SPECIFIC RISK LIMITS (set by user for this run — enforce on every check):'];
  if (g.max_loss_usd) lines.push(`  - Max loss for this run: ${formatRunMoney(g.max_loss_usd, cur)}. Stop immediately if total run losses reach this.`);
  if (g.max_exposure_usd) lines.push(`  - Max open exposure for this run: ${formatRunMoney(g.max_exposure_usd, cur)}. Do NOT open new positions if total open notional would exceed this.`);
  if (g.max_single_trade_usd) lines.push(`  - Max single trade for this run: ${formatRunMoney(g.max_single_trade_usd, cur)}. No individual order may exceed this value. Hard block.`);
  lines.push('These are ADDITIONAL to your account-level limits. Both are active simultaneously.');
  lines.push('Whichever limit fires first must stop you immediately.');
  return lines.join('\n') + '\n\n';
}

export function buildCheckPrompt(run: AutoRun, checkN: number, equity: number, now = Date.now()): string {
  const exchange = run.goal.exchange || 'the active exchange';
  const instructions = [
    'You are operating in AUTO MODE. The Auto Mode loop keeps you working check by check until the goal is hit, the time limit elapses or the user halts the run. Always call each turn a "check", never a "tick".',
    `Active exchange: ${exchange}`,
    'Use the real tools listed in the Session Context, by their exact names.',
    'On each check:',
    '  1. Read the live balance, the open positions, the daily P&L and the kill switch.',
    '  2. Decide whether to act. Doing nothing is a valid decision.',
    '  3. Before any trade, run a risk check, and give the order its `reason` (it is saved to the trade journal).',
    '  4. Answer any message the user sends mid-run.',
    'ALWAYS end your turn with these directives, each on its own line:',
    '  <equity_now>NNN.NN</equity_now>   total equity in the account currency',
    `  <wake_in_secs>NNN</wake_in_secs>   seconds until the next check, clamped to [${WAKE_MIN_S}, ${WAKE_MAX_S}] secs`,
    '  <run_summary>one concise sentence</run_summary>   what this run has done so far; shown to the user as the recap and overwritten every check',
    'Use a tighter wake interval (60-180s) when actively monitoring a position; longer (300-600s) when nothing is happening.',
    'The hard caps still apply: the kill switch, paper (demo) mode, the daily loss limit and balance sufficiency. God State is never switched on automatically.',
    'You are ALREADY running — do NOT emit an <insomnia_proposal> block. Act or hold this check, then end with the two directives.',
  ].join('\n') + '\n';
  let text = instructions + runRiskLimitsBlock(run);
  text += '\n--- session context ---\n';
  text += `check #${checkN} (elapsed ${formatDuration(now - run.start_ms)})\n`;
  text += `goals: ${describeRunGoals(run)}\n`;
  const start = run.start_equity_usd;
  if (start > 0 && equity > 0) {
    const cur = runCurrency(run);
    const pct = ((equity - start) / start) * 100;
    text += `current equity ${formatRunMoney(equity, cur)} (started ${formatRunMoney(start, cur)}, ${pct >= 0 ? '+' : ''}${pct.toFixed(2)}%)\n`;
  } else {
    text += 'first check: equity not yet reported\n';
  }
  const context = run.goal.operator_context?.trim();
  if (context) text += `--- operator context ---\n${context}\n`;
  return text;
}

export interface EngineDeps {
  client: {
    on(listener: (event: AgentEvent) => void): () => void;
    readonly threadId: string | null;
    startTurn(text: string, images: string[], threadId?: string | null, scope?: Scope | null, turn?: RunScope): Promise<unknown>;
    interrupt(threadId?: string | null): Promise<void>;
  };
  stream(): { turnRunning: boolean; items: readonly StreamItem[]; ensureSession(): Promise<void>; pushItem(item: Partial<StreamItem> & { id: string }): void };
  isInterrupted(): boolean;
  declineAll(): void;
  store(): AutoRunState;
  fetchRunEquity(run: AutoRun, fallback: number): Promise<number>;
  /** The account of a conversation, for a run that does not name its own. */
  sessionAccount(sessionId: string | null, threadId: string | null): string | null;
  /** Why the kill switch forbids the run a check; null when nothing does. */
  stopReason?(run: AutoRun): string | null;
  /** The conversation's turn a check goes out in, so the approvals asked in it belong to it. */
  takeTurn?(): RunScope;
  /** The thread of a conversation, when it has one yet. */
  sessionThread?(sessionId: string): string | null;
  /** The conversation open now. */
  currentSession?(): string | null;
}

export interface InsomniaEngine {
  start(run: AutoRun): void;
  /** Ends the loop of this run; another run's loop is left alone. */
  stop(runId: string): void;
  notifyChipIn(): void;
  /** Lets go of whatever run is attached, quietly: the user changed. */
  reset(): void;
  /** For the chat: whether a check of the attached run is in flight. */
  readonly inFlight: boolean;
  readonly attachedRunId: string | null;
}

export function createInsomniaEngine(deps: EngineDeps): InsomniaEngine {
  let runId: string | null = null;
  /** The attached run's scope, within the user's: detaching or a change of user ends it, and a wait in it then drops its result. */
  let runScope: RunScope | null = null;
  let checkN = 0;
  let timer: ReturnType<typeof setTimeout> | null = null;
  let equityTimer: ReturnType<typeof setInterval> | null = null;
  /** The run's end time: it ends then whether a check waits, hangs or runs. */
  let endTimer: ReturnType<typeof setTimeout> | null = null;
  let deadline = Infinity;
  let unsub: (() => void) | null = null;
  let boundThreadId: string | null = null;
  let inFlightCheck = false;
  let resumeAfterChipIn = false;
  let lastAgentRaw = '';
  let stallStrikes = 0;
  /** The thread the check in flight was sent to: only its own turn's end completes it. */
  let checkThread: string | null = null;
  /** Checks in a row whose equity could not be read, and whether the user has been told. */
  let blindChecks = 0;
  let blindTold = false;

  const publish = () => useAutoEngineStatus.setState({ runId, inCheck: inFlightCheck });
  const setInFlight = (v: boolean) => {
    inFlightCheck = v;
    publish();
  };
  const findRun = (id: string | null) => (id ? deps.store().runs.find((r) => r.id === id) : undefined);
  const running = (id: string | null) => {
    const run = findRun(id);
    return run && run.phase === 'running' ? run : undefined;
  };

  function clearTimer() {
    if (timer !== null) clearTimeout(timer);
    timer = null;
  }

  function scheduleNext(ms: number) {
    clearTimer();
    timer = setTimeout(() => {
      timer = null;
      void beginCheck();
    }, ms);
  }

  function pushSummaryItem(id: string) {
    const itemId = `ins-summary-${id}`;
    if (deps.stream().items.some((i) => i.id === itemId)) return;
    deps.stream().pushItem({ id: itemId, kind: 'insomnia_summary', text: '', meta: id });
  }

  function detach() {
    clearTimer();
    if (equityTimer !== null) clearInterval(equityTimer);
    equityTimer = null;
    if (endTimer !== null) clearTimeout(endTimer);
    endTimer = null;
    deadline = Infinity;
    deps.declineAll();
    inFlightCheck = false;
    resumeAfterChipIn = false;
    runId = null;
    checkN = 0;
    lastAgentRaw = '';
    boundThreadId = null;
    stallStrikes = 0;
    checkThread = null;
    blindChecks = 0;
    blindTold = false;
    runScope?.end('detached');
    runScope = null;
    unsub?.();
    unsub = null;
    publish();
  }

  /** The run's loss limit has been reached: it ends now, whatever is in flight. */
  function endForLoss(run: AutoRun, equity: number): boolean {
    const reason = runLossReason(run, equity);
    if (!reason) return false;
    const wasInFlight = inFlightCheck;
    const thread = run.threadId ?? boundThreadId;
    deps.store().engineHalt(run.id, reason, equity);
    pushSummaryItem(run.id);
    if (wasInFlight) void deps.client.interrupt(thread).catch(() => undefined);
    detach();
    return true;
  }

  /** The end time has come: the run completes now, and a check in flight is interrupted. */
  function endAtTimeLimit(): void {
    const run = running(runId);
    if (!run) return detach();
    const wasInFlight = inFlightCheck;
    const thread = run.threadId ?? boundThreadId;
    deps.store().engineComplete(run.id, 'time limit reached', run.current_equity_usd);
    pushSummaryItem(run.id);
    if (wasInFlight) void deps.client.interrupt(thread).catch(() => undefined);
    detach();
  }

  /** The account the run trades on: its own, else its conversation's. Its stop and equity are read for it. */
  function accountOf(run: AutoRun): string | null {
    return run.account_id ?? deps.sessionAccount(run.origin_session_id, run.threadId ?? null);
  }
  const onAccount = (run: AutoRun): AutoRun => ({ ...run, account_id: accountOf(run) });

  /**
   * The thread the run's checks go to: its own, else its conversation's. Never the thread that happens
   * to be open: without one of its own the run waits.
   */
  function threadOf(run: AutoRun): string | null {
    return run.threadId || (run.origin_session_id ? deps.sessionThread?.(run.origin_session_id) ?? null : null);
  }

  /** Whether the run's own conversation is the one open, so a check can go out in it now. */
  function ownConversationOpen(run: AutoRun): boolean {
    const thread = threadOf(run);
    if (thread) return deps.client.threadId === thread;
    // Its conversation has no thread yet: readying it gives it one, but only when it is the one open.
    return !!run.origin_session_id && deps.currentSession?.() === run.origin_session_id;
  }

  function scopeOf(run: AutoRun): Scope {
    const scope: Scope = { paperMode: run.cash_mode === 'test' };
    if (run.goal.exchange) scope.exchange = run.goal.exchange;
    const account = accountOf(run);
    if (account) scope.accountId = account;
    return scope;
  }

  async function beginCheck() {
    if (!runId) return;
    const run = running(runId);
    if (!run) return detach();
    const stopped = (deps.stopReason ?? killSwitchReason)(onAccount(run));
    if (stopped) {
      deps.store().halt(run.id, stopped);
      pushSummaryItem(run.id);
      return detach();
    }
    if (Date.now() >= deadline) return endAtTimeLimit();
    if (!ownConversationOpen(run)) return scheduleNext(RETRY_MS);
    if (deps.stream().turnRunning) return scheduleNext(RETRY_MS);
    const id = runId;
    const scope = runScope;
    setInFlight(true);
    try {
      await deps.stream().ensureSession();
      if (!scope?.alive) {
        setInFlight(false);
        return;
      }
      // The user may have gone to another conversation while this one was readied.
      const now = running(id) ?? run;
      const thread = threadOf(now) ?? (ownConversationOpen(now) ? deps.client.threadId : null);
      if (deps.stream().turnRunning || !thread || deps.client.threadId !== thread || !ownConversationOpen({ ...now, threadId: thread })) {
        setInFlight(false);
        return scheduleNext(RETRY_MS);
      }
      if (!now.threadId) deps.store().engineBindThread(now.id, thread);
      boundThreadId = thread;
      checkN += 1;
      lastAgentRaw = '';
      deps.stream().pushItem({ id: `ins-check-${id}-${checkN}`, kind: 'system', text: translate('stream.check_n', 'Check #{n}', { n: checkN }) });
      checkThread = thread;
      const turn = deps.takeTurn?.();
      await deps.client.startTurn(buildCheckPrompt(run, checkN, run.current_equity_usd), [], thread, scopeOf(run), ...(turn ? [turn] : []));
    } catch (err) {
      if (!scope?.alive) return;
      console.warn('[insomnia] check could not start:', err);
      setInFlight(false);
      deps.stream().pushItem({ id: `ins-checkerr-${id}-${checkN}`, kind: 'system', text: translate('auto.check_retry', 'Check could not start, retrying shortly.') });
      scheduleNext(START_FAILURE_RETRY_MS);
    }
  }

  /** A read failed: the user hears of it once, as the run's loss limit cannot be checked without it. */
  function tellBlind(run: AutoRun): void {
    if (blindTold || !(run.goal.max_loss_usd && run.goal.max_loss_usd > 0)) return;
    blindTold = true;
    deps.stream().pushItem({ id: `ins-equity-${run.id}-${checkN}`, kind: 'system', text: translate('auto.equity_unread', "Equity could not be read: this run's loss limit is not checked until it can.") });
  }

  /** The run's live equity; NaN when it could not be read. An equity of 0 or less is no read. */
  const readEquity = (run: AutoRun) => deps.fetchRunEquity(onAccount(run), Number.NaN).catch(() => Number.NaN).then((v) => (Number.isFinite(v) && v > 0 ? v : Number.NaN));

  async function completeCheck() {
    const id = runId;
    const scope = runScope;
    const first = findRun(id);
    if (!first) return;
    let equity = await readEquity(first);
    const run = running(id);
    if (!run || !scope?.alive) return;
    if (Number.isNaN(equity)) {
      tellBlind(run);
      blindChecks += 1;
      if (blindChecks >= BLIND_CHECKS && run.goal.max_loss_usd && run.goal.max_loss_usd > 0) {
        deps.store().engineUpdate(run.id, run.current_equity_usd, checkN, parseRunSummary(lastAgentRaw));
        deps.store().engineHalt(run.id, LOSS_UNCHECKED_REASON, run.current_equity_usd);
        pushSummaryItem(run.id);
        detach();
        return;
      }
    } else {
      blindChecks = 0;
      blindTold = false;
    }
    if (!(equity > 0)) equity = run.current_equity_usd;
    deps.store().engineUpdate(run.id, equity, checkN, parseRunSummary(lastAgentRaw));
    const updated = running(id) ?? run;
    if (endForLoss(updated, equity)) return;
    // The targets count only against a start equity known before this check.
    const reason = runEndReason(run, equity, checkN);
    if (reason) {
      deps.store().engineComplete(run.id, reason, equity);
      pushSummaryItem(run.id);
      detach();
      return;
    }
    scheduleNext(wakeDelayMs(lastAgentRaw, run));
  }

  function onTurnCompleted() {
    if (!running(runId)) return;
    if (inFlightCheck) {
      setInFlight(false);
      if (deps.isInterrupted()) return scheduleNext(RETRY_MS);
      void completeCheck();
    } else if (resumeAfterChipIn && !deps.isInterrupted()) {
      resumeAfterChipIn = false;
      scheduleNext(RETRY_MS);
    }
  }

  function handleEvent(event: AgentEvent) {
    if (!runId) return;
    const params = (event.params && typeof event.params === 'object' ? event.params : {}) as Record<string, unknown>;
    // Another conversation's turn is not this run's: its end must not end the check in flight.
    const ownThread = checkThread ?? boundThreadId;
    if (typeof params.threadId === 'string' && params.threadId && ownThread && params.threadId !== ownThread) return;
    if (event.method === 'item/completed') {
      const item = params.item;
      if (!item || typeof item !== 'object') return;
      const type = (item as { type?: unknown }).type;
      if (typeof type === 'string' && type.toLowerCase().startsWith('agent')) {
        const text = agentItemText(item as Record<string, unknown>);
        if (text) lastAgentRaw = text;
      }
    } else if (event.method === 'turn/completed') {
      onTurnCompleted();
    }
  }

  async function tick() {
    const id = runId;
    const scope = runScope;
    const run = running(id);
    if (!run) return;
    // A timer held back (a sleeping machine) must not let the run outlive its end.
    if (Date.now() >= deadline) return endAtTimeLimit();
    const equity = await readEquity(run);
    if (!scope?.alive) return;
    if (Number.isNaN(equity)) {
      const now = running(id);
      if (now) tellBlind(now);
    } else if (equity > 0) {
      // The loss limit was checked again: a later failure starts a new count and is told again.
      blindChecks = 0;
      blindTold = false;
      deps.store().engineSetEquity(run.id, equity);
      const now = running(id);
      if (now && endForLoss(now, equity)) return;
    }
    if (timer === null && !inFlightCheck && !deps.stream().turnRunning) {
      stallStrikes += 1;
      if (stallStrikes >= STALL_STRIKES) {
        stallStrikes = 0;
        scheduleNext(0);
      }
    } else {
      stallStrikes = 0;
    }
  }

  return {
    get inFlight() {
      return inFlightCheck;
    },
    get attachedRunId() {
      return runId;
    },
    start(run) {
      if (runId === run.id) return;
      if (runId) detach();
      deps.declineAll();
      runId = run.id;
      runScope = userScope().child('run', { run: run.id });
      checkN = 0;
      inFlightCheck = false;
      resumeAfterChipIn = false;
      lastAgentRaw = '';
      stallStrikes = 0;
      boundThreadId = run.threadId ?? null;
      unsub ??= deps.client.on(handleEvent);
      equityTimer = setInterval(() => void tick(), EQUITY_POLL_MS);
      deadline = runDeadline(run);
      publish();
      const left = deadline - Date.now();
      if (left <= 0) return endAtTimeLimit();
      endTimer = setTimeout(endAtTimeLimit, left);
      void beginCheck();
    },
    stop(id) {
      if (runId !== id) return;
      clearTimer();
      pushSummaryItem(id);
      if (inFlightCheck) void deps.client.interrupt(checkThread ?? boundThreadId).catch(() => undefined);
      detach();
    },
    reset() {
      if (runId) detach();
    },
    notifyChipIn() {
      if (!runId) return;
      clearTimer();
      setInFlight(false);
      resumeAfterChipIn = true;
    },
  };
}

export const insomniaEngine: InsomniaEngine = createInsomniaEngine({
  client: appServerClient,
  stream: () => useAgentStream.getState(),
  isInterrupted,
  declineAll: declineQueuedApprovals,
  store: () => useAutoRunStore.getState(),
  fetchRunEquity,
  sessionAccount: (sessionId, threadId) => runAccountId({ account_id: null, origin_session_id: sessionId, threadId }),
  takeTurn: takeConversationTurn,
  sessionThread: (sessionId) => useSessions.getState().sessions.find((s) => s.id === sessionId)?.threadId ?? null,
  currentSession: () => useSessions.getState().currentId,
});
