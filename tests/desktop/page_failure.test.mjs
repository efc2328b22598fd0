// A page call that waits on a page whose process fails ends at once and says so, and so does every
// later one: the test that made it fails with the reason instead of waiting on a page that is gone.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { processesOf, sql, startProgram, until } from './harness.mjs';

test('page calls fail at once, saying why, when the page process fails', async () => {
  const program = await startProgram();
  try {
    const [page] = await until(() => {
      const found = processesOf(program.home, 'WebKitWebProcess');
      return found.length === 1 && found;
    });
    // A call the page never answers by itself, then the page's process is killed under it.
    // The driver runs one command at a time, so the page says it runs the call through state.db.
    const pending = program.session.executeAsyncScript(
      "window.__ORBELINE_BRIDGE__.invoke('save_agent_rules', { scopeKey: 'waiting', rules: 'never answered' });",
    );
    const db = join(program.home, '.orbeline', 'state.db');
    await until(() => sql(db, "SELECT 1 FROM agent_rules WHERE scope_key = 'waiting'").length === 1);
    process.kill(page, 'SIGKILL');
    // The call fails: said by the harness, or by the driver if it answers before the program.
    await assert.rejects(pending);
    // Polling the page gives up as soon as the program reports the failure, instead of retrying
    // until its limit.
    await assert.rejects(
      until(() => program.session.executeScript('return true;')),
      (e) => e.pageGone === true && /^the page's web process failed \(the program said "\[webview\] process failed: kind=1"\)/.test(e.message),
    );
  } finally {
    await program.stop();
  }
});
