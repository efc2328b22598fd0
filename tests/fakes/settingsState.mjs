// The fake backend's settings side, kept as state: the agent rules per account key, the cloud copy
// of the agent's memories (deleted through the memory push), the approval-gate configuration and
// the feature flags.
//
// Scenario "settings": {
//   "agentRules":     { [account_key]: "text" }   "" is the key of the global rules
//   "memories":       [{ cloud_id, content, category, exchange, account_id, created_at_ms }, ...]
//   "approvalConfig": { auto_approve, auto_approve_countdown_s, ... }
//   "features":       { voice_transcription: { enabled } , ... }   GET /features answers {ok, features}
// }
//
// Control endpoint (never recorded): GET /__fake/settings  {agentRules, memories, deletedMemories, approvalConfig}

function clone(value) {
  return value === undefined ? undefined : JSON.parse(JSON.stringify(value));
}

export function createSettingsSide(getScenario) {
  let state = fresh();

  function fresh() {
    const start = getScenario()?.settings ?? {};
    const rules = new Map();
    for (const [key, text] of Object.entries(start.agentRules ?? {})) rules.set(key, { rules: text, updated_at_ms: 1 });
    return {
      rules,
      memories: clone(start.memories) ?? [],
      deletedMemories: [],
      approvalConfig: clone(start.approvalConfig) ?? null,
    };
  }

  function applyMemoryOps(body) {
    if (!Array.isArray(body?.ops)) return [400, { error: 'ops must be an array' }];
    for (const op of body.ops) {
      if (op?.type !== 'delete' || typeof op.cloud_id !== 'string') continue;
      const before = state.memories.length;
      state.memories = state.memories.filter((m) => m.cloud_id !== op.cloud_id);
      if (state.memories.length !== before) state.deletedMemories.push(op.cloud_id);
    }
    return [200, { ok: true }];
  }

  /** [status, body] or undefined when the path is not ours. */
  function http(method, url, body) {
    const key = `${method} ${url.pathname}`;
    switch (key) {
      case 'GET /state/agent-rules': {
        const found = state.rules.get(url.searchParams.get('account_key') ?? '');
        const accountKey = url.searchParams.get('account_key');
        return [200, { agent_rules: found ? { ...found, account_key: accountKey } : null }];
      }
      case 'POST /state/agent-rules': {
        if (typeof body?.rules !== 'string') return [400, { error: 'rules must be a text' }];
        const record = { rules: body.rules, updated_at_ms: Date.now() };
        state.rules.set(typeof body.account_key === 'string' ? body.account_key : '', record);
        return [200, { ok: true, agent_rules: { ...record, account_key: body.account_key ?? null } }];
      }
      case 'GET /state/memories':
        return [200, { ok: true, memories: state.memories }];
      case 'POST /state/push-memories':
        return applyMemoryOps(body);
      case 'GET /state/approval-config':
        return [200, { config: state.approvalConfig }];
      case 'POST /state/approval-config':
        if (body === null || typeof body !== 'object') return [400, { error: 'config must be an object' }];
        state.approvalConfig = body;
        return [200, { ok: true, config: body }];
      case 'GET /features':
        return [200, { ok: true, features: getScenario()?.settings?.features ?? {} }];
      default:
        return undefined;
    }
  }

  return {
    http,
    control: {
      'GET /__fake/settings': () => [200, {
        agentRules: Object.fromEntries([...state.rules].map(([k, v]) => [k, v.rules])),
        memories: state.memories,
        deletedMemories: state.deletedMemories,
        approvalConfig: state.approvalConfig,
      }],
    },
    reset: () => {
      state = fresh();
    },
  };
}
