#!/usr/bin/env node
// The Auto Mode runner, faked. The shell starts it with the runner's command line; it finds its run
// directory through its standard error (the run's insomnia.log) and works there:
//   record.json      {argv, env, cwd, pid, pgid, grandchildPid} once started
//   session.json     the run's state, rewritten whole after every check
//   ticks.jsonl      one line per check
//   messages.jsonl   the inbox messages it read, {name, text} in the order read
//   ended.json       {reason} when it ends by itself ("stdin closed", "stop file", "max ticks")
// It logs to standard error, ends when its standard input closes (with --watch-stdin) or when
// inbox/STOP.txt appears, and keeps one grandchild in its process group.
// FAKE_RUNNER_SCENARIO names a JSON file of switches:
//   tickMs       pace of the checks (default 100)
//   exitAtOnce   exit with code 3 once the record is written
//   ignoreStop   keep running when STOP.txt appears or its standard input closes
//   halfTick     write a tick line without its end after the first check
//   noGrandchild start no grandchild
import { spawn } from 'node:child_process';
import { appendFileSync, existsSync, readdirSync, readFileSync, readlinkSync, renameSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';

function parseArgs(argv) {
  const options = {};
  for (let i = 0; i < argv.length; i++) {
    const arg = argv[i];
    if (!arg.startsWith('--')) throw new Error(`unexpected argument: ${arg}`);
    const name = arg.slice(2);
    if (name === 'watch-stdin') options[name] = true;
    else options[name] = argv[++i];
  }
  return options;
}

function readScenario() {
  const file = process.env.FAKE_RUNNER_SCENARIO;
  return file ? JSON.parse(readFileSync(file, 'utf8')) : {};
}

function ownPgid() {
  const stat = readFileSync('/proc/self/stat', 'utf8');
  return Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[2]);
}

function runDirectory(options) {
  try {
    const log = readlinkSync('/proc/self/fd/2');
    if (log.endsWith('/insomnia.log')) return dirname(log);
  } catch {}
  return join(process.env.HOME ?? '.', '.orbeline', 'insomnia', 'runs', options['run-id']);
}

const log = (line) => process.stderr.write(`[fake-runner] ${line}\n`);

function main() {
  const options = parseArgs(process.argv.slice(2));
  const scenario = readScenario();
  const dir = runDirectory(options);
  const inbox = join(dir, 'inbox');
  const writeWhole = (name, value) => {
    writeFileSync(join(dir, `${name}.tmp`), JSON.stringify(value));
    renameSync(join(dir, `${name}.tmp`), join(dir, name));
  };

  const maxTicks = Number(options['max-ticks'] ?? 500);
  const startEquity = 1000;
  const session = {
    tick_count: 0,
    start_equity_usd: startEquity,
    last_equity_usd: startEquity,
    cash_mode: options['cash-mode'] ?? 'test',
    goal_description: options['operator-context'] ?? '',
    started_at_unix_secs: Math.floor(Date.now() / 1000),
    tick_running: false,
    stopped: false,
    stop_reason: null,
  };
  writeWhole('session.json', session);
  const grandchild = scenario.noGrandchild
    ? null
    : spawn(process.execPath, ['-e', 'setInterval(() => {}, 1 << 30)'], { stdio: 'ignore' });
  writeWhole('record.json', {
    argv: process.argv.slice(2),
    env: process.env,
    cwd: process.cwd(),
    pid: process.pid,
    pgid: ownPgid(),
    grandchildPid: grandchild?.pid ?? null,
  });
  log(`started run ${options['run-id']}`);
  if (scenario.exitAtOnce) {
    grandchild?.kill('SIGKILL');
    process.exit(3);
  }

  const seen = new Set();

  const end = (reason) => {
    session.stopped = true;
    session.tick_running = false;
    session.stop_reason = reason;
    writeWhole('session.json', session);
    writeWhole('ended.json', { reason });
    log(`ending: ${reason}`);
    grandchild?.kill('SIGKILL');
    process.exit(0);
  };

  if (options['watch-stdin'] && !scenario.ignoreStop) {
    process.stdin.on('data', () => {});
    process.stdin.on('end', () => end('stdin closed'));
    process.stdin.resume();
  }

  const readInbox = () => {
    let names = [];
    try {
      names = readdirSync(inbox);
    } catch {
      return;
    }
    for (const name of names.filter((n) => /^\d+_user\.txt$/.test(n)).sort()) {
      if (seen.has(name)) continue;
      seen.add(name);
      const text = readFileSync(join(inbox, name), 'utf8');
      appendFileSync(join(dir, 'messages.jsonl'), `${JSON.stringify({ name, text })}\n`);
      log(`message ${name}`);
    }
  };

  const check = () => {
    readInbox();
    if (!scenario.ignoreStop && existsSync(join(inbox, 'STOP.txt'))) return end('stop file');
    // After a half line nothing more is appended: the line stays cut, as a runner stopped mid-write.
    const ticking = !(scenario.halfTick && session.tick_count >= 1);
    if (ticking) {
      session.tick_count += 1;
      session.last_equity_usd = startEquity + session.tick_count;
      const tick = {
        tickN: session.tick_count,
        toolCalls: ['get_price'],
        narration: `check ${session.tick_count}`,
        equityUsd: session.last_equity_usd,
      };
      appendFileSync(join(dir, 'ticks.jsonl'), `${JSON.stringify(tick)}\n`);
      if (scenario.halfTick) appendFileSync(join(dir, 'ticks.jsonl'), '{"tickN": 2, "narr');
      writeWhole('session.json', session);
      log(`tick ${session.tick_count}`);
      if (session.tick_count >= maxTicks) return end('max ticks');
    }
    setTimeout(check, scenario.tickMs ?? 100);
  };
  setTimeout(check, scenario.tickMs ?? 100);
}

try {
  main();
} catch (err) {
  log(err.message);
  process.exit(1);
}
