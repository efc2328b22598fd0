// The front end's record of one Auto Mode run.

export interface AutoGoal {
  exchange?: string;
  operator_context?: string;
  trigger?: string;
  target_equity_usd?: number;
  target_return_pct?: number;
  time_limit_ms?: number;
  max_iterations?: number;
  max_loss_usd?: number;
  max_exposure_usd?: number;
  max_single_trade_usd?: number;
}

export type RunPhase = 'running' | 'complete' | 'halted';

export interface AutoRun {
  id: string;
  goal: AutoGoal;
  start_equity_usd: number;
  start_ms: number;
  end_ms: number | null;
  phase: RunPhase;
  iterations: number;
  current_equity_usd: number;
  last_narration: string | null;
  end_reason: string | null;
  cash_mode: 'test' | 'live';
  account_id: string | null;
  origin_session_id: string | null;
  threadId?: string | null;
  summary_text?: string | null;
  runner: string;
  bannerDismissed?: boolean;
  fromHistory?: boolean;
  /** Ended here, and its end not yet stored: shown as ending until it is. */
  endUnsaved?: boolean;
}

export interface RunEvent {
  id: number;
  ts: number;
  iteration: number;
  kind: 'system' | 'tool_call' | 'agent';
  text: string;
  meta?: string;
}

/** The longest run. */
export const MAX_RUN_MS = 6 * 3_600_000;
