// Starts the real program under Xvfb through WebKitWebDriver and gives the test a driven session.
import { spawn } from 'node:child_process';
import { mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { Builder } from 'selenium-webdriver';

const freePort = () =>
  new Promise((resolve, reject) => {
    const srv = createServer();
    srv.listen(0, '127.0.0.1', () => {
      const { port } = srv.address();
      srv.close(() => resolve(port));
    });
    srv.on('error', reject);
  });

async function waitForDriver(url, deadlineMs) {
  const end = Date.now() + deadlineMs;
  while (Date.now() < end) {
    try {
      const res = await fetch(`${url}/status`);
      if (res.ok) return;
    } catch {}
    await new Promise((r) => setTimeout(r, 100));
  }
  throw new Error('WebKitWebDriver did not come up');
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

// A closed loopback port: the update check fails at once.
const NO_UPDATES = 'http://127.0.0.1:9/latest.json';

/** Where tests leave screenshots for people to look at. */
export const SCREENSHOT_DIR = process.env.ORBELINE_SCREENSHOTS ?? resolve(new URL('.', import.meta.url).pathname, '../../build/screenshots');

/** Saves what the window's web view shows as `<name>.png` in SCREENSHOT_DIR. */
export async function saveScreenshot(session, name) {
  mkdirSync(SCREENSHOT_DIR, { recursive: true });
  const path = join(SCREENSHOT_DIR, `${name}.png`);
  writeFileSync(path, Buffer.from(await session.takeScreenshot(), 'base64'));
  return path;
}

// binary: another copy of the program (an installed one) instead of ORBELINE_GUI.
export async function startProgram({ env = {}, binary = process.env.ORBELINE_GUI } = {}) {
  if (!binary) throw new Error('ORBELINE_GUI must name the orbeline-gui binary');
  const home = mkdtempSync(join(tmpdir(), 'orbeline-desktop-'));
  const port = await freePort();
  const driver = spawn(
    'xvfb-run',
    ['-a', '-s', '-screen 0 1600x1000x24', 'WebKitWebDriver', `--port=${port}`],
    {
      // The page checks for updates at start: never against the release server unless a test says so.
      env: { ...process.env, HOME: home, XDG_RUNTIME_DIR: home, ASAN_OPTIONS: 'detect_leaks=0', ORBELINE_UPDATE_ENDPOINT: NO_UPDATES, ...env },
      stdio: ['ignore', 'ignore', 'pipe'],
      detached: true,
    },
  );
  let stderr = '';
  driver.stderr.on('data', (d) => (stderr += d));
  const url = `http://127.0.0.1:${port}`;
  const stop = async (session) => {
    try {
      if (session) await Promise.race([session.quit(), new Promise((r) => setTimeout(r, 5000))]);
    } catch {}
    try {
      process.kill(-driver.pid, 'SIGTERM');
    } catch {}
    rmSync(home, { recursive: true, force: true });
  };
  try {
    await waitForDriver(url, 20000);
    const caps = {
      browserName: 'Orbeline',
      'webkitgtk:browserOptions': { binary, args: ['--automation'] },
    };
    const session = await new Builder().usingServer(url).withCapabilities(caps).build();
    await session.manage().setTimeouts({ script: 15000 });
    // The page and its bridge are there once the global exists.
    await session.wait(async () => session.executeScript('return !!window.__ORBELINE_BRIDGE__'), 20000);
    return { session, home, stderr: () => stderr, stop: () => stop(session) };
  } catch (e) {
    await stop();
    throw new Error(`${e.message}\n${stderr}`);
  }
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
