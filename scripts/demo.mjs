#!/usr/bin/env node
// `make run`: starts the program. With none of the endpoint variables set it first starts the
// project's local stand-ins (fake backend with the sign-in service, the venues' public hosts with
// the DNS resolver, the agent server) and points the program at them, with a demo HOME under
// build/ so the user's own ~/.orbeline is never touched. With any of them set, the program runs
// against that deployment alone.
//   node scripts/demo.mjs path/to/orbeline-gui [program arguments]
import { spawn, spawnSync } from 'node:child_process';
import { chmodSync, existsSync, mkdirSync, readFileSync, renameSync, writeFileSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { createInterface } from 'node:readline';
import { fileURLToPath } from 'node:url';

export const ENDPOINT_VARS = ['VORN_API_BASE', 'VORN_SITE_BASE', 'VORN_COGNITO_DOMAIN', 'VORN_COGNITO_CLIENT_ID'];
export const ROOT = resolve(dirname(fileURLToPath(import.meta.url)), '..');
const FAKES = join(ROOT, 'tests', 'fakes');

/** True when the caller named a deployment of its own. */
export function endpointsGiven(env = process.env) {
  return ENDPOINT_VARS.some((name) => (env[name] ?? '') !== '');
}

// A fake started as its own program; resolves once it printed the address it listens on.
function startFake(script, scenarioFile) {
  const child = spawn(process.execPath, [join(FAKES, script), '--port', '0', '--scenario', scenarioFile], {
    stdio: ['ignore', 'pipe', 'inherit'],
  });
  return new Promise((resolveUrl, reject) => {
    child.once('exit', (code) => reject(new Error(`${script} ended with ${code}`)));
    createInterface({ input: child.stdout }).once('line', (line) => {
      const match = /^listening (http:\/\/127\.0\.0\.1:\d+)$/.exec(line);
      if (match) resolveUrl({ url: match[1], pid: child.pid, child });
      else reject(new Error(`${script} said: ${line}`));
    });
  });
}

function stopByPid(pid) {
  try {
    process.kill(pid, 'SIGTERM');
  } catch {}
}

// What the stand-ins kept from earlier runs in this demo folder; a file that does not read as such
// is set aside, never lost, and the demo starts afresh.
function readKept(file) {
  if (!existsSync(file)) return {};
  try {
    const kept = JSON.parse(readFileSync(file, 'utf8'));
    if (kept && typeof kept === 'object' && !Array.isArray(kept)) return kept;
    throw new Error('not an object');
  } catch (err) {
    const aside = `${file}.unreadable-${Date.now()}`;
    renameSync(file, aside);
    process.stderr.write(`demo: ${file} could not be read (${err.message}); moved to ${aside}, starting afresh.\n`);
    return {};
  }
}

/**
 * Starts the stand-ins and returns the program's environment for them (`env`: the caller's with
 * `vars`, the variables set here).
 *   dir:  the demo folder (HOME, runtime folder, browser stand-in, scenarios), kept between runs
 *   gui:  the program the browser stand-in starts with a sign-in link
 */
export async function startStandIns({ dir = join(ROOT, 'build', 'demo'), gui, baseEnv = process.env } = {}) {
  const { demoAgentScenario, demoBackendScenario, demoMarketsScenario } = await import(join(FAKES, 'demoScenario.mjs'));
  // The risk limits and connections the user made, kept between runs of the same demo folder.
  const keptFile = join(dir, 'kept.json');
  const home = join(dir, 'home');
  const runtime = join(dir, 'run');
  const shims = join(dir, 'bin');
  for (const d of [home, shims]) mkdirSync(d, { recursive: true });
  mkdirSync(runtime, { recursive: true, mode: 0o700 });
  chmodSync(runtime, 0o700);
  writeFileSync(join(dir, 'markets.json'), JSON.stringify(demoMarketsScenario()));
  writeFileSync(join(dir, 'agent.json'), JSON.stringify(demoAgentScenario()));

  const started = [];
  const stop = () => {
    for (const fake of started) stopByPid(fake.pid);
  };
  let backend, markets;
  try {
    // The venues first: the backend prices its fills at their stream's ticks, the ones the charts show.
    markets = await startFake('markets.mjs', join(dir, 'markets.json'));
    started.push(markets);
    const priceStreams = { binance: `${markets.url.replace(/^http/, 'ws')}/binance/ws` };
    writeFileSync(join(dir, 'backend.json'), JSON.stringify({ ...demoBackendScenario(readKept(keptFile)), priceStreams, keep: keptFile }));
    backend = await startFake('backend.mjs', join(dir, 'backend.json'));
    started.push(backend);
  } catch (err) {
    stop();
    throw err;
  }

  const opener = join(shims, 'xdg-open');
  writeFileSync(opener, `#!/bin/sh\nexec '${process.execPath}' '${join(FAKES, 'browser.mjs')}' "$@"\n`);
  chmodSync(opener, 0o755);

  const vars = {
    VORN_API_BASE: backend.url,
    VORN_SITE_BASE: backend.url,
    VORN_COGNITO_DOMAIN: backend.url,
    VORN_COGNITO_CLIENT_ID: 'orbeline-demo',
    ORBELINE_PUBLIC_HOSTS_BASE: markets.url,
    // No update server among the stand-ins: the check fails quietly.
    ORBELINE_UPDATE_ENDPOINT: `${backend.url}/latest.json`,
    ORBELINE_BIN: join(FAKES, 'bin', 'orbeline'),
    // The local agent server's answers.
    FAKE_AGENT_SCENARIO: join(dir, 'agent.json'),
    HOME: home,
    XDG_RUNTIME_DIR: runtime,
    XDG_CONFIG_HOME: join(home, '.config'),
    XDG_DATA_HOME: join(home, '.local', 'share'),
    XDG_CACHE_HOME: join(home, '.cache'),
    PATH: `${shims}:${baseEnv.PATH ?? '/usr/bin:/bin'}`,
    ORBELINE_DEMO_SHIM_DIR: shims,
    ORBELINE_DEMO_SIGN_IN_BASE: backend.url,
    ORBELINE_DEMO_GUI: gui ? resolve(gui) : '',
  };
  const env = { ...baseEnv, ...vars };
  return { env, vars, home, backend: backend.url, markets: markets.url, pids: started.map((f) => f.pid), stop };
}

// A session bus of the demo's own where the desktop has none: the web view's processes otherwise
// warn about the missing bus on every start. Resolves {address, stop}, or null without dbus-daemon.
function privateBus() {
  return new Promise((resolveBus) => {
    let child;
    try {
      child = spawn('dbus-daemon', ['--session', '--nofork', '--print-address=1'], { stdio: ['ignore', 'pipe', 'ignore'] });
    } catch {
      resolveBus(null);
      return;
    }
    child.once('error', () => resolveBus(null));
    child.once('exit', () => resolveBus(null));
    createInterface({ input: child.stdout }).once('line', (address) => resolveBus({ address: address.trim(), stop: () => stopByPid(child.pid) }));
  });
}

async function main(argv) {
  const [gui, ...args] = argv;
  if (!gui) {
    process.stderr.write('usage: demo.mjs path/to/orbeline-gui [arguments]\n');
    return 2;
  }
  const runGui = join(ROOT, 'scripts', 'run-gui');
  if (endpointsGiven()) {
    process.stdout.write(`Starting Orbeline against the deployment at ${process.env.VORN_API_BASE || 'the default service'}.\n`);
    spawnSync(join(ROOT, 'scripts', 'register-desktop'), [gui], { stdio: 'inherit' });
    return spawnSync(runGui, [gui, ...args], { stdio: 'inherit' }).status ?? 1;
  }
  const { DEMO_REFUSED_KEY } = await import(join(FAKES, 'demoScenario.mjs'));
  process.stdout.write(
    `No VORN_* endpoint set: starting Orbeline on the local stand-ins (paper money only; every API key and MetaTrader login connects except the key "${DEMO_REFUSED_KEY}").\n` +
    '  Service, sign-in, venues and agent server run on loopback. The demo keeps its home and your changes in build/demo: delete that folder to start afresh.\n',
  );
  const demo = await startStandIns({ gui });
  process.stdout.write(`  backend and sign-in service ${demo.backend}\n  venues and DNS resolver     ${demo.markets}\n`);
  const bus = process.env.DBUS_SESSION_BUS_ADDRESS ? null : await privateBus();
  const env = bus ? { ...demo.env, DBUS_SESSION_BUS_ADDRESS: bus.address } : demo.env;
  const program = spawn(runGui, [gui, ...args], { stdio: 'inherit', env });
  const finish = () => program.kill('SIGTERM');
  process.on('SIGINT', finish);
  process.on('SIGTERM', finish);
  const code = await new Promise((r) => program.on('exit', (c, signal) => r(c ?? (signal ? 0 : 1))));
  demo.stop();
  bus?.stop();
  return code;
}

const invoked = process.argv[1] && resolve(process.argv[1]) === fileURLToPath(import.meta.url);
if (invoked) {
  main(process.argv.slice(2)).then(
    (code) => process.exit(code),
    (err) => {
      process.stderr.write(`demo: ${err.message}\n`);
      process.exit(1);
    },
  );
}
