// Auto Mode once the signed-in session is known: the run's trade limit joins the approval gate (and
// a live run's thread asks before every order, whatever auto-approve says),
// then the runs of this profile are read back (a live one resumes), and again for every user who
// signs in later: the user change empties the run store, and nothing else would fill it.
import { profileSwitched, useAuthStore } from '../account/auth';
import { registerApprovalScreen } from '../agent/approvalGate';
import { useAgentStream } from '../agent/agentStream';
import { sameUser, userTag } from '../core/userChange';
import { holdApprovalsWhileRunsLive } from './gateSeam';
import { screenRunApproval } from './orderGuard';
import { useAutoRunStore } from './runStore';

let screening = false;
let following = false;

// The history lies in the user's own state.db: read it once the switch to their profile is done,
// unless yet another user has come meanwhile.
async function loadSignedInHistory(): Promise<void> {
  if (!useAuthStore.getState().session) return;
  const tag = userTag();
  await profileSwitched();
  if (sameUser(tag)) await useAutoRunStore.getState().loadHistory();
}

export function startAutoMode(): Promise<void> {
  if (!screening) {
    screening = true;
    holdApprovalsWhileRunsLive();
    registerApprovalScreen((params, decline) =>
      screenRunApproval(params, decline, (id, text) => useAgentStream.getState().pushItem({ id, kind: 'system', text })));
  }
  if (!following) {
    following = true;
    useAuthStore.subscribe((state, previous) => {
      const email = state.session?.email;
      if (email && email !== previous.session?.email) {
        loadSignedInHistory().catch((err: unknown) => console.warn('[insomnia] history of the new user failed:', err));
      }
    });
  }
  return loadSignedInHistory();
}
