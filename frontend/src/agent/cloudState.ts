// The backend's copy of the agent rules. The kill switch and God State copies live in core, beside
// the trading state that keeps them; they are exported here too for the agent's side.
import { cloudGet, cloudPost } from '../core/bridge/cloudState';
import { isObject } from '../core/bridge/http';

export * from '../core/bridge/cloudState';

/** Without an account key the rules are the global ones. */
export async function pushAgentRulesToCloud(rules: string, accountKey?: string): Promise<unknown> {
  return cloudPost<unknown>('/state/agent-rules', { rules, account_key: accountKey });
}

export async function fetchAgentRulesFromCloud(accountKey?: string): Promise<string | null> {
  const query = accountKey ? `?account_key=${encodeURIComponent(accountKey)}` : '';
  const reply = await cloudGet(`/state/agent-rules${query}`);
  const record = isObject(reply) && isObject(reply.agent_rules) ? reply.agent_rules : null;
  return record && typeof record.rules === 'string' ? record.rules : null;
}
