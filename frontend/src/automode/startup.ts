// Auto Mode once the signed-in session is known: the run's trade limit joins the approval gate,
// then the runs of this profile are read back (a live one resumes).
import { registerApprovalScreen } from '../agent/approvalGate';
import { useAgentStream } from '../agent/agentStream';
import { screenRunApproval } from './orderGuard';
import { useAutoRunStore } from './runStore';

let screening = false;

export function startAutoMode(): Promise<void> {
  if (!screening) {
    screening = true;
    registerApprovalScreen((params, decline) =>
      screenRunApproval(params, decline, (id, text) => useAgentStream.getState().pushItem({ id, kind: 'system', text })));
  }
  return useAutoRunStore.getState().loadHistory();
}
