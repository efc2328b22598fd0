// The agent's interface actions in the real window: rows written into state.db by another process
// (another program's SQLite, standing in for a tool server) reach the page's listeners and the App root
// carries them out; a row parked for approval outlives a reload, and approving it from the page
// changes config.toml.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { DEFAULT_USER, inPage, sql, startSignedInProgram } from './harness.mjs';

describe('the UI action queue of the real program', () => {
  // Signed in, as when the agent asks: the workstation's dialogs mount only then.
  let run;
  let program;
  let db;
  const insert = (type, payload, requiresApproval = 0) =>
    sql(
      db,
      `INSERT INTO ui_actions (action_type, payload, requires_approval, created_at_ms)
       VALUES ('${type}', '${JSON.stringify(payload)}', ${requiresApproval}, 1) RETURNING id`,
    )[0][0];
  const status = (id) => sql(db, `SELECT status FROM ui_actions WHERE id = ${id}`)[0]?.[0];
  // A condition that throws (the page is being replaced) does not hold yet.
  const waitFor = (what, condition) =>
    program.session.wait(async () => {
      try {
        return await condition();
      } catch {
        return false;
      }
    }, 20000, what);
  // Everything a listener of the test's received, kept in the page. The App root listens from its
  // start, so it is the page's first listener and this one comes after it.
  const collect = () =>
    inPage(
      program.session,
      `window.__got = [];
       for (const name of ['ui-action', 'ui-action-approval'])
         await window.__ORBELINE_BRIDGE__.listen(name, (p, e) => window.__got.push({ e, p }));
       return true;`,
    );
  const received = () => program.session.executeScript('return window.__got || []');
  const theme = () => program.session.executeScript('return document.documentElement.dataset.theme');
  const helpOpen = () =>
    program.session.executeScript(
      `return [...document.querySelectorAll('[role=dialog]')].some((d) => d.textContent.includes('Connecting an exchange'));`,
    );

  before(async () => {
    run = await startSignedInProgram();
    program = run.program;
    // The signed-in user's own state.db.
    db = join(program.home, '.orbeline', 'profiles', DEFAULT_USER.sub, 'state.db');
    // The help centre is looked for by its English text.
    await waitFor('the language chooser', () =>
      program.session.executeScript('return !!document.querySelector("[data-testid=language-chooser] [data-language=en]")'),
    );
    await program.session.executeScript(`document.querySelector('[data-testid=language-chooser] [data-language=en]').click()`);
    await program.session.executeScript(`document.querySelector('[data-testid=language-chooser] [role=dialog] > button').click()`);
    // The poller creates the table on its first pass.
    await waitFor('the ui_actions table', () => sql(db, 'SELECT count(*) FROM ui_actions').length === 1);
  });
  after(async () => {
    await run?.stop();
  });

  test('rows written by another process reach every listener of the page, and the App carries them out', async () => {
    await collect();
    const before = await theme();
    const other = before === 'light' ? 'dark' : 'light';
    const themeRow = insert('set_theme', { theme: other });
    const parked = insert('toggle_paper_live_mode', { target: 'live' });
    await waitFor('both rows handled', () => status(themeRow) === 'done' && status(parked) === 'awaiting_approval');
    await waitFor('both events', async () => (await received()).length >= 2);
    assert.deepEqual(await received(), [
      { e: 'ui-action', p: { type: 'set_theme', value: other } },
      {
        e: 'ui-action-approval',
        p: { id: parked, action_type: 'toggle_paper_live_mode', payload: { target: 'live' }, requires_approval: true },
      },
    ]);
    await waitFor('the App to switch the theme', async () => (await theme()) === other);

    assert.equal(await helpOpen(), false);
    insert('open_modal', { modal: 'help' });
    await waitFor('the live event', async () => (await received()).length >= 3);
    assert.deepEqual((await received())[2], { e: 'ui-action', p: { type: 'open_modal', value: 'help' } });
    await waitFor('the App to open the help centre', helpOpen);
  });

  test('after a reload the row still awaits approval, and approving it from the page switches to live', async () => {
    // A row of its own: the page's banner declines a parked row after 30 s, which the first case
    // can outlast on a busy machine.
    const parked = insert('toggle_paper_live_mode', { target: 'live' });
    await waitFor('the row parked', () => status(parked) === 'awaiting_approval');
    await program.session.navigate().refresh();
    await waitFor('the new page', () => program.session.executeScript('return !!window.__ORBELINE_BRIDGE__ && !window.__got'));
    await collect();
    assert.equal(status(parked), 'awaiting_approval');

    const answer = await inPage(program.session, 'return await window.__ORBELINE_BRIDGE__.invoke("approve_ui_action", { id: a[0] });', parked);
    assert.deepEqual(answer, { ok: true, v: null });
    assert.equal(status(parked), 'done');
    assert.match(readFileSync(join(program.home, '.orbeline', 'config.toml'), 'utf8'), /^paper_mode = false$/m);
    await waitFor('the approved action', async () => (await received()).some((r) => r.e === 'ui-action'));
    assert.deepEqual(
      (await received()).filter((r) => r.e === 'ui-action'),
      [{ e: 'ui-action', p: { type: 'toggle_paper_live_mode', value: 'live' } }],
    );
  });
});
