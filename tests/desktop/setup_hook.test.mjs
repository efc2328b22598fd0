// A later start of a signed-in user's program: before its page loads it activates the user's
// profile, brings that profile's state.db to the schema, writes the tool-server entries of
// config.toml for the bundle it finds, warms the bundle up, and serves the interface actions that
// another process queues in the profile's database.
import assert from 'node:assert/strict';
import { existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { fileURLToPath } from 'node:url';
import { DEFAULT_USER, runLogs, sql, startProgram, startSignedInProgram, until } from './harness.mjs';

const bundle = fileURLToPath(new URL('../fakes/vorn-mcp/vorn-mcp', import.meta.url));

const alive = (pid) => {
  try {
    return !readFileSync(`/proc/${pid}/stat`, 'utf8').includes(') Z ');
  } catch {
    return false;
  }
};

describe('the start of a signed-in user', () => {
  let home, work, first, program;
  const root = () => join(home, '.orbeline');
  const profile = () => join(root(), 'profiles', DEFAULT_USER.sub);

  before(async () => {
    home = mkdtempSync(join(tmpdir(), 'orbeline-setup-'));
    work = mkdtempSync(join(tmpdir(), 'orbeline-setup-work-'));
    writeFileSync(join(work, 'scenario.json'), JSON.stringify({ warm: 'sleep' }));
    first = await startSignedInProgram({ home });
    await first.program.stop();
    program = await startProgram({
      home,
      env: {
        VORN_API_BASE: first.fake.url,
        VORN_COGNITO_DOMAIN: first.fake.url,
        VORN_MCP_BIN: bundle,
        FAKE_MCP_RECORD: join(work, 'records'),
        FAKE_MCP_SCENARIO: join(work, 'scenario.json'),
      },
    });
  });
  after(async () => {
    await program?.stop();
    await first?.stop();
    rmSync(home, { recursive: true, force: true });
    rmSync(work, { recursive: true, force: true });
  });

  test('activates the profile and migrates its database, saying so in the run log only', () => {
    assert.ok(runLogs({ home }).includes(`[profile] startup: activated for …: ${profile()}\n`), runLogs({ home }));
    assert.doesNotMatch(runLogs({ home }), /ada@example\.com/);
    assert.doesNotMatch(program.stderr(), /\[profile\]|\[db\]/);
    assert.deepEqual(sql(join(profile(), 'state.db'), "SELECT count(*) FROM sqlite_master WHERE name = 'balance'"), [[1]]);
  });

  test('has written the tool-server entries for the bundle and warmed it up with the profile', async () => {
    const config = readFileSync(join(root(), 'config.toml'), 'utf8');
    for (const name of ['app-control', 'memory', 'compute']) {
      assert.ok(config.includes(`[mcp_servers.${name}]\ncommand = ${JSON.stringify(bundle)}\nargs = ["${name}"]\n`), config);
    }
    assert.ok(config.includes(`ORBELINE_PROFILE = ${JSON.stringify(profile())}\n`), config);
    assert.doesNotMatch(config, /\[mcp_servers\.broker\]/); // no exchange chosen yet
    assert.match(runLogs({ home }), /\[mcp-bootstrap\] wrote config: exchange="", trading_servers=off\n/);

    const warm = await until(() => existsSync(join(work, 'records', 'warm.json')) && JSON.parse(readFileSync(join(work, 'records', 'warm.json'), 'utf8')));
    assert.deepEqual(warm.argv, ['--warm']);
    assert.equal(warm.env.ORBELINE_PROFILE, profile());
    assert.ok(alive(warm.pid));
  });

  test('serves an interface action queued from outside in the profile database', async () => {
    const db = join(profile(), 'state.db');
    await until(() => sql(db, "SELECT count(*) FROM sqlite_master WHERE name = 'ui_actions'")[0][0] === 1);
    const [[id]] = sql(
      db,
      `INSERT INTO ui_actions (action_type, payload, requires_approval, created_at_ms)
       VALUES ('set_theme', '{"theme":"light"}', 0, 1) RETURNING id`,
    );
    await until(() => sql(db, `SELECT status FROM ui_actions WHERE id = ${id}`)[0]?.[0] === 'done');
  });

  test('the warm-up run ends with the program', async () => {
    const { pid } = JSON.parse(readFileSync(join(work, 'records', 'warm.json'), 'utf8'));
    await program.stop();
    program = null;
    await until(() => !alive(pid));
  });
});
