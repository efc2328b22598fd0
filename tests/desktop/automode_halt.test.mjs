// A halt of an Auto Mode run while another process holds state.db's write lock (as the agent's tool
// servers may): the banner does not say halted while the halted row cannot be written, the program
// is killed (kill -9) before the lock goes, the lock is released, and after a restart the run is
// halted (its row too), never running again: no further check reaches the agent.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdtempSync, readdirSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { By, Key } from 'selenium-webdriver';
import { startStandIns } from '../../scripts/demo.mjs';
import { buttonNamed, invoke, processesOf, reloadPage, saveScreenshot, startProgram, until, visibleText, withAgentFrames, clickLastShown, freeComposer as freeComposerOf } from './harness.mjs';
import { foreignWriter } from './state_writers.mjs';

const COMPOSER = 'textarea[data-composer]';
const PROPOSAL = {
  goal_summary: 'Paper scalps on BTC (held)',
  goals: { target_return_pct: 5, time_limit_ms: 30 * 60_000, max_iterations: 5 },
  exchange: 'binance',
  constraints: 'Run held: paper account only.',
  risk_limits: { max_single_trade_usd: 500 },
};
const CHECK_ANSWER = { say: 'Holding.\n<equity_now>10000.00</equity_now>\n<wake_in_secs>30</wake_in_secs>\n<run_summary>Watching.</run_summary>' };

/** Every file of this name under `dir`. */
function filesNamed(dir, name, found = []) {
  for (const entry of readdirSync(dir, { withFileTypes: true })) {
    const path = join(dir, entry.name);
    if (entry.isDirectory()) filesNamed(path, name, found);
    else if (entry.name === name) found.push(path);
  }
  return found;
}

/** The phase of the run's row in that state.db, as JSON: ["running"], or null without the row. */
function phaseIn(db, id) {
  const py = 'import sqlite3, json, sys\nc = sqlite3.connect(sys.argv[1])\ntry:\n  print(json.dumps(c.execute("SELECT phase FROM insomnia_runs WHERE id = ?", (sys.argv[2],)).fetchone()))\nexcept sqlite3.Error:\n  print("null")';
  return execFileSync('python3', ['-c', py, db, id], { encoding: 'utf8' });
}

describe('a halt stored while state.db is locked', () => {
  let dir, demo, program, scenario;
  const fake = async (method, path, body) =>
    (await fetch(`${demo.backend}${path}`, { method, ...(body === undefined ? {} : { body: JSON.stringify(body) }) })).json();
  const agentFrames = async () => (await fake('GET', '/__fake/requests')).filter((r) => r.kind === 'ws-message' && r.path === '/agent').map((r) => r.message);
  const turnText = (m) => (m?.params?.input ?? []).map((p) => p?.text ?? '').join(' ');
  const checks = async () => (await agentFrames()).filter((m) => m?.method === 'turn/start' && /operating in AUTO MODE/.test(turnText(m)) && turnText(m).includes('Run held:'));
  const heldRow = async () => {
    const listed = await invoke(program, 'insomnia_run_list', { limit: 50 });
    assert.equal(listed.ok, true, listed.e);
    return listed.v.find((r) => (r.goal_description ?? '').includes('Run held: paper account only.'));
  };
  const bannerPhase = () => program.session.executeScript(
    'const b = document.querySelectorAll("[data-testid=auto-run-banner]"); return b.length ? b[b.length - 1].dataset.phase : null;');
  const click = (selector, text) => clickLastShown(program.session, selector, text);
  const freeComposer = () => freeComposerOf(program.session, COMPOSER);

  before(async () => {
    dir = mkdtempSync(join(tmpdir(), 'orbeline-automode-halt-'));
    demo = await startStandIns({ dir, gui: process.env.ORBELINE_GUI });
    scenario = JSON.parse(readFileSync(join(dir, 'backend.json'), 'utf8'));
    scenario.agent = {
      ...scenario.agent,
      approvalPolicies: true,
      replies: [
        { match: 'operating in AUTO MODE', steps: [{ hold: true }, CHECK_ANSWER] },
        { match: 'Start Auto Mode run held\\b', steps: [{ say: `Here is the run.\n<auto_mode_proposal>${JSON.stringify(PROPOSAL)}</auto_mode_proposal>` }] },
      ],
    };
    assert.deepEqual(await fake('POST', '/__fake/scenario', scenario), { ok: true });
    program = await startProgram({ env: demo.vars, home: demo.home });
    await reloadPage(program.session,
      `localStorage.setItem('orbeline:feedback-prompt', JSON.stringify({ completedTurns: 0, lastPromptedAt: null, lastSubmittedAt: 1 }));`);
    await until(() => visibleText(program, '[data-testid=language-chooser]'));
    await (await program.session.findElement(By.css('[data-testid=language-chooser] [data-language=en]'))).click();
    await (await program.session.findElement(By.css('[data-testid=language-chooser] [role=dialog] > button'))).click();
    await until(() => buttonNamed(program, 'Sign in'));
    await (await buttonNamed(program, 'Sign in')).click();
    await until(() => visibleText(program, '[data-testid=status-account]'), 120000);
    await (await until(() => buttonNamed(program, 'Got it, continue'))).click();
    await (await until(() => buttonNamed(program, 'Skip tutorial'))).click();
    await until(async () => (await buttonNamed(program, 'Skip tutorial')) === null);
  });
  after(async () => {
    await fake('POST', '/__fake/release').catch(() => undefined);
    await program?.stop();
    demo?.stop();
    if (dir) rmSync(dir, { recursive: true, force: true });
  });

  test('halted under a held write lock, killed, restarted: the run stays halted', async () => {
    await freeComposer();
    await (await program.session.findElement(By.css(COMPOSER))).sendKeys('Start Auto Mode run held', Key.ENTER);
    await until(() => click('[data-testid=auto-proposal-card] button', 'Start Auto Mode')).catch(async (e) => {
      throw await withAgentFrames(e, demo.backend);
    });
    await until(async () => (await checks()).length === 1);
    const row = await until(heldRow);
    assert.equal(row.phase, 'running');
    await until(async () => (await bannerPhase()) === 'running');

    // The profile's state.db holds the run's row; every state.db of the home is held, whichever it is.
    const dbs = filesNamed(demo.home, 'state.db');
    const db = dbs.find((path) => path.includes('profiles') && JSON.parse(phaseIn(path, row.id)) !== null);
    assert.ok(db, dbs.join(', '));
    const holders = dbs.map((path) => foreignWriter(path, 'hold'));
    await Promise.all(holders.map((h) => h.ready));
    const holder = { stop: () => Promise.all(holders.map((h) => h.stop())) };
    try {
      assert.ok(await until(() => click('[data-testid=auto-run-banner][data-phase=running] button', 'Halt')));
      assert.ok(await until(() => click('[data-testid=auto-run-banner][data-phase=running] button', 'Yes, halt')));
      // Nothing runs any more, but the banner does not say halted while the row cannot be written.
      const seen = new Set();
      await until(async () => {
        const phase = await bannerPhase();
        seen.add(phase);
        return phase === 'ending';
      }).catch((e) => {
        throw new Error(`the banner was ${[...seen].join(', ')}: ${e.message}`);
      });
      await saveScreenshot(program.session, 'desktop-automode-halt-unsaved');
      // The end is noted beside state.db (a file of its own, not behind the lock).
      const notes = join(db, '..', 'insomnia_run_ends.json');
      await until(() => existsSync(notes) && readFileSync(notes, 'utf8').includes(row.id));
      assert.equal(await bannerPhase(), 'ending');
      for (const pid of processesOf(program.home, 'orbeline-gui')) process.kill(pid, 'SIGKILL');
      await until(() => processesOf(program.home, 'orbeline-gui').length === 0);
    } finally {
      await holder.stop();
    }
    await program.stop();
    // The lock is gone and the stored row still says running: only the note knows of the halt.
    const stored = JSON.parse(phaseIn(db, row.id));
    assert.deepEqual(stored, ['running']);

    program = await startProgram({ env: demo.vars, home: demo.home });
    await until(() => visibleText(program, '[data-testid=status-account]'), 120000);
    const halted = await until(async () => {
      const r = await heldRow();
      return r && r.phase !== 'running' ? r : null;
    });
    assert.deepEqual([halted.phase, halted.stop_reason], ['halted', 'user halted from chat banner']);
    // The note is dropped once the row holds the end.
    await until(() => !readFileSync(join(db, '..', 'insomnia_run_ends.json'), 'utf8').includes(row.id));
    // No run is listed as running, and the agent never got another check.
    await freeComposer();
    assert.equal(await program.session.executeScript('return document.querySelectorAll("[data-testid=auto-runs-chip]").length'), 0);
    await fake('POST', '/__fake/release');
    assert.equal((await checks()).length, 1);
  });
});
