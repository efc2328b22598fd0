// The desktop test of Auto Mode runs ended while another process holds state.db's write lock (as
// the agent's tool servers may), for each way a run ends (its cases given by the test files): the
// banner and the conversation do not say ended while the ended row cannot be written; the program is
// then killed (kill -9) or quit normally before the lock goes, or the user signs out and in again
// under it; the lock is released, and after a restart (or the new sign-in) the run is ended (its row
// too), never running again: no further check reaches the agent.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { readdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { Key } from 'selenium-webdriver';
import { buttonNamed, processesOf, saveScreenshot, until, visibleText } from './harness.mjs';
import { CHECK_ANSWER, proposalReply, startAutoModeDesktop } from './automode_support.mjs';
import { foreignWriter } from './state_writers.mjs';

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

/** The ends noted beside every state.db under `home`, each with the file it is in. */
function notedEnds(home) {
  return filesNamed(home, 'insomnia_run_ends.json').flatMap((file) => {
    try {
      return JSON.parse(readFileSync(file, 'utf8')).map((row) => ({ ...row, file }));
    } catch {
      return [];
    }
  });
}

/** Another process holding the write lock of every state.db under `home`, whichever the profile's is. */
async function holdStateDbs(home) {
  const holders = filesNamed(home, 'state.db').map((path) => foreignWriter(path, 'hold'));
  await Promise.all(holders.map((h) => h.ready));
  return { stop: () => Promise.all(holders.map((h) => h.stop())) };
}

// Each case: the way the run ends, and how the program is left while the lock is still held.
//   tag:         tells the run apart
//   goals:       of its proposal, over the usual ones
//   cause:       'halt' (the banner's Halt), 'loss' (its loss limit crossed), 'time' (its end time),
//                'kill switch' (from the keyboard), 'account stop' (the Kill dialog, on the run's account)
//   lockAtStart: the lock is taken before Start, so not even the run's first row is stored
//   lockOverRestart: the lock is still held when the program starts again
//   leave:       'kill' (kill -9), 'quit' (a normal quit), 'signout' (signed out and in again, no restart)
//   end:         the stored phase and reason
const LEFT = { kill: 'killed and restarted', quit: 'quit and restarted', signout: 'signed out and in' };

/**
 * The cases as one suite: one program on the stand-ins, a run for each case, in their order; then,
 * when `unreadableNotes` names a run, that run is left running over a restart that finds the notes
 * of ends unreadable.
 */
export function describeRunEnds(title, CASES, { unreadableNotes = null } = {}) {
  describe(title, () => {
    let ctx;
    const killSwitchKeys = () => ctx.program.session.actions().keyDown(Key.CONTROL).keyDown(Key.SHIFT).sendKeys('k').keyUp(Key.SHIFT).keyUp(Key.CONTROL).perform();

    async function endRun(cause, startEquity) {
      if (cause === 'halt') {
        await ctx.haltFromBanner();
      } else if (cause === 'loss') {
        // The market falls $150 while the check is on: past the run's $100 loss limit.
        await ctx.setEquity(startEquity - 150);
        await ctx.fake('POST', '/__fake/release');
      } else if (cause === 'kill switch') {
        await ctx.freeComposer();
        await killSwitchKeys();
      } else if (cause === 'account stop') {
        // The Kill dialog opens on the active account, the run's.
        await ctx.freeComposer();
        assert.ok(await until(() => ctx.click('button', 'Kill')));
        assert.ok(await until(() => ctx.click('button', 'Execute Kill')));
        assert.ok(await until(() => ctx.click('button', 'Yes, Halt & Cancel Orders')));
      }
      // 'time': the run's end time comes by itself.
    }

    /** Signs out through the account dialog and back in (the same user). */
    async function signOutAndIn() {
      await ctx.freeComposer();
      await ctx.program.session.executeScript(`document.querySelector('[aria-label^="Signed in as"]').click()`);
      assert.ok(await until(() => ctx.click('button', 'Sign out')));
      assert.ok(await until(() => ctx.click('button', 'Yes, sign out')));
      await until(() => ctx.program.session.executeScript(`return !!document.querySelector('[data-testid=sign-in-screen]')`));
      await ctx.signIn();
    }

    const summaries = () => ctx.program.session.executeScript('return document.querySelectorAll("[data-run-summary]").length');
    /** Releases the kill switch, as the user does from the keyboard. */
    async function releaseKillSwitch() {
      await ctx.freeComposer();
      await killSwitchKeys();
      await (await until(() => buttonNamed(ctx.program, 'Resume All Trading'))).click();
      await until(async () => (await visibleText(ctx.program, '[data-testid=status-kill-switch]')) === null);
    }

    const runChips = () => ctx.program.session.executeScript('return document.querySelectorAll("[data-testid=auto-runs-chip]").length');

    before(async () => {
      ctx = await startAutoModeDesktop([
        { match: 'operating in AUTO MODE', steps: [{ hold: true }, CHECK_ANSWER] },
        ...CASES.map(({ tag, goals }) => proposalReply(tag, goals)),
        ...(unreadableNotes ? [proposalReply(unreadableNotes)] : []),
      ]);
    });
    after(async () => {
      await ctx?.stop();
    });

    for (const { tag, goals, lockAtStart, lockOverRestart, cause, leave, end } of CASES) {
      const lock = lockAtStart ? 'a write lock held since its start' : 'a held write lock';
      test(`ended by ${cause} under ${lock}, then ${LEFT[leave]}${lockOverRestart ? ' under it' : ''}: the run stays ended`, async () => {
        const home = ctx.demo.home;
        await ctx.setEquity(10_000);
        let holder = lockAtStart ? await holdStateDbs(home) : null;
        try {
          let startEquity = 10_000;
          await ctx.pressStart(tag);
          await until(async () => (await ctx.checks(tag)).length === 1);
          if (!lockAtStart) {
            const row = await until(() => ctx.rowOf(tag));
            assert.equal(row.phase, 'running');
            startEquity = row.start_equity_usd;
            holder = await holdStateDbs(home);
          }
          await until(async () => (await ctx.bannerPhase()) === 'running');
          const shownSummaries = await summaries();
          await endRun(cause, startEquity);
          // Nothing runs any more, but the banner does not say ended while the row cannot be written.
          const seen = new Set();
          await until(async () => {
            const phase = await ctx.bannerPhase();
            seen.add(phase);
            return phase === 'ending';
          }, (goals?.time_limit_ms ?? 0) + 60_000).catch((e) => {
            throw new Error(`the banner was ${[...seen].join(', ')}: ${e.message}`);
          });
          assert.deepEqual([...seen].filter((p) => p !== 'running' && p !== 'ending'), []);
          // Nor does the conversation show the run's summary as an ended run's.
          assert.equal(await summaries(), shownSummaries);
          await saveScreenshot(ctx.program.session, `desktop-automode-end-unsaved-${tag}`);
          // The end is noted beside state.db (a file of its own, not behind the lock).
          const noted = await until(() => notedEnds(home).find((n) => (n.goal_description ?? '').includes(`Run ${tag}:`)));
          assert.deepEqual([noted.phase, noted.stop_reason], end);
          assert.equal(await ctx.bannerPhase(), 'ending');
          const db = join(noted.file, '..', 'state.db');
          if (leave === 'kill') {
            for (const pid of processesOf(home, 'orbeline-gui')) process.kill(pid, 'SIGKILL');
            await until(() => processesOf(home, 'orbeline-gui').length === 0);
            await ctx.program.stop();
          } else if (leave === 'quit') {
            await ctx.program.stop();
            await until(() => processesOf(home, 'orbeline-gui').length === 0);
          } else {
            await signOutAndIn();
            // Signed in again under the lock: the run is neither driven nor listed as running.
            await ctx.freeComposer();
            assert.equal(await runChips(), 0);
          }
          // Still held: the stored row says running, or there is none; only the note knows of the end.
          const stored = JSON.parse(phaseIn(db, noted.id));
          assert.ok(stored === null || stored[0] === 'running', JSON.stringify(stored));
          if (lockOverRestart) {
            // Started again under the lock: the noted end holds, and nothing drives the run.
            await ctx.restart();
            await ctx.freeComposer();
            assert.equal(await runChips(), 0);
            assert.ok(notedEnds(home).some((n) => n.id === noted.id));
          }
          await holder.stop();
          holder = null;
          if (leave !== 'signout' && !lockOverRestart) await ctx.restart();
          const ended = await until(async () => {
            const r = await ctx.rowOf(tag);
            return r && r.phase !== 'running' ? r : null;
          });
          assert.deepEqual([ended.phase, ended.stop_reason], end);
          // The note is dropped once the row holds the end.
          await until(() => !notedEnds(home).some((n) => n.id === noted.id));
          // No run is listed as running, and the agent never got another check.
          await ctx.freeComposer();
          assert.equal(await runChips(), 0);
          await ctx.fake('POST', '/__fake/release');
          assert.equal((await ctx.checks(tag)).length, 1);
          if (cause === 'kill switch') await releaseKillSwitch();
        } finally {
          await holder?.stop();
        }
      });
    }

    if (!unreadableNotes) return;
    test('a run left running, restarted with the notes of ends unreadable, loads halted: whether it was ended cannot be known', async () => {
      const home = ctx.demo.home;
      await ctx.setEquity(10_000);
      await ctx.pressStart(unreadableNotes);
      await until(async () => (await ctx.checks(unreadableNotes)).length === 1);
      const row = await until(() => ctx.rowOf(unreadableNotes));
      assert.equal(row.phase, 'running');
      await ctx.program.stop();
      await until(() => processesOf(home, 'orbeline-gui').length === 0);
      // The notes beside the profile's state.db: a file that is no list of ends.
      const profileDb = filesNamed(home, 'state.db').find((db) => JSON.parse(phaseIn(db, row.id)) !== null);
      writeFileSync(join(profileDb, '..', 'insomnia_run_ends.json'), '{"half a note');
      await ctx.restart();
      const ended = await until(async () => {
        const r = await ctx.rowOf(unreadableNotes);
        return r && r.phase !== 'running' ? r : null;
      });
      assert.deepEqual([ended.phase, ended.stop_reason], ['halted', 'run state could not be confirmed']);
      await ctx.freeComposer();
      assert.equal(await runChips(), 0);
      await ctx.fake('POST', '/__fake/release');
      assert.equal((await ctx.checks(unreadableNotes)).length, 1);
    });
  });
}
