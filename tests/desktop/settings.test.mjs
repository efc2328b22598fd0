// The settings modal in the real program on the local stand-ins (scripts/demo.mjs): agent rules
// saved for the demo paper account land in state.db and at the backend under the same key, and a
// memory deleted from the Memory tab is switched off in state.db and deleted in the cloud copy.
import assert from 'node:assert/strict';
import { mkdtempSync, readdirSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { By } from 'selenium-webdriver';
import { startStandIns } from '../../scripts/demo.mjs';
import { DEMO_USER } from '../fakes/demoScenario.mjs';
import { invoke, saveScreenshot, sql, startProgram, until } from './harness.mjs';


// The program writes state.db meanwhile: wait for its lock as the program's own readers do.

/** The signed-in user's state.db (the one under profiles/). */
function profileStateDb(home) {
  const found = [];
  // The kind of each entry as the listing gives it: a stat after the listing finds SQLite's
  // state.db-wal gone when the program has just checkpointed it.
  const walk = (dir) => {
    for (const entry of readdirSync(dir, { withFileTypes: true })) {
      const path = join(dir, entry.name);
      if (entry.isDirectory()) walk(path);
      else if (entry.name === 'state.db' && path.includes(`${join('.orbeline', 'profiles')}`)) found.push(path);
    }
  };
  walk(join(home, '.orbeline'));
  return found[0];
}

const visible = (program, selector) =>
  program.session.executeScript(
    'const el = document.querySelector(arguments[0]); return el && el.offsetParent !== null ? el : null;',
    selector,
  );

/** A visible button with exactly this text, inside the dialog titled `dialog` when one is named. */
const buttonNamed = (program, name, dialog = null) =>
  program.session.executeScript(
    `const roots = arguments[1] === null ? [document.body] : [...document.querySelectorAll('[role=dialog]')]
       .filter((d) => document.getElementById(d.getAttribute('aria-labelledby'))?.textContent === arguments[1]);
     for (const root of roots) {
       const found = [...root.querySelectorAll('button')].find((b) => b.textContent.trim() === arguments[0] && b.offsetParent !== null);
       if (found) return found;
     }
     return null;`,
    name, dialog,
  );

// Clicked as the page's own code would: the first-run screens (language, welcome, tour) may lie
// over the settings dialog, and they are not what this test is about.
const press = (program, element) => program.session.executeScript('arguments[0].click()', element);

describe('settings in the real program', () => {
  // "{exchange}:test:{account}" of the demo paper account, as the stand-ins list it.
  let dir, demo, program, RULES_KEY, PAPER_ID;

  before(async () => {
    dir = mkdtempSync(join(tmpdir(), 'orbeline-settings-'));
    demo = await startStandIns({ dir, gui: process.env.ORBELINE_GUI });
    program = await startProgram({ env: demo.vars, home: demo.home });
    // Signed in as the "Sign in" button does it: the stand-in browser follows the fake service's
    // page and hands its link to a second start of the program.
    const started = await invoke(program, 'auth_sign_in');
    assert.ok(started.ok, started.e);
    await until(async () => (await invoke(program, 'auth_session')).v?.email === DEMO_USER.email, 120000);
    const listed = await invoke(program, 'exchanges_list');
    const paper = listed.v.exchanges.find((a) => a.exchange === 'binance' && a.testnet);
    PAPER_ID = paper.accountId;
    RULES_KEY = `binance:test:${paper.accountId || 'default'}`;
    const english = await visible(program, '[data-testid=language-chooser] [data-language=en]');
    if (english) await press(program, english);
  });
  after(async () => {
    await program?.stop();
    demo?.stop();
    if (dir) rmSync(dir, { recursive: true, force: true });
  });

  async function openTab(tab) {
    if (!(await visible(program, '[role=dialog] [data-settings-tab]'))) {
      await program.session.executeScript("document.dispatchEvent(new Event('vorn:open-settings'))");
    }
    const button = await until(() => visible(program, `[role=dialog] [role=tab][data-tab=${tab}]`));
    await press(program, button);
    await until(() => visible(program, `[data-tab-content=${tab}]`));
  }

  test('rules saved for the demo paper account land in state.db and at the backend under its key', async () => {
    // The demo paper account is listed once the page has read the accounts.
    await openTab('general');
    await until(() => visible(program, '[data-tab-content=general] [data-account-row]'), 120000);
    await saveScreenshot(program.session, 'desktop-settings-general');
    await openTab('rules');
    // The demo account's scope (the picker starts on the active account, or the global rules).
    await press(program, await until(() => visible(program, '[data-tab-content=rules] [data-scope-picker] button[aria-haspopup]')));
    // An account named only by its mode ("Paper") is listed by its venue's name; its id is shown
    // only beside another account of that venue and mode.
    const option = await until(() => program.session.executeScript(
      'return document.querySelector(`[data-scope-picker] [data-scope-key="${arguments[0]}"] button`)',
      RULES_KEY,
    ));
    assert.equal((await option.getText()).includes(PAPER_ID), false);
    await press(program, option);
    // The editor of the new scope opens once its cloud answer has come.
    await until(async () => {
      const log = await (await fetch(`${demo.backend}/__fake/requests`)).json();
      return log.some((r) => r.method === 'GET' && r.path === '/state/agent-rules' && r.query.account_key === RULES_KEY);
    }, 30000).catch(async (err) => {
      const log = await (await fetch(`${demo.backend}/__fake/requests`)).json();
      throw new Error(`${err.message}: ${JSON.stringify(log.filter((r) => r.path === '/state/agent-rules').map((r) => r.target))}`);
    });
    const editor = await until(async () => {
      const el = await visible(program, '[data-tab-content=rules] textarea');
      return el && (await el.isEnabled()) ? el : null;
    }, 120000);
    await program.session.executeScript(
      `const setter = Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, 'value').set;
       setter.call(arguments[0], arguments[1]);
       arguments[0].dispatchEvent(new Event('input', { bubbles: true }));`,
      editor, '  Never risk more than 1% per trade.  ',
    );
    await until(async () => (await editor.getAttribute('value')) === '  Never risk more than 1% per trade.  ');
    await press(program, await buttonNamed(program, 'Save Account Rules'));
    await until(() => program.session.executeScript(
      "return document.querySelector('[data-tab-content=rules] [role=status]')?.textContent ?? null",
    ));
    await saveScreenshot(program.session, 'desktop-settings-rules-saved');

    const db = profileStateDb(demo.home);
    assert.ok(db, 'the profile has a state.db');
    assert.deepEqual(sql(db, `SELECT rules FROM agent_rules WHERE scope_key = '${RULES_KEY}'`), [['Never risk more than 1% per trade.']]);
    const cloud = await (await fetch(`${demo.backend}/__fake/settings`)).json();
    assert.equal(cloud.agentRules[RULES_KEY], 'Never risk more than 1% per trade.');
  });

  test('a memory deleted from the Memory tab is switched off in state.db and deleted in the cloud', async () => {
    const db = profileStateDb(demo.home);
    // Columns that a later schema step or the cloud sync adds; present already on most machines.
    for (const column of ['exchange TEXT', 'account_id TEXT', 'cloud_id TEXT']) {
      try {
        sql(db, `ALTER TABLE memories ADD COLUMN ${column}`);
      } catch {}
    }
    const [[id]] = sql(db, "INSERT INTO memories (content, category, created_at_ms, active, exchange, cloud_id) VALUES ('BTC held the 90k support twice.', 'paper:insight', 1765700000000, 1, 'binance', 'cm-demo-1') RETURNING id");

    // Another tab first: the Memory tab reads the list each time it is shown.
    await openTab('general');
    await openTab('memory');
    const entry = await until(() => visible(program, `[data-memory-id="${id}"]`), 120000);
    await press(program, await entry.findElement(By.css('button[aria-label="Delete memory"]')));
    await press(program, await until(() => buttonNamed(program, 'Delete', 'Delete memory?')));
    await until(async () => !(await visible(program, `[data-memory-id="${id}"]`)));

    assert.deepEqual(sql(db, `SELECT active FROM memories WHERE id = ${id}`), [[0]]);
    const pushed = await until(async () => {
      const log = await (await fetch(`${demo.backend}/__fake/requests`)).json();
      return log.find((r) => r.method === 'POST' && r.path === '/state/push-memories');
    });
    assert.deepEqual(pushed.body, { ops: [{ type: 'delete', cloud_id: 'cm-demo-1' }] });
  });
});
