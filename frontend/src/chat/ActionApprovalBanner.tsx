// An interface action the agent queued in the shell that waits for the user: approved or denied
// within 30 s, denied when the time runs out. The App root's queue then shows the next one.
import { useEffect, useRef, useState } from 'react';
import { useI18n } from '../core/i18n/store';
import { useUiIntents, type PendingApproval } from '../core/intents';
import { invoke } from '../core/shellBridge';
import { toast } from '../core/toast';

export const ACTION_WINDOW_S = 30;

function payloadOf(action: PendingApproval): Record<string, unknown> {
  const p = action.payload;
  return typeof p === 'object' && p !== null && !Array.isArray(p) ? (p as Record<string, unknown>) : {};
}

function errorText(err: unknown): string {
  return typeof err === 'string' ? err : err instanceof Error ? err.message : String(err);
}

export function ActionApprovalBanner({ action }: { action: PendingApproval }) {
  const t = useI18n((s) => s.t);
  const [left, setLeft] = useState(ACTION_WINDOW_S);
  const [busy, setBusy] = useState(false);
  const answered = useRef<string | null>(null);

  const answer = (approve: boolean) => {
    if (answered.current === action.id) return;
    answered.current = action.id;
    setBusy(true);
    // The shell reads the id as an integer; the queue keeps it as text.
    const id = Number(action.id);
    invoke(approve ? 'approve_ui_action' : 'deny_ui_action', { id })
      .catch((err: unknown) => {
        // The banner closes either way; an approval that failed must not look as if it ran.
        if (approve) toast.error(t('action.approve_failed', 'The action could not be approved: {error}', { error: errorText(err) }));
      })
      .finally(() => {
        setBusy(false);
        if (useUiIntents.getState().pendingApproval?.id === action.id) useUiIntents.getState().setPendingApproval(null);
      });
  };
  const answerRef = useRef(answer);
  answerRef.current = answer;

  useEffect(() => {
    setLeft(ACTION_WINDOW_S);
    let remaining = ACTION_WINDOW_S;
    const timer = setInterval(() => {
      remaining -= 1;
      setLeft(remaining);
      if (remaining <= 0) {
        clearInterval(timer);
        answerRef.current(false);
      }
    }, 1000);
    return () => clearInterval(timer);
  }, [action.id]);

  const payload = payloadOf(action);
  let text: string;
  let warning = false;
  let icon = '⚙';
  switch (action.action_type) {
    case 'activate_kill_switch':
      text = t('action.activate_kill_switch', 'Activate Kill Switch: {reason}', {
        reason: typeof payload.reason === 'string' && payload.reason ? payload.reason : t('action.no_reason', 'no reason given'),
      });
      warning = true;
      icon = '⛔';
      break;
    case 'release_kill_switch':
      text = t('action.release_kill_switch', 'Release Kill Switch');
      icon = '▶';
      break;
    case 'toggle_paper_live_mode':
      warning = payload.target === 'live';
      text = warning ? t('action.switch_to_live', 'Switch to Live Trading') : t('action.switch_to_paper', 'Switch to Paper Mode');
      icon = '⇄';
      break;
    case 'activate_god_mode':
      text = t('action.activate_god_mode', 'Activate God State for {mins} minutes', { mins: String(payload.duration_minutes ?? '') });
      icon = '⚡';
      break;
    default:
      text = action.action_type;
  }

  return (
    <div className={`shrink-0 border-b ${warning ? 'border-warn/50 bg-warn/10' : 'border-line bg-bg-2'}`} data-action-banner={action.id}>
      <div className="h-0.5 bg-bg-3">
        <div className={`h-full ${warning ? 'bg-warn' : 'bg-accent'}`} style={{ width: `${(Math.max(0, left) / ACTION_WINDOW_S) * 100}%` }} />
      </div>
      <div className="flex items-center gap-2 px-3 py-2">
        <span aria-hidden="true">{icon}</span>
        <div className="min-w-0 flex-1">
          <div className="text-[11px] text-fg-3">
            {t('action.agent_requests_approval', 'Agent requests approval')} · <span className="tabular-nums">{Math.max(0, left)}s</span>
          </div>
          <div className={`truncate text-sm font-medium ${warning ? 'text-warn' : 'text-fg-1'}`}>{text}</div>
        </div>
        <button type="button" disabled={busy} className="rounded bg-pos/90 px-2.5 py-1 text-xs font-semibold text-bg-1 disabled:opacity-50" onClick={() => answer(true)}>
          {t('approval.approve', 'Approve')}
        </button>
        <button type="button" disabled={busy} className="rounded border border-line px-2.5 py-1 text-xs text-fg-1 disabled:opacity-50" onClick={() => answer(false)}>
          {t('approval.deny', 'Deny')}
        </button>
      </div>
    </div>
  );
}
