// The fake Auto Mode runner's scenario switches, started as the shell starts it: standard error
// appended to the run's insomnia.log, standard input a pipe, its own process group.
import { after, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, openSync, readFileSync, renameSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';

const runner = fileURLToPath(new URL('../runner.mjs', import.meta.url));
const dirs = [];
after(() => dirs.forEach((d) => rmSync(d, { recursive: true, force: true })));

function start(scenario) {
  const base = mkdtempSync(join(tmpdir(), 'fake-runner-'));
  dirs.push(base);
  const dir = join(base, 'runs', 'run-1');
  mkdirSync(join(dir, 'inbox'), { recursive: true });
  writeFileSync(join(base, 'scenario.json'), JSON.stringify(scenario));
  const child = spawn(runner, ['--max-ticks', '1000', '--run-id', 'run-1', '--watch-stdin'], {
    env: { ...process.env, FAKE_RUNNER_SCENARIO: join(base, 'scenario.json') },
    stdio: ['pipe', 'ignore', openSync(join(dir, 'insomnia.log'), 'a')],
    detached: true,
  });
  const exited = new Promise((resolve) => child.on('exit', (code) => resolve(code)));
  const file = (name) => (existsSync(join(dir, name)) ? readFileSync(join(dir, name), 'utf8') : '');
  return { child, dir, exited, file };
}

// Into place whole, as the shell sends them: a file read between its creation and its write would
// be taken as an empty message.
function send(dir, name, text) {
  writeFileSync(join(dir, 'inbox', `.${name}.part`), text);
  renameSync(join(dir, 'inbox', `.${name}.part`), join(dir, 'inbox', name));
}

async function until(check) {
  for (let i = 0; i < 3000; i++) {
    const v = check();
    if (v) return v;
    await new Promise((r) => setTimeout(r, 10));
  }
  throw new Error('condition not reached');
}

describe('fake Auto Mode runner', () => {
  it('exits at once with the record written', async () => {
    const run = start({ exitAtOnce: true });
    assert.equal(await run.exited, 3);
    const record = JSON.parse(run.file('record.json'));
    assert.deepEqual(record.argv, ['--max-ticks', '1000', '--run-id', 'run-1', '--watch-stdin']);
    assert.equal(record.pgid, record.pid);
  });

  it('ends when its input closes, and on the stop file', async () => {
    const byInput = start({ tickMs: 10 });
    await until(() => byInput.file('ticks.jsonl'));
    byInput.child.stdin.end();
    assert.equal(await byInput.exited, 0);
    assert.equal(JSON.parse(byInput.file('ended.json')).reason, 'stdin closed');
    assert.equal(JSON.parse(byInput.file('session.json')).stopped, true);

    const byFile = start({ tickMs: 10 });
    send(byFile.dir, '1_user.txt', 'hello');
    send(byFile.dir, 'STOP.txt', 'halt');
    assert.equal(await byFile.exited, 0);
    assert.equal(JSON.parse(byFile.file('ended.json')).reason, 'stop file');
    assert.deepEqual(JSON.parse(byFile.file('messages.jsonl')), { name: '1_user.txt', text: 'hello' });
    assert.match(byFile.file('insomnia.log'), /\[fake-runner\] started run run-1/);
  });

  it('leaves a tick line half written, and can ignore being stopped', async () => {
    const run = start({ tickMs: 10, halfTick: true, ignoreStop: true });
    await until(() => run.file('ticks.jsonl').endsWith('"narr'));
    writeFileSync(join(run.dir, 'inbox', 'STOP.txt'), 'halt');
    run.child.stdin.end();
    // A message sent after both is still read: the runner went on checking.
    send(run.dir, '2_user.txt', 'still there?');
    await until(() => run.file('messages.jsonl').includes('still there?'));
    assert.equal(run.child.exitCode, null);
    assert.equal(run.file('ticks.jsonl').split('\n').length, 2);
    process.kill(-run.child.pid, 'SIGKILL');
    await run.exited;
  });
});
