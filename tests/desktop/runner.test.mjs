// An Auto Mode runner started by the real program: the page starts a run with the fake runner,
// follows its ticks, status and log through the bridge, sends it a message and stops it; then the
// runner and its grandchild are gone and the runner is reaped.
import assert from 'node:assert/strict';
import { existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { invoke, startProgram, until } from './harness.mjs';

const runner = new URL('../fakes/runner.mjs', import.meta.url).pathname;

// The process under `pid` still the one that started at `startTime`, and not a zombie.
const startTimeOf = (pid) => {
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
    const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
    return { state: fields[0], start: fields[19] };
  } catch {
    return null;
  }
};
const running = (pid, start) => {
  const now = startTimeOf(pid);
  return now !== null && now.start === start && now.state !== 'Z';
};

describe('the Auto Mode runner of the real program', () => {
  let work;
  let program;
  before(async () => {
    work = mkdtempSync(join(tmpdir(), 'orbeline-runner-'));
    // Ends only when the program ends its process group.
    writeFileSync(join(work, 'scenario.json'), JSON.stringify({ ignoreStop: true, tickMs: 50 }));
    program = await startProgram({
      env: { ORBELINE_INSOMNIA_BIN: runner, FAKE_RUNNER_SCENARIO: join(work, 'scenario.json') },
    });
  });
  after(async () => {
    await program?.stop();
    rmSync(work, { recursive: true, force: true });
  });

  const call = async (command, args) => {
    const answer = await invoke(program, command, args);
    assert.equal(answer.ok, true, `${command}: ${answer.e}`);
    return answer.v;
  };

  test('start, follow, message and stop a run through the bridge', async () => {
    const runId = await call('insomnia_start', { maxIterations: 100000, operatorContext: 'desktop run' });
    assert.match(runId, /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
    const dir = join(program.home, '.orbeline', 'insomnia', 'runs', runId);
    const record = await until(() => existsSync(join(dir, 'record.json')) && JSON.parse(readFileSync(join(dir, 'record.json'), 'utf8')));
    const processes = [record.pid, record.grandchildPid].map((pid) => ({ pid, start: startTimeOf(pid)?.start }));
    assert.ok(processes.every(({ pid, start }) => running(pid, start)));

    const ticks = await until(async () => {
      const list = await call('insomnia_local_ticks', { runId, after: 0 });
      return list.length >= 2 && list;
    });
    assert.deepEqual(ticks.slice(0, 2).map((t) => t.tickN), [1, 2]);
    const later = await call('insomnia_local_ticks', { runId, after: ticks.at(-1).tickN });
    assert.ok(later.every((t) => t.tickN > ticks.at(-1).tickN));

    const status = await call('insomnia_status', { runId });
    assert.equal(status.stopped, false);
    assert.equal(status.goal_description, 'desktop run');
    assert.ok(status.tick_count >= 2);

    const size = await call('insomnia_log_size', { runId });
    assert.ok(size > 0);
    const [text, next] = await call('insomnia_read_log', { runId, offset: 0 });
    assert.match(text, new RegExp(`started run ${runId}`));
    assert.ok(next >= size);

    assert.equal(await call('insomnia_inbox_send', { runId, message: '  hello runner \n' }), null);
    await until(() => existsSync(join(dir, 'messages.jsonl')) && readFileSync(join(dir, 'messages.jsonl'), 'utf8'));
    const [message] = readFileSync(join(dir, 'messages.jsonl'), 'utf8').trim().split('\n').map((l) => JSON.parse(l));
    assert.equal(message.text, 'hello runner');

    assert.equal(await call('insomnia_stop', { runId }), null);
    assert.equal(readFileSync(join(dir, 'inbox', 'STOP.txt'), 'utf8'), 'halt');
    assert.equal(existsSync(join(dir, 'runner.pid')), false);
    await until(() => processes.every(({ pid, start }) => !running(pid, start)));
    // The program reaped its runner: no zombie under its pid.
    await until(() => startTimeOf(record.pid)?.start !== processes[0].start);
    assert.equal((await call('insomnia_status', { runId })).stopped, true);
  });
});
