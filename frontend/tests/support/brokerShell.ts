// A desktop shell for the connect flows: the exchange commands over a small account list, the
// backend proxy for the broker paths, and the trading-scope commands. Answers are scripted per test.
import { installFakeShell, type FakeShell } from './fakeShell';

export interface ShellAccount {
  exchange: string;
  testnet?: boolean;
  accountId?: string;
  accountName?: string;
  login?: string;
  connection_type?: string;
}

export interface BrokerShell {
  shell: FakeShell;
  accounts: ShellAccount[];
  /** Every payload of exchanges_connect, in order. */
  connects: Array<Record<string, unknown>>;
  /** Every api_post {path, body}, in order. */
  posts: Array<{ path: string; body: Record<string, unknown> }>;
  /** Every api_get path, in order. */
  gets: string[];
  /** The next connect rejects with this text (once per entry, in order); null lets it pass. */
  connectFailures: Array<string | null>;
  /** api_post answers by path; a list is answered in turn, the last one repeating. */
  postAnswers: Record<string, unknown>;
  /** /cloud-mt5/ready answers in turn, the last one repeating. */
  readyAnswers: unknown[];
  /** The saved limits /state/risk-settings answers with; null makes that request fail. */
  riskRules: Record<string, unknown> | null;
}

export function installBrokerShell(): BrokerShell {
  const state: BrokerShell = {
    shell: installFakeShell(),
    accounts: [],
    connects: [],
    posts: [],
    gets: [],
    connectFailures: [],
    postAnswers: {},
    readyAnswers: [{ ready: true }],
    riskRules: {},
  };
  const served = new Map<string, number>();
  let next = 1;
  let readyCalls = 0;

  function inTurn(path: string, answer: unknown): unknown {
    if (!Array.isArray(answer)) return answer;
    const count = served.get(path) ?? 0;
    served.set(path, count + 1);
    return answer[Math.min(count, answer.length - 1)];
  }

  const { shell } = state;
  shell.handle('exchanges_list', () => ({ exchanges: state.accounts, supported: [] }));
  shell.handle('exchanges_connect', (args) => {
    const payload = (args?.payload ?? {}) as Record<string, unknown>;
    state.connects.push(payload);
    const failure = state.connectFailures.shift();
    if (failure) throw failure;
    const accountId = typeof payload.accountId === 'string' ? payload.accountId : `acct-${next++}`;
    state.accounts.push({
      exchange: String(payload.exchange),
      testnet: payload.testnet === true,
      accountId,
      accountName: typeof payload.accountName === 'string' ? payload.accountName : undefined,
      login: typeof payload.mt5_login === 'string' ? payload.mt5_login : undefined,
      connection_type: typeof payload.connection_type === 'string' ? payload.connection_type : 'rest',
    });
    return { ok: true, exchange: payload.exchange, accountId };
  });
  shell.handle('exchanges_disconnect', (args) => {
    const i = state.accounts.findIndex((a) => a.exchange === args?.exchange && Boolean(a.testnet) === args?.testnet &&
      (!args?.accountId || a.accountId === args.accountId));
    if (i >= 0) state.accounts.splice(i, 1);
    return { ok: true };
  });
  shell.handle('api_post', (args) => {
    const path = String(args?.path);
    const body = (args?.body ?? {}) as Record<string, unknown>;
    state.posts.push({ path, body });
    if (path === '/state/risk-settings') return { ok: true };
    if (Object.hasOwn(state.postAnswers, path)) return inTurn(path, state.postAnswers[path]);
    if (path === '/cloud-mt5/provision') return { ok: true };
    return { ok: true };
  });
  shell.handle('api_get', (args) => {
    const path = String(args?.path);
    state.gets.push(path);
    if (path.startsWith('/cloud-mt5/ready')) {
      const answer = state.readyAnswers[Math.min(readyCalls, state.readyAnswers.length - 1)];
      readyCalls += 1;
      return answer;
    }
    if (path.startsWith('/state/risk-settings')) {
      if (state.riskRules === null) throw 'HTTP 503';
      return { settings: { exchange_rules: state.riskRules } };
    }
    return {};
  });
  for (const command of ['clear_account_cache', 'set_active_exchange', 'set_paper_mode', 'open_external_url']) {
    shell.handle(command, () => null);
  }
  return state;
}
