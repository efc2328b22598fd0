// Starts the real program under Xvfb through WebKitWebDriver and gives the test a driven session.
import { spawn } from 'node:child_process';
import { mkdtempSync, readdirSync, readFileSync, rmSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { Builder } from 'selenium-webdriver';

// A port that was free a moment ago; another process may take it first (see startProgram).
const freePort = () =>
  new Promise((resolve, reject) => {
    const srv = createServer();
    srv.listen(0, '127.0.0.1', () => {
      const { port } = srv.address();
      srv.close(() => resolve(port));
    });
    srv.on('error', reject);
  });

// Until the driver answers, or its process has ended (a port taken meanwhile, for one).
async function waitForDriver(url, driver, deadlineMs) {
  const end = Date.now() + deadlineMs;
  while (Date.now() < end && driver.exitCode === null && driver.signalCode === null) {
    try {
      const res = await fetch(`${url}/status`);
      if (res.ok) return true;
    } catch {}
    await new Promise((r) => setTimeout(r, 100));
  }
  if (driver.exitCode === null && driver.signalCode === null) throw new Error('WebKitWebDriver did not come up');
  return false;
}

// A private X server. Xvfb picks a free display number itself (-displayfd) and reports it once it
// accepts clients, so tests started at the same time never race for one number as `xvfb-run -a` does.
export async function startDisplay() {
  const server = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', '1600x1000x24', '-nolisten', 'tcp'], {
    stdio: ['ignore', 'ignore', 'pipe', 'pipe'],
  });
  let log = '';
  server.stderr.on('data', (d) => (log += d));
  const number = await new Promise((resolve, reject) => {
    let buf = '';
    server.stdio[3].on('data', (d) => {
      buf += d;
      if (buf.includes('\n')) resolve(buf.trim());
    });
    server.on('exit', () => reject(new Error(`Xvfb ended before it took a display:\n${log}`)));
    server.on('error', reject);
  });
  return { display: `:${number}`, stop: () => server.kill('SIGTERM') };
}

// env: extra variables for the program (the driver passes its own environment on).
// Processes that belong to one started program: the ones whose environment names its home.
export function processesOf(home, namePart) {
  const out = [];
  for (const pid of readdirSync('/proc').filter((d) => /^\d+$/.test(d))) {
    try {
      const cmd = readFileSync(`/proc/${pid}/cmdline`, 'utf8');
      if (!cmd.includes(namePart)) continue;
      const env = readFileSync(`/proc/${pid}/environ`, 'utf8').split('\0');
      if (env.includes(`HOME=${home}`)) out.push(Number(pid));
    } catch {}
  }
  return out;
}

// A private session bus, so notifications go to a fake service and never to the desktop.
export async function startSessionBus() {
  const bus = spawn('dbus-daemon', ['--session', '--nofork', '--print-address=1'], { stdio: ['ignore', 'pipe', 'ignore'] });
  const address = await new Promise((resolve, reject) => {
    let buf = '';
    bus.stdout.on('data', (d) => {
      buf += d;
      if (buf.includes('\n')) resolve(buf.trim());
    });
    bus.on('exit', () => reject(new Error('dbus-daemon ended')));
  });
  return { address, stop: () => bus.kill('SIGTERM') };
}

export async function startProgram({ env = {} } = {}) {
  const binary = process.env.ORBELINE_GUI;
  if (!binary) throw new Error('ORBELINE_GUI must name the orbeline-gui binary');
  const home = mkdtempSync(join(tmpdir(), 'orbeline-desktop-'));
  let display = null;
  let driver = null;
  let stderr = '';
  let url = '';
  const stop = async (session) => {
    try {
      if (session) await Promise.race([session.quit(), new Promise((r) => setTimeout(r, 5000))]);
    } catch {}
    try {
      if (driver) process.kill(-driver.pid, 'SIGTERM');
    } catch {}
    display?.stop();
    rmSync(home, { recursive: true, force: true });
  };
  try {
    display = await startDisplay();
    // The driver takes no port 0: a port found free may be taken before the driver binds it, and
    // then the driver ends at once; try another.
    for (let attempt = 0; ; attempt += 1) {
      const port = await freePort();
      stderr = '';
      driver = spawn('WebKitWebDriver', [`--port=${port}`], {
        env: { ...process.env, DISPLAY: display.display, HOME: home, XDG_RUNTIME_DIR: home, ASAN_OPTIONS: 'detect_leaks=0', ...env },
        stdio: ['ignore', 'ignore', 'pipe'],
        detached: true,
      });
      driver.stderr.on('data', (d) => (stderr += d));
      url = `http://127.0.0.1:${port}`;
      if (await waitForDriver(url, driver, 60000)) break;
      if (attempt === 4) throw new Error('WebKitWebDriver ended before it answered');
    }
    const caps = {
      browserName: 'Orbeline',
      'webkitgtk:browserOptions': { binary, args: ['--automation'] },
    };
    const session = await new Builder().usingServer(url).withCapabilities(caps).build();
    await session.manage().setTimeouts({ script: 60000 });
    // The page and its bridge are there once the global exists.
    await session.wait(async () => session.executeScript('return !!window.__ORBELINE_BRIDGE__'), 60000);
    return { session, home, stderr: () => stderr, stop: () => stop(session) };
  } catch (e) {
    await stop();
    throw new Error(`${e.message}\n${stderr}`);
  }
}

// Holds an exclusive lock on `path` (flock) for something the whole machine shares, such as a fixed
// port, until `release` is called or this process ends. Resolves once the lock is held.
export async function machineLock(path) {
  const holder = spawn('flock', ['-x', path, 'sh', '-c', 'echo held; exec cat'], { stdio: ['pipe', 'pipe', 'inherit'] });
  await new Promise((resolve, reject) => {
    holder.stdout.once('data', resolve);
    holder.once('exit', () => reject(new Error(`could not lock ${path}`)));
  });
  return { release: () => holder.stdin.end() };
}

// Runs an async function body in the page; `done` is its last argument.
export async function inPage(session, body, ...args) {
  return session.executeAsyncScript(
    `const done = arguments[arguments.length - 1];
     (async (...a) => { ${body} })(...Array.from(arguments).slice(0, -1))
       .then((v) => done({ ok: true, v }), (e) => done({ ok: false, e: String(e) }));`,
    ...args,
  );
}
