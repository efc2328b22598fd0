// Starts the real program under Xvfb through WebKitWebDriver and gives the test a driven session.
import { execFileSync, spawn, spawnSync } from 'node:child_process';
import { chmodSync, existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { connect, createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { createInterface } from 'node:readline';
import { fileURLToPath } from 'node:url';
import { afterEach } from 'node:test';
import { Builder, By } from 'selenium-webdriver';

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Polls `check` until it returns something truthy, which it returns.
export async function until(check, ms = 60000) {
  const end = Date.now() + ms;
  let last = null;
  while (Date.now() < end) {
    // A WebDriver call into a page that is loading or hung may fail meanwhile; one into a page
    // whose process failed never will succeed.
    try {
      const v = await check();
      if (v) return v;
    } catch (e) {
      if (e?.pageGone) throw e;
      last = e;
    }
    await sleep(200);
  }
  // The last failure's cause too (why a fetch failed), which its message leaves out.
  throw new Error(`condition not reached${last ? `: ${last.message}` : ''}`, { cause: last ?? undefined });
}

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
// accepts clients, so tests started at the same time never race for one number as `xvfb-run -a` does;
// -noreset as in display.sh (a reset when the last client leaves drops one that connects meanwhile).
export async function startDisplay() {
  const server = spawn('Xvfb', ['-displayfd', '3', '-noreset', '-screen', '0', '1600x1000x24', '-nolisten', 'tcp'], {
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

// A real window manager (Debian's openbox) on `display`, for tests that drive the pointer with real
// X events: it frames, focuses and moves the window as a desktop does, where Xvfb alone lets a
// window move itself anywhere. Resolves once openbox runs its start-up command.
export async function startWindowManager(display, dir) {
  const ready = join(dir, 'openbox-ready');
  const wm = spawn('openbox', ['--sm-disable', '--startup', `touch ${ready}`], {
    env: { ...process.env, DISPLAY: display },
    stdio: 'ignore',
  });
  await until(() => existsSync(ready) || wm.exitCode !== null || wm.signalCode !== null);
  if (!existsSync(ready)) throw new Error(`openbox ended with ${wm.exitCode ?? wm.signalCode}`);
  return { stop: () => wm.kill('SIGTERM') };
}

// The folders a start of the program keeps its state in, all inside `home`: desktop tests run side
// by side, and folders named by the caller's environment (XDG_CONFIG_HOME and the like) would be
// shared by all of them.
export const ownFolders = (home, runtime = home) => ({
  HOME: home,
  XDG_RUNTIME_DIR: runtime,
  XDG_CONFIG_HOME: join(home, '.config'),
  XDG_DATA_HOME: join(home, '.local', 'share'),
  XDG_CACHE_HOME: join(home, '.cache'),
  XDG_STATE_HOME: join(home, '.local', 'state'),
});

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

// Whether a running instance of the program started with this home accepts later starts: its
// single-instance socket lies in XDG_RUNTIME_DIR, which the harness sets to the home. A restarted
// program writes its run log before it claims the socket, so a new process is not yet proof.
export function instanceListening(home) {
  const sockets = readdirSync(home).filter((n) => n.endsWith('.sock'));
  return Promise.all(
    sockets.map(
      (name) =>
        new Promise((resolve) => {
          const c = connect(join(home, name));
          c.on('connect', () => (c.destroy(), resolve(true)));
          c.on('error', () => resolve(false));
        }),
    ),
  ).then((r) => r.includes(true));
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

// The X display and home of each started program's session.
const programs = new WeakMap();

/**
 * Saves the program's window as `<name>.png` in SCREENSHOT_DIR, taken from its X display: without a
 * GPU the web view composites nothing, and WebDriver's screenshot of such a view never completes.
 */
export async function saveScreenshot(session, name) {
  mkdirSync(SCREENSHOT_DIR, { recursive: true });
  const path = join(SCREENSHOT_DIR, `${name}.png`);
  const program = programs.get(session);
  if (!program) throw new Error('saveScreenshot: a session of a program started by startProgram');
  // Let the page paint what it changed last. A page that paints no more (hung, in a failed test's
  // report) is taken as it stands.
  try {
    await session.executeAsyncScript('const done = arguments[arguments.length - 1]; requestAnimationFrame(() => requestAnimationFrame(() => done()));');
  } catch {}
  const shot = (window) => spawnSync('import', ['-display', program.display, '-window', window, path], { encoding: 'utf8', timeout: 60000 });
  // The program's window where one is shown, else the whole screen (the window may be gone).
  const window = shownWindow(program);
  const r = window && shot(window).status === 0 ? null : shot('root');
  if (r && r.status !== 0) throw new Error(`import: ${r.stderr || r.error?.message || r.status}`);
  return path;
}

// What a failed test of a started program shows: whether the program still runs, the end of its
// output (the driver's standard error, which carries the program's and its sanitizer reports) and
// of its newest run log. Nothing is printed while tests pass.
const REPORT_LINES = 80;
const running = new Set();

const tail = (text, lines = REPORT_LINES) => text.split('\n').slice(-lines - 1).join('\n').trimEnd();

// Alive and not yet reaped by its parent.
function processAlive(pid) {
  try {
    return !/^\d+ \(.*\) Z/.test(readFileSync(`/proc/${pid}/stat`, 'utf8'));
  } catch {
    return false;
  }
}

export function newestRunLog(home) {
  const dir = join(home, '.orbeline', 'logs');
  if (!existsSync(dir)) return null;
  const name = readdirSync(dir).filter((n) => n.startsWith('app-') && n.endsWith('.log')).sort().at(-1);
  return name ? { name, text: readFileSync(join(dir, name), 'utf8') } : null;
}

function programReport(entry) {
  const pids = entry.pids();
  const alive = pids.filter(processAlive);
  const state = pids.length === 0 ? 'its process was never found'
    : alive.length > 0 ? `running (pid ${alive.join(', ')})`
    : `GONE: its process (pid ${pids.join(', ')}) has ended`;
  const output = entry.output();
  const fresh = output.slice(entry.reported);
  entry.reported = output.length;
  let log = null;
  try {
    log = newestRunLog(entry.home);
  } catch {}
  return [
    `--- the program under test (home ${entry.home}): ${state}`,
    fresh.trim() === '' ? '--- no new output since the last report'
      : `--- the last lines of its output (WebKitWebDriver's standard error):\n${tail(fresh)}`,
    log ? `--- the last lines of its newest run log, ${log.name}:\n${tail(log.text)}` : '--- no run log',
    '---',
  ].join('\n');
}

/**
 * For a failed test `t`: each running program's window and the end of its output. Runs after each
 * test by itself; a test file that stops its programs in an afterEach of its own calls it first.
 */
export async function reportFailed(t) {
  if (t.passed) return;
  for (const entry of running) {
    // What the window showed when the test gave up, beside the program's output.
    let shot = null;
    try {
      shot = await saveScreenshot(entry.session, `failed-${t.name.replace(/[^\w-]+/g, '-').slice(0, 80)}`);
    } catch {}
    process.stderr.write(`${t.name} failed.${shot ? ` Window: ${shot}` : ''}\n${programReport(entry)}\n`);
  }
}

// Test files only: a script that imports the harness (a benchmark) starts no test runner.
if (process.env.NODE_TEST_CONTEXT || process.argv[1]?.endsWith('.test.mjs')) afterEach(reportFailed);

// Page calls (executeScript, executeAsyncScript) of a session whose program prints its page
// failures on `output`. Once the page's web process has failed (crashed, or ended by the program's
// hang watchdog) the page the test worked with is gone, and WebKitWebDriver may never answer a
// call that was waiting on it: every such call then fails at once and says so. A call the driver
// leaves unanswered past its own script limit fails too, instead of holding the test for good.
const PAGE_FAILED = /\[webview\] process failed[^\n]*/;
const DRIVER_GRACE_MS = 30000;
const SCRIPT_LIMIT_MS = 60000;

function guardPageCalls(session, scriptLimitMs) {
  let failure = null;
  const waiting = new Set();
  const gone = (what) => {
    const e = new Error(`the page's web process failed (the program said "${failure}"): ${what}`);
    e.pageGone = true;
    return e;
  };
  for (const name of ['executeScript', 'executeAsyncScript']) {
    const call = session[name].bind(session);
    session[name] = (...args) => {
      if (failure) return Promise.reject(gone(`${name} was not sent to the page that replaced it`));
      const answer = call(...args);
      let entry;
      let timer;
      const stopped = new Promise((_, reject) => {
        entry = () => reject(gone(`${name} was waiting on it and is given up`));
        waiting.add(entry);
        timer = setTimeout(() => {
          const e = new Error(`WebKitWebDriver did not answer ${name} within ${(scriptLimitMs + DRIVER_GRACE_MS) / 1000} s (its script limit is ${scriptLimitMs / 1000} s)`);
          e.pageGone = true;
          reject(e);
        }, scriptLimitMs + DRIVER_GRACE_MS);
      });
      // The driver may answer first, with an error of its own that does not say why.
      const told = answer.catch((e) => {
        throw failure ? gone(`${name} failed with "${e.message}"`) : e;
      });
      return Promise.race([told, stopped]).finally(() => {
        waiting.delete(entry);
        clearTimeout(timer);
      });
    };
  }
  return {
    // Called with the program's output so far, whenever more arrives.
    heard(output) {
      if (failure) return;
      const line = PAGE_FAILED.exec(output);
      if (!line) return;
      failure = line[0];
      for (const stop of waiting) stop();
      waiting.clear();
    },
  };
}

// binary: another copy of the program (an installed one) instead of ORBELINE_GUI.
// home: a home folder of the caller's (a later start of the same user), neither made nor removed.
// windowManager: run openbox on the program's display (the returned `display` names it).
export async function startProgram({ env = {}, binary = process.env.ORBELINE_GUI, home: givenHome, windowManager = false } = {}) {
  if (!binary) throw new Error('ORBELINE_GUI must name the orbeline-gui binary');
  const home = givenHome ?? mkdtempSync(join(tmpdir(), 'orbeline-desktop-'));
  let display = null;
  let wm = null;
  let wmDir = null;
  let driver = null;
  let stderr = '';
  let url = '';
  let entry = null;
  let pageCalls = null;
  const stop = async (session) => {
    running.delete(entry);
    try {
      if (session) await Promise.race([session.quit(), new Promise((r) => setTimeout(r, 5000))]);
    } catch {}
    try {
      if (driver) process.kill(-driver.pid, 'SIGTERM');
    } catch {}
    wm?.stop();
    if (wmDir) rmSync(wmDir, { recursive: true, force: true });
    display?.stop();
    if (!givenHome) rmSync(home, { recursive: true, force: true });
  };
  try {
    display = await startDisplay();
    if (windowManager) {
      wmDir = mkdtempSync(join(tmpdir(), 'orbeline-wm-'));
      wm = await startWindowManager(display.display, wmDir);
    }
    // The driver takes no port 0: a port found free may be taken before the driver binds it, and
    // then the driver ends at once; try another.
    for (let attempt = 0; ; attempt += 1) {
      const port = await freePort();
      stderr = '';
      driver = spawn('WebKitWebDriver', [`--port=${port}`], {
        // The page checks for updates at start: never against the release server unless a test says so.
        // A loaded machine may keep a healthy page from its first script for more than the program's
        // ten seconds: the hang limit is the page recovery test's to exercise, not every test's.
        env: {
          ...process.env,
          DISPLAY: display.display,
          ...ownFolders(home),
          ASAN_OPTIONS: 'detect_leaks=0',
          ORBELINE_UPDATE_ENDPOINT: NO_UPDATES,
          ORBELINE_HANG_AFTER_S: '600',
          ...env,
        },
        stdio: ['ignore', 'ignore', 'pipe'],
        detached: true,
      });
      driver.stderr.on('data', (d) => {
        stderr += d;
        pageCalls?.heard(stderr);
      });
      url = `http://127.0.0.1:${port}`;
      if (await waitForDriver(url, driver, 60000)) break;
      if (attempt === 4) throw new Error('WebKitWebDriver ended before it answered');
    }
    const caps = {
      browserName: 'Orbeline',
      'webkitgtk:browserOptions': { binary, args: ['--automation'] },
    };
    const session = await new Builder().usingServer(url).withCapabilities(caps).build();
    // The driver starts the program: the processes of this home running the binary then are it.
    const started = processesOf(home, binary);
    entry = { home, session, output: () => stderr, pids: () => started, reported: 0 };
    running.add(entry);
    await session.manage().setTimeouts({ script: SCRIPT_LIMIT_MS });
    pageCalls = guardPageCalls(session, SCRIPT_LIMIT_MS);
    pageCalls.heard(stderr);
    // The page and its bridge are there once the global exists.
    await session.wait(async () => session.executeScript('return !!window.__ORBELINE_BRIDGE__'), 60000);
    programs.set(session, { display: display.display, home });
    return { session, home, display: display.display, stderr: () => stderr, stop: () => stop(session) };
  } catch (e) {
    const report = entry ? programReport(entry) : `${tail(stderr)}`;
    await stop();
    throw new Error(`${e.message}\n${report}`);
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

// The page's bridge call: {ok: true, v} or {ok: false, e}.
export const invoke = (program, command, args = {}) =>
  inPage(program.session, 'return await window.__ORBELINE_BRIDGE__.invoke(a[0], a[1]);', command, args);

// Signing in, as the browser sign-in does it: the page starts it, the system browser is asked to
// open the sign-in page (a stub opener in PATH writes the address down), and a second start of the
// program hands over the callback link, whose code the fake token endpoint exchanges.

const b64url = (bytes) => Buffer.from(bytes).toString('base64url');
export const idToken = (claims) => `${b64url('{"alg":"RS256"}')}.${b64url(JSON.stringify(claims))}.c2ln`;

export const DEFAULT_USER = { email: 'ada@example.com', sub: 'sub-ada', name: 'Ada Lovelace' };

// The token endpoint's route for a scenario of the fake backend; tokens carry "SECRET".
export function tokenRoute(user = DEFAULT_USER) {
  return {
    method: 'POST',
    path: '/oauth2/token',
    body: {
      access_token: 'at-SECRET',
      refresh_token: 'rt-SECRET',
      expires_in: 3600,
      id_token: idToken(user),
    },
  };
}

// A folder with an xdg-open that records what it is asked to open. Put `env.PATH` on the program.
export function browserOpener() {
  const dir = mkdtempSync(join(tmpdir(), 'orbeline-opener-'));
  writeFileSync(join(dir, 'xdg-open'), `#!/bin/sh\nprintf '%s\\n' "$@" >> "${dir}/opened.txt"\n`);
  chmodSync(join(dir, 'xdg-open'), 0o755);
  return {
    env: { PATH: `${dir}:${process.env.PATH}` },
    opened: () => (existsSync(join(dir, 'opened.txt')) ? readFileSync(join(dir, 'opened.txt'), 'utf8') : ''),
    remove: () => rmSync(dir, { recursive: true, force: true }),
  };
}

// A later start of the program, as the system starts it for a link: it hands the link over and ends.
export function secondStart(program, ...args) {
  return spawnSync(process.env.ORBELINE_GUI, args, {
    env: { ...process.env, ...ownFolders(program.home), ASAN_OPTIONS: 'detect_leaks=0' },
    encoding: 'utf8',
    timeout: 60000,
  });
}

// Runs the sign-in through to a stored session. The program must have been started with the
// opener's PATH and with VORN_COGNITO_DOMAIN pointing at a fake serving tokenRoute(). Returns the
// sign-in page's address (its code_challenge belongs to the exchanged code).
export async function signIn(program, opener, { code = 'CODE-SECRET-1', email = DEFAULT_USER.email } = {}) {
  const before = opener.opened().trim().split('\n').filter(Boolean).length;
  const started = await invoke(program, 'auth_sign_in');
  if (!started.ok) throw new Error(`auth_sign_in: ${started.e}`);
  const page = await until(() => opener.opened().trim().split('\n').filter(Boolean)[before]);
  const handedOver = secondStart(program, `orbeline://auth/callback?code=${code}`);
  if (handedOver.status !== 0) throw new Error(`second start: ${handedOver.stderr}`);
  await until(async () => {
    const session = await invoke(program, 'auth_session');
    return session.ok && session.v?.email === email;
  });
  return new URL(page);
}

// The fake backend as its own program on a loopback port it prints, driven over its control paths.
export async function startFakeBackendProgram(scenario = {}) {
  const script = fileURLToPath(new URL('../fakes/backend.mjs', import.meta.url));
  const dir = mkdtempSync(join(tmpdir(), 'orbeline-fake-'));
  writeFileSync(join(dir, 'scenario.json'), JSON.stringify(scenario));
  const child = spawn(process.execPath, [script, '--port', '0', '--scenario', join(dir, 'scenario.json')], {
    stdio: ['ignore', 'pipe', 'inherit'],
  });
  const exited = new Promise((resolve) => child.once('exit', resolve));
  const url = await new Promise((resolve, reject) => {
    createInterface({ input: child.stdout }).once('line', (line) => {
      const match = /^listening (http:\/\/127\.0\.0\.1:\d+)$/.exec(line);
      if (match) resolve(match[1]);
      else reject(new Error(`fake backend said: ${line}`));
    });
    exited.then((code) => reject(new Error(`fake backend ended with ${code}`)));
  });
  const control = async (method, path, body) => {
    const res = await fetch(`${url}${path}`, { method, body: body === undefined ? undefined : JSON.stringify(body) });
    return res.json();
  };
  return {
    url,
    requests: () => control('GET', '/__fake/requests'),
    reset: () => control('POST', '/__fake/reset'),
    setScenario: (next) => control('POST', '/__fake/scenario', next),
    close: async () => {
      if (child.exitCode === null) {
        child.kill('SIGTERM');
        await exited;
      }
      rmSync(dir, { recursive: true, force: true });
    },
  };
}

// The real program signed in as `user` against the fake backend program, which also plays the
// sign-in service and serves `scenario` (the token route is added to its routes).
export async function startSignedInProgram({ scenario = {}, env = {}, user = DEFAULT_USER, home } = {}) {
  const routes = [...(scenario.routes ?? []), tokenRoute(user)];
  const fake = await startFakeBackendProgram({ ...scenario, routes });
  const opener = browserOpener();
  let program;
  try {
    program = await startProgram({
      env: { ...opener.env, VORN_COGNITO_DOMAIN: fake.url, VORN_API_BASE: fake.url, ...env },
      home,
    });
    await signIn(program, opener, { email: user.email });
  } catch (e) {
    await program?.stop();
    await fake.close();
    opener.remove();
    throw e;
  }
  return {
    program,
    fake,
    stop: async () => {
      await program.stop();
      await fake.close();
      opener.remove();
    },
  };
}

// A query on a state.db as another process (the agent's tool servers) would run it; the rows as JSON.
export function sql(db, query) {
  const script = 'import json, sqlite3, sys\nc = sqlite3.connect(sys.argv[1], timeout=10)\nrows = c.execute(sys.argv[2]).fetchall()\nc.commit()\nprint(json.dumps(rows))';
  return JSON.parse(execFileSync('python3', ['-c', script, db, query], { encoding: 'utf8' }));
}

// Everything the program's run logs hold so far.
export function runLogs(program) {
  const dir = join(program.home, '.orbeline', 'logs');
  if (!existsSync(dir)) return '';
  return readdirSync(dir)
    .filter((name) => name.startsWith('app-'))
    .map((name) => readFileSync(join(dir, name), 'utf8'))
    .join('');
}

// Whether the element `selector` finds is the topmost one at its own centre (nothing covers it).
export const uncovered = (session, selector) =>
  session.executeScript(
    `const el = document.querySelector(arguments[0]);
     if (!el || el.getClientRects().length === 0) return false;
     const r = el.getBoundingClientRect();
     const top = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
     return !!top && (top === el || el.contains(top));`,
    selector,
  );

// Runs `script` in the page, then loads the page again, and returns once the new page runs: a
// look taken before then still reads the old page, and a press there is lost with it.
export async function reloadPage(session, script = '') {
  await session.executeScript(`${script}\nwindow.__reloading = true;\nlocation.reload();`);
  await until(() => session.executeScript('return window.__reloading === undefined;'));
}

// Presses a shown element the selector finds (with the whole text `text`, when given), as the
// page's own code would; whether there was one.
const clickShown = (session, css, text) =>
  session.executeScript(
    `const b = [...document.querySelectorAll(arguments[0])].find((e) => e.getClientRects().length > 0 && (!arguments[1] || e.textContent.trim() === arguments[1]));
     if (b) b.click();
     return !!b;`,
    css,
    text,
  );

// Presses the last shown element the selector finds with the whole text `text` (the newest of a
// repeated card or banner), as the page's own code would; whether there was one.
export const clickLastShown = (session, css, text) =>
  session.executeScript(
    `const b = [...document.querySelectorAll(arguments[0])].filter((e) => e.getClientRects().length > 0 && e.textContent.trim() === arguments[1]).at(-1);
     if (b) b.click();
     return !!b;`,
    css,
    text,
  );

// Answers what may lie above the composer by now until nothing covers it: the language chooser, risk
// welcome and tour of a first start (the driven window keeps no page storage over a restart), or the
// request for feedback that follows a few agent turns.
export const freeComposer = (session, composer) => until(async () => {
  if (await uncovered(session, composer)) return true;
  await session.executeScript(
    `const shown = (e) => !!e && e.getClientRects().length > 0;
     const chooser = document.querySelector('[data-testid=language-chooser]');
     if (shown(chooser)) {
       chooser.querySelector('[data-language=en]')?.click();
       chooser.querySelector('[role=dialog] > button')?.click();
       return;
     }
     const named = (css, text) => [...document.querySelectorAll(css)].filter((b) => shown(b) && b.textContent.trim() === text).at(-1);
     (named('button', 'Got it, continue') ?? named('button', 'Skip tutorial') ?? named('[role=dialog] button', 'Cancel'))?.click();`);
  return false;
});

// Answers one first-run screen that is up (the language chooser, the risk welcome, the tour), if any.
async function answerFirstRunScreen(session) {
  const click = (css, text) => clickShown(session, css, text);
  if (await click('[data-testid=language-chooser] [data-language=en]')) {
    await click('[data-testid=language-chooser] [role=dialog] > button');
    return;
  }
  (await click('button', 'Got it, continue')) || (await click('button', 'Skip tutorial'));
}

// For a newcomer the tour comes by itself, later than the page shows: 2.5 s after sign-in for a
// user without accounts, and after the risk welcome is answered. A press made as it comes lands on
// its full-window layer and is lost, so tests that press in the workstation wait for it to have come
// and skip it (answering the screens before it) first.
export async function throughTour(session, ms = 60000) {
  await until(async () => {
    if (await session.executeScript("return localStorage.getItem('has_completed_onboarding_tour') === 'true';")) return true;
    await answerFirstRunScreen(session);
    return false;
  }, ms).catch((e) => {
    throw new Error(`the tour was never through: ${e.message}`);
  });
}

// Answers the first-run screens that lie above the workstation (the language chooser, the risk
// welcome, the tour) as a newcomer does, until nothing covers the element `selector` finds.
// The gate's sign-in screen is not answered here: sign in first (signIn) when it is in the way.
export async function throughFirstRun(session, selector, ms = 60000) {
  const onTop = () =>
    session.executeScript(
      `const el = document.querySelector(arguments[0]);
       if (!el) return 'nothing found';
       const r = el.getBoundingClientRect();
       const top = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
       return top ? top.outerHTML.slice(0, 300) : 'nothing at its centre';`,
      selector,
    );
  await until(async () => {
    if (await uncovered(session, selector)) return true;
    await answerFirstRunScreen(session);
    return false;
  }, ms).catch(async (e) => {
    throw new Error(`${selector} stays covered by ${await onTop()}: ${e.message}`);
  });
}

// Clicks the selector's element once the first-run screens are out of its way. A notice that comes
// up between the check and the click intercepts it: then through them again, and click again.
export async function clickThroughFirstRun(session, selector, ms = 60000) {
  await until(async () => {
    await throughFirstRun(session, selector, ms);
    try {
      await (await session.findElement(By.css(selector))).click();
      return true;
    } catch (e) {
      if (e?.name === 'ElementClickInterceptedError') return false;
      throw e;
    }
  }, ms);
}

// The text of the first element the selector finds, while it takes up room on the page (fixed
// layers too), else null.
export const visibleText = (program, selector) =>
  program.session.executeScript(
    `const el = document.querySelector(arguments[0]); return el && el.getClientRects().length > 0 ? el.textContent : null;`,
    selector,
  );

// The first button on the page whose whole text is `name` and that takes up room, else null.
export const buttonNamed = (program, name) =>
  program.session.executeScript(
    `return [...document.querySelectorAll('button')].find((b) => b.textContent.trim() === arguments[0] && b.getClientRects().length > 0) ?? null;`,
    name,
  );

/**
 * Adds to `error` the last frames the fake backend's /agent socket heard (at `backendUrl`), for a
 * wait on the agent's answer that failed: they tell a request never sent from an answer never drawn.
 */
export async function withAgentFrames(error, backendUrl) {
  try {
    const log = await (await fetch(`${backendUrl}/__fake/requests`)).json();
    const frames = log.filter((r) => r.path === '/agent').slice(-20);
    error.message += `\nthe last /agent frames: ${frames.map((r) => `${r.kind} ${r.message?.method ?? r.message?.id ?? ''}`.trim()).join(', ') || 'none'}`;
  } catch {}
  return error;
}

// Real pointer and key events under a window manager (xdotool), for tests that drive the window as a
// hand does.
export function xdotool(display, ...args) {
  const r = spawnSync('xdotool', args.map(String), { env: { ...process.env, DISPLAY: display }, encoding: 'utf8', timeout: 60000 });
  if (r.status !== 0) throw new Error(`xdotool ${args.join(' ')}: ${r.stderr || r.error?.message || r.status}`);
  return r.stdout.trim();
}

// Types `text` with real key events into the focused field. A loaded machine may hold a key past
// X's repeat delay ("lloss"): then the field is selected and typed again, as a person would. A
// Pause key after the text tells when the page has had every key, so a page slow to take them is
// never mistaken for a wrong value (and typed over while it is still catching up).
export async function typeText(program, text) {
  const marks = () => program.session.executeScript(
    `if (window.__typedMarks === undefined) {
       window.__typedMarks = 0;
       window.addEventListener('keyup', (e) => { if (e.key === 'Pause') window.__typedMarks++; }, true);
     }
     return window.__typedMarks;`,
  );
  let value = null;
  for (let tries = 0; tries < 5; tries++) {
    const before = await marks();
    if (tries > 0) xdotool(program.display, 'key', 'ctrl+a');
    xdotool(program.display, 'type', '--delay', '20', text);
    xdotool(program.display, 'key', 'Pause');
    await until(async () => (await marks()) > before);
    value = await program.session.executeScript('return document.activeElement?.value ?? null;');
    if (value === text) return;
  }
  throw new Error(`typed ${JSON.stringify(text)}; the focused field holds ${JSON.stringify(value)}`);
}

// The program's shown top-level window on its display (`program`: its display and home), or null.
function shownWindow(program) {
  const pid = processesOf(program.home, 'orbeline-gui')[0];
  if (!pid) return null;
  try {
    return xdotool(program.display, 'search', '--onlyvisible', '--pid', pid).split('\n')[0] || null;
  } catch {
    return null; // not mapped yet, or gone
  }
}

// The program's top-level window, once the window manager shows it.
export const windowOf = (program) => until(() => shownWindow(program));

// Sizes the window and waits until the page is laid out at that size (`check`, a page script, says
// when). Asked again every two seconds while it is not: an ask that comes while the window manager
// or the program is still placing the window can be lost.
export async function sizeWindow(program, id, width, height, check) {
  let asks = 0;
  await until(async () => {
    if (await program.session.executeScript(check)) return true;
    if (asks++ % 10 === 0) xdotool(program.display, 'windowsize', id, width, height);
    return false;
  });
}

export function geometry(program, id) {
  const out = Object.fromEntries(
    xdotool(program.display, 'getwindowgeometry', '--shell', id).split('\n').map((line) => line.split('=')),
  );
  return { x: Number(out.X), y: Number(out.Y), width: Number(out.WIDTH), height: Number(out.HEIGHT) };
}

// Whether `selector` finds an element in the page.
export const present = (program, selector) =>
  program.session.executeScript('return document.querySelector(arguments[0]) !== null;', selector);

// A real click (X pointer events) at the page point `at` of the window `id`; gives the window's
// geometry from before the click.
export function clickAt(program, id, at) {
  const before = geometry(program, id);
  xdotool(program.display, 'mousemove', '--sync', before.x + at.x, before.y + at.y);
  pointerOnWindow(program, id);
  xdotool(program.display, 'click', 1);
  return before;
}

// Waits until the window under the pointer is `id` or the frame the window manager put around it. A
// tooltip the program raised for where the pointer rested before is a window of its own above the
// page, and a press on it never reaches the page (seen on a loaded machine: every retry of a press
// landed on the drawdown bar's tooltip). The program takes it down once the pointer has left the spot
// that raised it.
function pointerOnWindow(program, id) {
  const ours = new Set();
  for (let w = Number(id); w;) {
    ours.add(w);
    const tree = spawnSync('xwininfo', ['-tree', '-id', String(w)], { env: { ...process.env, DISPLAY: program.display }, encoding: 'utf8' }).stdout ?? '';
    const root = /Root window id: (0x[0-9a-f]+)/.exec(tree)?.[1];
    const parent = /Parent window id: (0x[0-9a-f]+)/.exec(tree)?.[1];
    w = parent && parent !== root ? Number(parent) : 0;
  }
  const pause = new Int32Array(new SharedArrayBuffer(4));
  const end = Date.now() + 60_000;
  for (;;) {
    const under = Number(Object.fromEntries(
      xdotool(program.display, 'getmouselocation', '--shell').split('\n').map((line) => line.split('=')),
    ).WINDOW);
    if (ours.has(under)) return;
    if (Date.now() > end) throw new Error(`the pointer stays over window ${under}, not the program's ${id} or its frame`);
    Atomics.wait(pause, 0, 0, 50);
  }
}

// The centre of the first element that `selector` finds (with the whole text `text`, when given)
// and that nothing covers there, in the page's pixels; null while there is none.
export const target = (program, selector, text = null) =>
  program.session.executeScript(
    `for (const el of document.querySelectorAll(arguments[0])) {
       if (el.getClientRects().length === 0 || (arguments[1] !== null && el.textContent.trim() !== arguments[1])) continue;
       const r = el.getBoundingClientRect();
       const x = r.left + r.width / 2, y = r.top + r.height / 2;
       const top = document.elementFromPoint(x, y);
       if (top && (top === el || el.contains(top))) return { x: Math.round(x), y: Math.round(y) };
     }
     return null;`,
    selector,
    text,
  );
