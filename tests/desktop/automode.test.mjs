// Auto Mode in the program as `make run` starts it on the local stand-ins: the agent proposes a run,
// the card starts it, its checks go to the agent and its rows land in the profile's own state.db
// (read back through `insomnia_run_list`). One run reaches its target, one is halted from the banner,
// one has an order above its trade limit declined and ends when its loss limit is crossed, and after a
// restart with the same home an unfinished run goes on under the same limits (an order above its
// trade limit is still declined) while an expired one is halted. Under auto-approve a run's checks
// still ask before each order (an order above the trade limit is declined, one within it approved
// by the countdown), and a run started under the kill switch is halted, stored halted, and stays
// so after the switch is released and the program restarts.
// Every check of the agent waits on the fake until the test lets it go, so the equity the check ends
// on is the one the test set: nothing here waits for a clock.
import assert from 'node:assert/strict';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { By, Key } from 'selenium-webdriver';
import { startStandIns } from '../../scripts/demo.mjs';
import { buttonNamed, invoke, reloadPage, saveScreenshot, startProgram, until, visibleText, clickLastShown, freeComposer as freeComposerOf } from './harness.mjs';
import { proposalCardShown } from './automode_support.mjs';

const PAPER = { exchange: 'binance', testnet: true, accountId: 'demo-paper' };
const COMPOSER = 'textarea[data-composer]';
const ACCOUNT_CHANNEL = 'account:binance#testnet#demo-paper';

// Proposals told apart by their constraints, which the card passes on into every check's prompt.
function proposal(tag) {
  return {
    goal_summary: `Paper scalps on BTC (${tag})`,
    goals: { target_return_pct: 1, time_limit_ms: 30 * 60_000, max_iterations: 5 },
    exchange: 'binance',
    trigger: 'BTC/USDT pulls back to its 20-period average',
    constraints: `Run ${tag}: paper account only.`,
    probability_of_success: 58,
    probability_analysis: 'BTC is ranging.',
    risk_limits: { max_loss_usd: 100, max_single_trade_usd: 500 },
  };
}

const CHECK_ANSWER = {
  say: 'Holding this check.\n<equity_now>10000.00</equity_now>\n<wake_in_secs>60</wake_in_secs>\n<run_summary>Watching BTC/USDT; no trades yet.</run_summary>',
};
// An order worth $9,000, far above the run's $500 trade limit.
const BIG_ORDER = {
  request: 'mcpServer/elicitation/request',
  params: {
    message: 'Allow the agent to run tool "place_order"?',
    _meta: { tool_title: 'place_order', tool_params: { exchange: 'binance', symbol: 'BTCUSDT', side: 'buy', quantity: 0.1, price: 90_000 } },
  },
};
// An order worth $90, within the run's $500 trade limit, asked about while its call runs (as the agent
// does): the gate can check what would run, so auto-approve's countdown takes it.
const SMALL_ARGS = { exchange: 'binance', symbol: 'BTCUSDT', side: 'buy', quantity: 0.001, price: 90_000 };
const SMALL_ORDER = {
  tool: 'place_order',
  arguments: SMALL_ARGS,
  during: [{
    request: 'mcpServer/elicitation/request',
    params: { message: 'Allow the agent to run tool "place_order"?', _meta: { tool_title: 'place_order', tool_params: SMALL_ARGS } },
  }],
  result: { ok: true },
};
const TAGS = ['target', 'halt', 'order', 'restart', 'auto', 'killed'];

function agentReplies() {
  return [
    { match: 'operating in AUTO MODE[\\s\\S]*Run order:', steps: [BIG_ORDER, { hold: true }, CHECK_ANSWER] },
    { match: 'operating in AUTO MODE[\\s\\S]*Run auto:', steps: [BIG_ORDER, SMALL_ORDER, { hold: true }, CHECK_ANSWER] },
    { match: 'operating in AUTO MODE', steps: [{ hold: true }, CHECK_ANSWER] },
    ...TAGS.map((tag) => ({
      match: `Start Auto Mode run ${tag}\\b`,
      steps: [{ say: `Here is the run.\n<auto_mode_proposal>${JSON.stringify(proposal(tag))}</auto_mode_proposal>` }],
    })),
  ];
}

describe('Auto Mode on the local stand-ins', () => {
  let dir, demo, program, accountUpdates, scenario;
  const fake = async (method, path, body) =>
    (await fetch(`${demo.backend}${path}`, { method, ...(body === undefined ? {} : { body: JSON.stringify(body) }) })).json();
  const agentFrames = async () => (await fake('GET', '/__fake/requests')).filter((r) => r.kind === 'ws-message' && r.path === '/agent').map((r) => r.message);
  const turnText = (m) => (m?.params?.input ?? []).map((p) => p?.text ?? '').join(' ');
  /** The check turns the agent was sent for the run `tag`. */
  const checksOf = async (tag) => (await agentFrames()).filter((m) => m?.method === 'turn/start' && /operating in AUTO MODE/.test(turnText(m)) && turnText(m).includes(`Run ${tag}:`));
  const rows = async () => {
    const listed = await invoke(program, 'insomnia_run_list', { limit: 50 });
    assert.equal(listed.ok, true, listed.e);
    return listed.v;
  };
  // A row's goal text holds the run's goals and limits as JSON; the operator context tells the runs apart.
  const contextOf = (row) => {
    try {
      return JSON.parse(row.goal_description).goal.operator_context;
    } catch {
      return row.goal_description;
    }
  };
  const rowOf = async (tag) => (await rows()).find((r) => contextOf(r) === `Run ${tag}: paper account only.`);
  /** What a check told the agent of the run's goals and limits. */
  const limitsIn = (m) => {
    const text = turnText(m);
    const block = /RUN-SPECIFIC RISK LIMITS[\s\S]*?\n\n/.exec(text)?.[0] ?? '';
    return [block, /^goals: .*$/m.exec(text)?.[0] ?? ''];
  };
  /** The agent's approval requests this program answered with a decline. */
  const declines = async () => (await agentFrames()).filter((m) => m?.id !== undefined && m.method === undefined && m.result?.action === 'decline');
  /** The equity the paper account shows from now on; the shell's short-lived copy is dropped so the next read sees it. */
  const setEquity = async (total) => {
    assert.deepEqual(await fake('POST', '/__fake/exchanges/equity', { ...PAPER, total_usd: total }), { ok: true });
    // The header follows the account over /live, as it does when the market moves.
    const [update] = accountUpdates;
    await fake('POST', '/__fake/live/push', { channel: ACCOUNT_CHANNEL, message: { ...update, data: { ...update.data, total_usd: total } } });
    const cleared = await invoke(program, 'clear_account_cache', {});
    assert.equal(cleared.ok, true, cleared.e);
  };
  const release = () => fake('POST', '/__fake/release');
  const click = (selector, text) => clickLastShown(program.session, selector, text);

  const freeComposer = () => freeComposerOf(program.session, COMPOSER).catch(async (e) => {
    await saveScreenshot(program.session, 'desktop-automode-composer-covered');
    throw e;
  });

  /** Asks the agent for the run `tag` and presses Start on its card. */
  async function pressStart(tag, screenshot) {
    await freeComposer();
    await (await program.session.findElement(By.css(COMPOSER))).sendKeys(`Start Auto Mode run ${tag}`, Key.ENTER);
    await proposalCardShown(program.session, tag, demo.backend);
    if (screenshot) await saveScreenshot(program.session, screenshot);
    assert.ok(await until(() => click('[data-testid=auto-proposal-card] button', 'Start Auto Mode')));
  }

  /** Asks the agent for the run `tag`, starts it from its card and waits for its first check to reach the agent. */
  async function startRun(tag, screenshot) {
    await pressStart(tag, screenshot);
    await until(async () => (await checksOf(tag)).length === 1);
    const row = await until(() => rowOf(tag));
    assert.equal(row.phase, 'running');
    assert.equal(row.cash_mode, 'test');
    assert.equal(row.exchange, 'binance');
    return row;
  }
  const bannerPhase = () => program.session.executeScript(
    'const b = document.querySelectorAll("[data-testid=auto-run-banner]"); return b.length ? b[b.length - 1].dataset.phase : null;');
  /** The agent's approval requests this program answered, with the answer. */
  const answers = async () => (await agentFrames()).filter((m) => m?.id !== undefined && m.method === undefined && m.result?.action !== undefined);
  /** The approval settings as the backend keeps them, and the page told to read them again. */
  const setApprovals = async (patch) => {
    const { approvalConfig } = await fake('GET', '/__fake/settings');
    const next = { ...(approvalConfig ?? {}), ...patch };
    await fake('POST', '/state/approval-config', next);
    const reads = (await fake('GET', '/__fake/requests')).filter((r) => r.method === 'GET' && r.path === '/state/approval-config').length;
    await fake('POST', '/__fake/live/push', { message: { type: 'state', what: 'approval' } });
    await until(async () => (await fake('GET', '/__fake/requests')).filter((r) => r.method === 'GET' && r.path === '/state/approval-config').length > reads);
  };
  const killSwitchKeys = () => program.session.actions().keyDown(Key.CONTROL).keyDown(Key.SHIFT).sendKeys('k').keyUp(Key.SHIFT).keyUp(Key.CONTROL).perform();
  const ended = async (tag) => {
    const row = await rowOf(tag);
    return row && row.phase !== 'running' ? row : null;
  };

  before(async () => {
    dir = mkdtempSync(join(tmpdir(), 'orbeline-automode-'));
    demo = await startStandIns({ dir, gui: process.env.ORBELINE_GUI });
    // The demo's own scenario, with this test's agent.
    scenario = JSON.parse(readFileSync(join(dir, 'backend.json'), 'utf8'));
    // The agent honours each thread's approval policy, as the real one does.
    scenario.agent = { ...scenario.agent, replies: agentReplies(), approvalPolicies: true };
    accountUpdates = scenario.live.onSubscribe[ACCOUNT_CHANNEL];
    assert.deepEqual(await fake('POST', '/__fake/scenario', scenario), { ok: true });
    program = await startProgram({ env: demo.vars, home: demo.home });
    // As one who has sent feedback before: a newcomer's feedback form opens by itself after the third
    // agent turn, over the composer, at whatever moment a run check completes that turn. The page
    // reads that record when it loads.
    await reloadPage(program.session,
      `localStorage.setItem('orbeline:feedback-prompt', JSON.stringify({ completedTurns: 0, lastPromptedAt: null, lastSubmittedAt: 1 }));`);
    // A first start: the language, then the sign-in through the stand-ins' service.
    await until(() => visibleText(program, '[data-testid=language-chooser]'));
    await (await program.session.findElement(By.css('[data-testid=language-chooser] [data-language=en]'))).click();
    await (await program.session.findElement(By.css('[data-testid=language-chooser] [role=dialog] > button'))).click();
    await until(() => buttonNamed(program, 'Sign in'));
    await (await buttonNamed(program, 'Sign in')).click();
    await until(() => visibleText(program, '[data-testid=status-account]'), 120000);
    // The newcomer's risk welcome and tour, as a newcomer answers them.
    await (await until(() => buttonNamed(program, 'Got it, continue'))).click();
    await (await until(() => buttonNamed(program, 'Skip tutorial'))).click();
    await until(async () => (await buttonNamed(program, 'Skip tutorial')) === null);
  });
  after(async () => {
    await release().catch(() => undefined);
    await program?.stop();
    demo?.stop();
    if (dir) rmSync(dir, { recursive: true, force: true });
  });

  test('the proposed run checks with the agent and completes at its target', async () => {
    const row = await startRun('target', 'desktop-automode-card');
    await until(async () => (await bannerPhase()) === 'running' && visibleText(program, '[data-testid=auto-runs-chip]'));
    await saveScreenshot(program.session, 'desktop-automode-running');
    // The market rises 1.5 % while the check is on: the equity read after it meets the +1 % target.
    await setEquity(Math.round(row.start_equity_usd * 101.5) / 100);
    await release();
    const done = await until(() => ended('target'));
    assert.equal(done.phase, 'complete');
    assert.equal(done.stop_reason, 'target return +1.00% reached');
    assert.equal(done.iterations, 1);
    assert.equal(done.run_summary, 'Watching BTC/USDT; no trades yet.');
    await until(async () => (await bannerPhase()) === 'complete');
    await saveScreenshot(program.session, 'desktop-automode-complete');
    assert.equal((await checksOf('target')).length, 1);
  });

  test('a run halted from the banner stores why', async () => {
    await setEquity(10_000);
    await startRun('halt');
    await until(async () => (await bannerPhase()) === 'running');
    assert.ok(await until(() => click('[data-testid=auto-run-banner][data-phase=running] button', 'Halt')));
    assert.ok(await until(() => click('[data-testid=auto-run-banner][data-phase=running] button', 'Yes, halt')));
    const done = await until(() => ended('halt'));
    assert.deepEqual([done.phase, done.stop_reason], ['halted', 'user halted from chat banner']);
    await until(async () => (await bannerPhase()) === 'halted');
    await freeComposer();
    await saveScreenshot(program.session, 'desktop-automode-halted');
    // The check in flight was interrupted.
    await until(async () => (await agentFrames()).some((m) => m?.method === 'turn/interrupt'));
    await release();
  });

  test('an order above the run\'s trade limit is declined, and a crossed loss limit ends the run at once', async () => {
    const row = await startRun('order');
    // The check asks to place a $9,000 order: declined without the user, with a line in the chat.
    const declined = await until(async () => (await agentFrames()).find((m) => m?.id !== undefined && m.method === undefined && m.result?.action !== undefined));
    assert.equal(declined.result.action, 'decline');
    await until(() => program.session.executeScript(
      'return document.body.textContent.includes(arguments[0])', 'Order of $9,000.00 declined: above this run\'s max trade of $500.00.'));
    // The market falls $150 while the check is on: past the run's $100 loss limit.
    await setEquity(row.start_equity_usd - 150);
    await release();
    const done = await until(() => ended('order'));
    assert.deepEqual([done.phase, done.stop_reason], ['halted', 'max loss $100.00 reached']);
    await until(async () => (await bannerPhase()) === 'halted');
    await freeComposer();
    await saveScreenshot(program.session, 'desktop-automode-loss-limit');
    assert.equal((await checksOf('order')).length, 1);
  });

  test('under auto-approve a run\'s checks still ask before each order: one above its trade limit is declined, one within it approved', async () => {
    await setEquity(10_000);
    await setApprovals({ enabled: true, auto_approve: true, auto_approve_countdown_s: 3 });
    const declinedBefore = (await declines()).length;
    const acceptedBefore = (await answers()).filter((m) => m.result.action === 'accept').length;
    await startRun('auto');
    // The check goes out asking before every tool, whatever the settings say.
    const [check] = await checksOf('auto');
    assert.equal(check.params.approvalPolicy, 'on-request');
    await until(async () => (await declines()).length === declinedBefore + 1);
    await until(() => program.session.executeScript(
      'return document.body.textContent.includes(arguments[0])', 'Order of $9,000.00 declined: above this run\'s max trade of $500.00.'));
    // The $90 order is approved when its card's countdown runs out.
    await until(async () => (await answers()).filter((m) => m.result.action === 'accept').length === acceptedBefore + 1);
    await freeComposer();
    await saveScreenshot(program.session, 'desktop-automode-auto-approve');
    await release();
    assert.equal((await rowOf('auto')).phase, 'running');
    // A new run's banner opens with Halt, never with the question asked of the run before.
    const banner = '[data-testid=auto-run-banner][data-phase=running] button';
    assert.ok(await until(() => click(banner, 'Halt')));
    assert.ok(await until(() => click(banner, 'Yes, halt')));
    await until(() => ended('auto'));
    await setApprovals({ auto_approve: false });
  });

  test('after a restart an unfinished run goes on and an expired one is halted', async () => {
    await setEquity(10_000);
    const unfinished = await startRun('restart');
    // A run left running by a start seven hours ago, past its six-hour cap.
    const sevenHoursAgo = Date.now() - 7 * 3_600_000;
    const saved = await invoke(program, 'insomnia_run_save', {
      run: {
        id: 'expired-run', started_at_ms: sevenHoursAgo, ended_at_ms: null, phase: 'running', goal_description: 'Run expired: paper account only.',
        start_equity_usd: 10_000, end_equity_usd: null, iterations: 3, stop_reason: null, cash_mode: 'test', exchange: 'binance',
        origin_session_id: unfinished.origin_session_id, thread_id: unfinished.thread_id, run_summary: null, runner: 'local',
      },
    });
    assert.equal(saved.ok, true, saved.e);
    const [before] = await checksOf('restart');
    assert.deepEqual(limitsIn(before)[1], 'goals: return>=1.0% OR time<=30m');
    assert.match(limitsIn(before)[0], /Max loss for this run: \$100\.00[\s\S]*Max single trade for this run: \$500\.00/);
    // The resumed run's check asks for the $9,000 order.
    const orderOnResume = { match: 'operating in AUTO MODE[\\s\\S]*Run restart:', steps: [BIG_ORDER, { hold: true }, CHECK_ANSWER] };
    scenario.agent = { ...scenario.agent, replies: [orderOnResume, ...agentReplies()] };
    assert.deepEqual(await fake('POST', '/__fake/scenario', scenario), { ok: true });
    const declinedBefore = (await declines()).length;

    await program.stop();
    program = await startProgram({ env: demo.vars, home: demo.home });
    await until(() => visibleText(program, '[data-testid=status-account]'), 120000);

    const expired = await until(() => ended('expired'));
    assert.deepEqual([expired.phase, expired.stop_reason], ['halted', 'time limit reached']);
    // The unfinished run is driven again; the window opened on a new conversation, so its next check
    // waits until the user goes back to the run's own, from the header's list of runs.
    await freeComposer();
    const card = await until(async () => {
      const text = await visibleText(program, '[data-testid=auto-run-card]');
      if (text) return text;
      await freeComposer();
      await program.session.executeScript('if (!document.querySelector("[data-testid=auto-run-card]")) document.querySelector("[data-testid=auto-runs-chip]")?.click();');
      return null;
    });
    assert.match(card, /Run restart: paper account only\./);
    await saveScreenshot(program.session, 'desktop-automode-chip-list');
    assert.equal((await checksOf('restart')).length, 1);
    assert.ok(await until(() => click('[data-testid=auto-run-card] button', 'Revisit chat')));
    const [, resumed] = await until(async () => {
      const checks = await checksOf('restart');
      return checks.length === 2 ? checks : null;
    });
    assert.equal(resumed.params.threadId, unfinished.thread_id);
    // The same goals and limits as before the restart, and the trade limit still holds in code.
    assert.deepEqual(limitsIn(resumed), limitsIn(before));
    await until(async () => (await declines()).length === declinedBefore + 1);
    assert.equal((await rowOf('restart')).phase, 'running');
    await until(async () => (await bannerPhase()) === 'running' && visibleText(program, '[data-testid=auto-runs-chip]'));
    await freeComposer();
    await saveScreenshot(program.session, 'desktop-automode-resumed');
    // Nothing else was resumed.
    for (const tag of ['target', 'halt', 'order']) assert.equal((await checksOf(tag)).length, 1);
  });

  test('a run started under the kill switch is halted, stored halted, and stays halted after a release and a restart', async () => {
    await setEquity(10_000);
    await freeComposer();
    await killSwitchKeys();
    await until(() => visibleText(program, '[data-testid=status-kill-switch]'));
    await pressStart('killed');
    const row = await until(async () => {
      const r = await rowOf('killed');
      return r && r.phase !== 'running' ? r : null;
    });
    assert.deepEqual([row.phase, row.stop_reason], ['halted', 'kill switch on']);
    await until(async () => (await bannerPhase()) === 'halted');
    await saveScreenshot(program.session, 'desktop-automode-kill-switch-start');
    // Released: a halt is final.
    await killSwitchKeys();
    await (await until(() => buttonNamed(program, 'Resume All Trading'))).click();
    await until(async () => (await visibleText(program, '[data-testid=status-kill-switch]')) === null);
    assert.equal((await rowOf('killed')).phase, 'halted');
    // A live run saved beside it shows when the history has been read after the restart.
    const probe = await invoke(program, 'insomnia_run_save', {
      run: {
        id: 'probe-run', started_at_ms: Date.now(), ended_at_ms: null, phase: 'running',
        goal_description: JSON.stringify({ auto_run: 1, goal: { exchange: 'binance', operator_context: 'Run probe: paper account only.', time_limit_ms: 3_600_000, max_single_trade_usd: 500 }, account_id: null }),
        start_equity_usd: 10_000, end_equity_usd: null, iterations: 0, stop_reason: null, cash_mode: 'test', exchange: 'binance',
        origin_session_id: row.origin_session_id, thread_id: row.thread_id, run_summary: null, runner: 'local',
      },
    });
    assert.equal(probe.ok, true, probe.e);

    await program.stop();
    program = await startProgram({ env: demo.vars, home: demo.home });
    await until(() => visibleText(program, '[data-testid=status-account]'), 120000);
    await freeComposer();
    const list = await until(async () => {
      const text = await visibleText(program, '[data-testid=auto-run-card]');
      if (text) return text;
      await freeComposer();
      await program.session.executeScript('if (!document.querySelector("[data-testid=auto-run-card]")) document.querySelector("[data-testid=auto-runs-chip]")?.click();');
      return null;
    });
    assert.match(list, /Run probe: paper account only\./);
    assert.doesNotMatch(list, /Run killed/);
    assert.equal(await program.session.executeScript('return document.querySelectorAll("[data-testid=auto-run-card]").length'), 1);
    assert.deepEqual([(await rowOf('killed')).phase, (await rowOf('killed')).stop_reason], ['halted', 'kill switch on']);
    assert.equal((await checksOf('killed')).length, 0);
  });
});
