// The program on `make run`'s stand-ins with an agent that proposes Auto Mode runs, signed in as a
// newcomer who has answered the first-run screens: shared by the desktop tests of runs' halts and of
// what a run's checks may ask.
import assert from 'node:assert/strict';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { By, Key } from 'selenium-webdriver';
import { startStandIns } from '../../scripts/demo.mjs';
import { buttonNamed, clickLastShown, freeComposer, invoke, reloadPage, startProgram, until, visibleText, withAgentFrames } from './harness.mjs';

export const COMPOSER = 'textarea[data-composer]';
const PAPER = { exchange: 'binance', testnet: true, accountId: 'demo-paper' };
const ACCOUNT_CHANNEL = 'account:binance#testnet#demo-paper';

/** A run's proposal, told apart from others by `tag` in its constraints (which every check's prompt carries). */
export const proposal = (tag, goals = {}) => ({
  goal_summary: `Paper scalps on BTC (${tag})`,
  goals: { target_return_pct: 5, time_limit_ms: 30 * 60_000, max_iterations: 5, ...goals },
  exchange: 'binance',
  constraints: `Run ${tag}: paper account only.`,
  risk_limits: { max_single_trade_usd: 500, max_loss_usd: 100 },
});
/** The agent's reply to "Start Auto Mode run <tag>": the run's card. */
export const proposalReply = (tag, goals) => ({
  match: `Start Auto Mode run ${tag}\\b`,
  steps: [{ say: `Here is the run.\n<auto_mode_proposal>${JSON.stringify(proposal(tag, goals))}</auto_mode_proposal>` }],
});
export const CHECK_ANSWER = { say: 'Holding.\n<equity_now>10000.00</equity_now>\n<wake_in_secs>30</wake_in_secs>\n<run_summary>Watching.</run_summary>' };

/**
 * Starts the stand-ins in a fresh folder and the program on them, with the agent answering by
 * `replies` (and honouring each thread's approval policy); signed in, first-run screens answered.
 */
export async function startAutoModeDesktop(replies, { routes = [] } = {}) {
  const dir = mkdtempSync(join(tmpdir(), 'orbeline-automode-'));
  const demo = await startStandIns({ dir, gui: process.env.ORBELINE_GUI });
  const scenario = JSON.parse(readFileSync(join(dir, 'backend.json'), 'utf8'));
  const accountUpdates = scenario.live.onSubscribe[ACCOUNT_CHANNEL];
  scenario.agent = { ...scenario.agent, approvalPolicies: true, replies };
  scenario.routes = [...routes, ...(scenario.routes ?? [])];
  const fake = async (method, path, body) =>
    (await fetch(`${demo.backend}${path}`, { method, ...(body === undefined ? {} : { body: JSON.stringify(body) }) })).json();
  assert.deepEqual(await fake('POST', '/__fake/scenario', scenario), { ok: true });

  const ctx = {
    dir, demo, scenario, fake, program: null,
    agentFrames: async () => (await fake('GET', '/__fake/requests')).filter((r) => r.kind === 'ws-message' && r.path === '/agent').map((r) => r.message),
    /** The agent's requests the program answered, with the answer, in the order answered. */
    answers: async () => (await ctx.agentFrames()).filter((m) => m?.id !== undefined && m.method === undefined && m.result?.action !== undefined),
    /** The check turns of the run `tag` the agent was sent. */
    checks: async (tag) => (await ctx.agentFrames()).filter((m) => m?.method === 'turn/start' && /operating in AUTO MODE/.test(turnText(m)) && turnText(m).includes(`Run ${tag}:`)),
    rowOf: async (tag) => {
      const listed = await invoke(ctx.program, 'insomnia_run_list', { limit: 50 });
      assert.equal(listed.ok, true, listed.e);
      return listed.v.find((r) => (r.goal_description ?? '').includes(`Run ${tag}: paper account only.`));
    },
    bannerPhase: () => ctx.program.session.executeScript(
      'const b = document.querySelectorAll("[data-testid=auto-run-banner]"); return b.length ? b[b.length - 1].dataset.phase : null;'),
    click: (selector, text) => clickLastShown(ctx.program.session, selector, text),
    freeComposer: () => freeComposer(ctx.program.session, COMPOSER),
    bodyText: () => ctx.program.session.executeScript('return document.body.textContent'),
    /** Sends `text` from the composer. */
    say: async (text) => {
      await ctx.freeComposer();
      await (await ctx.program.session.findElement(By.css(COMPOSER))).sendKeys(text, Key.ENTER);
    },
    /** The paper account's equity from now on, as the header and a run's next read see it. */
    setEquity: async (total) => {
      assert.deepEqual(await fake('POST', '/__fake/exchanges/equity', { ...PAPER, total_usd: total }), { ok: true });
      const [update] = accountUpdates;
      await fake('POST', '/__fake/live/push', { channel: ACCOUNT_CHANNEL, message: { ...update, data: { ...update.data, total_usd: total } } });
      const cleared = await invoke(ctx.program, 'clear_account_cache', {});
      assert.equal(cleared.ok, true, cleared.e);
    },
    signedIn: () => until(() => visibleText(ctx.program, '[data-testid=status-account]'), 120000),
    signIn: async () => {
      await until(() => buttonNamed(ctx.program, 'Sign in'));
      await (await buttonNamed(ctx.program, 'Sign in')).click();
      await ctx.signedIn();
    },
    restart: async () => {
      ctx.program = await startProgram({ env: demo.vars, home: demo.home });
      await ctx.signedIn();
    },
    /** Asks the agent for the run `tag` and presses Start on its card once it is drawn in full. */
    pressStart: async (tag) => {
      await ctx.say(`Start Auto Mode run ${tag}`);
      await proposalCardShown(ctx.program.session, tag, demo.backend);
      assert.ok(await until(() => ctx.click('[data-testid=auto-proposal-card] button', 'Start Auto Mode')));
    },
    /** Halts the newest running run from its banner. */
    haltFromBanner: async () => {
      const banner = '[data-testid=auto-run-banner][data-phase=running] button';
      assert.ok(await until(() => ctx.click(banner, 'Halt')));
      assert.ok(await until(() => ctx.click(banner, 'Yes, halt')));
    },
    stop: async () => {
      await fake('POST', '/__fake/release').catch(() => undefined);
      await ctx.program?.stop();
      demo.stop();
      rmSync(dir, { recursive: true, force: true });
    },
  };

  ctx.program = await startProgram({ env: demo.vars, home: demo.home });
  // As one who has sent feedback before: a newcomer's feedback form opens by itself after the third
  // agent turn, over the composer.
  await reloadPage(ctx.program.session,
    `localStorage.setItem('orbeline:feedback-prompt', JSON.stringify({ completedTurns: 0, lastPromptedAt: null, lastSubmittedAt: 1 }));`);
  await until(() => visibleText(ctx.program, '[data-testid=language-chooser]'));
  await (await ctx.program.session.findElement(By.css('[data-testid=language-chooser] [data-language=en]'))).click();
  await (await ctx.program.session.findElement(By.css('[data-testid=language-chooser] [role=dialog] > button'))).click();
  await ctx.signIn();
  await (await until(() => buttonNamed(ctx.program, 'Got it, continue'))).click();
  await (await until(() => buttonNamed(ctx.program, 'Skip tutorial'))).click();
  await until(async () => (await buttonNamed(ctx.program, 'Skip tutorial')) === null);
  return ctx;
}

const turnText = (m) => (m?.params?.input ?? []).map((p) => p?.text ?? '').join(' ');

/** Waits until the newest proposal card is the run `tag`'s, drawn in full with its Start button. */
export function proposalCardShown(session, tag, backendUrl) {
  return until(() => session.executeScript(
    `const cards = document.querySelectorAll('[data-testid=auto-proposal-card]');
     const card = cards[cards.length - 1];
     return !!card && card.textContent.includes(arguments[0])
       && [...card.querySelectorAll('button')].some((b) => b.textContent.trim() === 'Start Auto Mode' && b.getClientRects().length > 0);`, `(${tag})`))
    .catch(async (e) => {
      throw await withAgentFrames(e, backendUrl);
    });
}
