// The kill switch and God State in the real program: the switch as another process
// reads it from state.db; God State on and off through config.toml and the session token,
// which must never outlive deactivation in a child of the program.
import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { invoke, processesOf, sql, startProgram, until } from './harness.mjs';

const TOKEN = 'ORBELINE_GOD_MODE_I_UNDERSTAND_THE_RISKS';
const launcher = new URL('../fakes/bin/orbeline', import.meta.url).pathname;
// Inherited from whoever started the program: a year ahead, which no activation can make.
const farToken = String(Math.floor(Date.now() / 1000) + 365 * 86400);

// The token in a process's environment, or null.
const tokenOf = (pid) => {
  try {
    const entry = readFileSync(`/proc/${pid}/environ`, 'utf8').split('\0').find((e) => e.startsWith(`${TOKEN}=`));
    return entry ? entry.slice(TOKEN.length + 1) : null;
  } catch {
    return null;
  }
};
const alive = (pid) => {
  try {
    return !readFileSync(`/proc/${pid}/stat`, 'utf8').includes(') Z ');
  } catch {
    return false;
  }
};

describe('kill switch and God State in the real program', () => {
  let program, work;
  const call = (command, args) => invoke(program, command, args);
  const root = () => join(program.home, '.orbeline');
  const config = (text) => {
    mkdirSync(root(), { recursive: true });
    writeFileSync(join(root(), 'config.toml'), text);
  };
  const agentServers = () => processesOf(program.home, 'app-server').filter(alive);

  before(async () => {
    work = mkdtempSync(join(tmpdir(), 'orbeline-risk-'));
    writeFileSync(join(work, 'scenario.json'), '{}');
    program = await startProgram({
      env: {
        ORBELINE_BIN: launcher,
        FAKE_AGENT_SCENARIO: join(work, 'scenario.json'),
        FAKE_AGENT_RECORD: join(work, 'record.json'),
        [TOKEN]: farToken,
      },
    });
  });
  after(async () => {
    await program?.stop();
    rmSync(work, { recursive: true, force: true });
  });

  test('the kill switch another process reads', async () => {
    const db = join(root(), 'state.db');
    assert.deepEqual(await call('risk_kill_switch_status'), { ok: true, v: { active: false, reason: null, set_at_ms: null } });
    const engaged = await call('risk_set_kill_switch', { active: true, reason: 'desk drill' });
    assert.equal(engaged.ok, true, engaged.e);
    assert.deepEqual(sql(db, 'SELECT active, reason, set_at_ms FROM kill_switch WHERE id = 1'), [[1, 'desk drill', engaged.v.set_at_ms]]);
    const released = await call('risk_set_kill_switch', { active: false, reason: null });
    assert.equal(released.ok, true, released.e);
    assert.deepEqual(sql(db, 'SELECT active, reason FROM kill_switch WHERE id = 1'), [[0, null]]);
  });

  test('an inherited token an hour or more ahead opens nothing and reaches no agent server', async () => {
    config('[god_mode]\nenabled = true\n');
    const status = await call('risk_god_mode_status');
    assert.equal(status.ok, true, status.e);
    assert.equal(status.v.active, false);
    assert.match(status.v.reason, /lies more than 60 minutes ahead; regenerate$/);

    const started = await call('start_app_server');
    assert.equal(started.ok, true, started.e);
    const [agent] = agentServers();
    assert.ok(agent, 'the agent server runs');
    assert.equal(tokenOf(agent), null);
    assert.equal((await call('stop_app_server')).ok, true);
    await until(() => !alive(agent));
  });

  test('God State on, then off: the agent server holding the token ends', async () => {
    const on = await call('risk_activate_god_mode', { durationMinutes: 15 });
    assert.equal(on.ok, true, on.e);
    assert.equal(on.v.active, true);
    const expiry = String(on.v.expires_at_ms / 1000);
    assert.match(readFileSync(join(root(), 'config.toml'), 'utf8'), new RegExp(`enabled = true\nsession_token = ${expiry}\n`));

    assert.equal((await call('start_app_server')).ok, true);
    const [agent] = agentServers();
    assert.equal(tokenOf(agent), expiry);

    const off = await call('risk_deactivate_god_mode');
    assert.equal(off.ok, true, off.e);
    assert.equal(off.v.active, false);
    assert.match(readFileSync(join(root(), 'config.toml'), 'utf8'), /\[god_mode\]\nenabled = false\n/);
    await until(() => !alive(agent));
    assert.deepEqual(await call('app_server_status').then((s) => s.v.connected), false);

    // A new agent server starts without it; no process of the program holds it.
    assert.equal((await call('start_app_server')).ok, true);
    await until(() => agentServers().length === 1);
    for (const pid of processesOf(program.home, '')) assert.notEqual(tokenOf(pid), expiry, `process ${pid}`);
  });
});
