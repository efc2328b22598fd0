// The fake backend's account side: the user (/me), the model catalogue, the model pins and the
// risk settings (kept as state: a POST stores, a GET answers), the risk defaults of an account,
// and the notices and alerts with their read state.
//
// Scenario "account": {
//   "user":         {...} answered by GET /me as {user}; without it /me answers 401
//   "models":       [...] backend model records (GET /llm/models); the built-in catalogue below otherwise
//   "pins":         [...] the starting model pins
//   "riskSettings": {...} the starting settings (GET /state/risk-settings answers {settings})
//   "riskDefaults": { [key]: {limits, enforced, currency, minimum, usdPerUnit, smallestOrder} }
//   "riskMinimum":  number; a saved limit below it is refused with "below_minimum: ..."
//   "notices":      [...] notices (GET /me/notices), "alerts": [...] alerts (GET /me/alerts)
// }
//
// Control endpoint (never recorded): GET /__fake/account  {pins, riskSettings, notices, language, alertOpens}

export const FAKE_MODELS = [
  { id: 'gemini-3.8-flash', display: 'Gemini 3.8 Flash', company: 'google', cloud: 'vertex', iconKey: 'gemini', description: 'Fast and cost-efficient for real-time queries', sortOrder: 1 },
  { id: 'gemini-3.8-pro', display: 'Gemini 3.8 Pro', company: 'google', cloud: 'vertex', iconKey: 'gemini', description: 'Deep reasoning over long market context', sortOrder: 2 },
  { id: 'claude-sonnet-5', display: 'Claude Sonnet 5', company: 'anthropic', cloud: 'vertex', iconKey: 'claude', description: 'Careful analysis and clear trade plans', sortOrder: 3 },
  { id: 'claude-haiku-5', display: 'Claude Haiku 5', company: 'anthropic', cloud: 'vertex', iconKey: 'claude', description: 'Quick answers at low cost', sortOrder: 4 },
  { id: 'gpt-6', display: 'GPT-6', company: 'openai', cloud: 'azure', description: 'General-purpose reasoning', sortOrder: 5 },
  { id: 'grok-5', display: 'Grok 5', company: 'xai', cloud: 'xai', description: 'Real-time news awareness', sortOrder: 6 },
  { id: 'kimi-k3', display: 'Kimi K3', company: 'moonshot', cloud: 'moonshot', description: 'Long documents and filings', sortOrder: 7 },
  { id: 'llama-5-70b', display: 'Llama 5 70B', company: 'meta', cloud: 'bedrock', description: 'Open weights, steady and cheap', sortOrder: 8 },
  { id: 'nova-pro-2', display: 'Nova Pro 2', company: 'amazon', cloud: 'bedrock', description: 'Balanced speed and depth', sortOrder: 9 },
  { id: 'mistral-large-3', display: 'Mistral Large 3', company: 'mistral', cloud: 'mistral', description: 'Multilingual research', sortOrder: 10 },
  { id: 'deepseek-v4', display: 'DeepSeek V4', company: 'deepseek', cloud: 'deepseek', description: 'Strong at quantitative work', sortOrder: 11 },
  { id: 'qwen-4-max', display: 'Qwen 4 Max', company: 'qwen', cloud: 'alibaba', description: 'Wide coverage of Asian markets', sortOrder: 12 },
];

const LIMITS = ['daily_loss_usd', 'max_single_trade_usd', 'max_exposure_usd'];

function clone(value) {
  return value === undefined ? undefined : JSON.parse(JSON.stringify(value));
}

export function createAccountSide(getScenario) {
  let state = fresh();

  function fresh() {
    const start = getScenario()?.account ?? {};
    return {
      pins: clone(start.pins) ?? [],
      riskSettings: clone(start.riskSettings) ?? null,
      notices: clone(start.notices) ?? [],
      language: null,
      alertOpens: [],
    };
  }

  function saveRisk(body) {
    const changes = body && typeof body === 'object' && body.exchange_rules && typeof body.exchange_rules === 'object' ? body.exchange_rules : null;
    if (!changes) return [400, { ok: false, error: 'invalid_rule' }];
    const minimum = Number(getScenario()?.account?.riskMinimum ?? 1);
    const rules = { ...(state.riskSettings?.exchange_rules ?? {}) };
    for (const [key, rule] of Object.entries(changes)) {
      if (rule === null) {
        delete rules[key];
        continue;
      }
      for (const limit of LIMITS) {
        const value = Number(rule?.[limit]);
        if (!Number.isFinite(value) || value < 1) return [200, { ok: false, error: 'invalid_rule', detail: `invalid_rule: ${limit} must be at least 1` }];
        if (value < minimum) return [200, { ok: false, error: 'below_minimum', detail: `below_minimum: ${key} needs at least ${minimum} for ${limit}` }];
      }
      rules[key] = rule;
    }
    state.riskSettings = { exchange_rules: rules, configured: true };
    return [200, { ok: true, settings: state.riskSettings }];
  }

  function unread() {
    return state.notices.filter((n) => n.read_at == null).length;
  }

  /** [status, body] or undefined when the path is not ours. */
  function http(method, url, body) {
    const scenario = getScenario()?.account ?? {};
    const path = url.pathname;
    const key = `${method} ${path}`;
    switch (key) {
      case 'GET /me':
        return scenario.user ? [200, { user: scenario.user }] : [401, { error: 'unauthorized' }];
      case 'POST /me/language':
        state.language = body?.language ?? null;
        return [200, { ok: true }];
      case 'GET /llm/models':
        return [200, { ok: true, models: scenario.models ?? FAKE_MODELS }];
      case 'GET /state/model-pins':
        return [200, { ok: true, pinned: state.pins }];
      case 'POST /state/model-pins':
        state.pins = Array.isArray(body?.pinned) ? body.pinned : state.pins;
        return [200, { ok: true }];
      case 'GET /state/risk-settings':
        return [200, { settings: state.riskSettings }];
      case 'POST /state/risk-settings':
        return saveRisk(body);
      case 'GET /state/risk-defaults': {
        const found = scenario.riskDefaults?.[url.searchParams.get('key') ?? ''];
        return [200, found ?? { limits: null, enforced: null, currency: 'USD', minimum: 1 }];
      }
      case 'GET /me/notices':
        return [200, { ok: true, notices: state.notices, unread: unread() }];
      case 'POST /me/notices/read': {
        const ids = Array.isArray(body?.ids) ? body.ids : null;
        const now = Date.now();
        for (const n of state.notices) if (n.read_at == null && (!ids || ids.includes(n.id))) n.read_at = now;
        return [200, { ok: true, unread: unread() }];
      }
      case 'GET /me/alerts':
        return [200, { ok: true, alerts: scenario.alerts ?? [] }];
      case 'POST /me/alert-open':
        state.alertOpens.push(body?.source ?? null);
        return [200, { ok: true }];
      default:
        return undefined;
    }
  }

  return {
    http,
    /** The interface language the user last set on the account, or null. */
    language: () => state.language,
    control: { 'GET /__fake/account': () => [200, state] },
    reset: () => {
      state = fresh();
    },
  };
}
