// The agent's approval requests, questions and permission requests. Until the approval cards and
// the question queue arrive, nothing is granted: approvals are declined, questions dismissed and
// permissions denied, so the agent carries on without them.
import type { AgentEvent } from './appServerClient';
import { appServerClient } from './appServerClient';

export function handleAgentRequest(event: AgentEvent): void {
  const id = event._rpcId;
  if (id === undefined) return;
  switch (event.method) {
    case 'mcpServer/elicitation/request':
      appServerClient.respondToElicitation(id, 'decline');
      break;
    case 'item/tool/requestUserInput':
      appServerClient.dismissUserInput(id);
      break;
    case 'item/permissions/requestApproval':
      appServerClient.respondToPermissions(id, {}, 'turn');
      break;
  }
}

/** Removes the queued questions; none are queued. */
export function clearQuestions(): void {}

/** Removes an expired question; true when one was queued. */
export function expireQuestion(_requestId: unknown): boolean {
  return false;
}
