// CPU the web process (and the program itself) spends over 10 s of idle on each first-run screen
// (language chooser, sign-in screen, offline gate) and on the signed-in workstation, each once the
// page has settled (bench/settle.mjs). Two ways of running the program:
//   user       started as a user starts it, so it picks its own rendering policy for the display (under
//              Xvfb: "never"). No driver: the program's first-frame hook (ORBELINE_EXIT_AFTER_LOAD with
//              a condition) presses the chooser's button where another screen is wanted, waits for the
//              screen, lets the page settle and then calls the backend fake, which opens the window.
//   webdriver  driven through WebKitWebDriver, which keeps WebKit's default policy (its screenshots
//              need compositing).
//   demo       the workstation as `make run` shows it (signed in on the demo stand-ins, the chart and
//              the chat open, prices of the stand-in venues ticking), driven through WebKitWebDriver:
//              measured once the page settled and once more after a minute without input.
//              With IDLE_SHOTS=<name> it then saves two screenshots of the resting window 3 s apart
//              (build/screenshots/<name>-1.png, -2.png): the prices still move on a resting page.
//              A driven view keeps WebKit's compositing, which a user's program turns off where no
//              GPU composes: the demo is measured without it (WEBKIT_DISABLE_COMPOSITING_MODE, as the
//              program's policy "never"), or with it under IDLE_COMPOSITING=1.
// IDLE_SCREENS=<label,...> measures only those screens, IDLE_AFTER_S=<n> starts each measure n s after
// the page settled (user starts).
// usage: node bench/idle_cpu.mjs <orbeline-gui> [seconds] [user|webdriver|both|demo]
import { execFileSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { startFakeBackend } from '../tests/fakes/backend.mjs';
import { startFakeMarkets } from '../tests/fakes/markets.mjs';
import { inPage, sleep, startProgram, until } from '../tests/desktop/harness.mjs';
import { settledWithin } from './settle.mjs';
import { startUndriven } from './undriven.mjs';

const binary = process.argv[2] ?? process.env.ORBELINE_GUI;
process.env.ORBELINE_GUI = binary;
const seconds = Number(process.argv[3] ?? 10);
const modes = (process.argv[4] ?? 'both') === 'both' ? ['user', 'webdriver'] : [process.argv[4]];
const { startStandIns } = await import('../scripts/demo.mjs');
const { buttonNamed, saveScreenshot, throughFirstRun } = await import('../tests/desktop/harness.mjs');
const TICKS = 100; // USER_HZ on Linux
const SETTLE_LIMIT_MS = 20000;

const CHOOSER = '[data-testid="language-chooser"]';
const CONTINUE = `${CHOOSER} [role="dialog"] > button`;
const SCREENS = {
  'language chooser': `document.querySelector('${CHOOSER}') !== null`,
  'sign-in screen': `document.querySelector('[data-testid="sign-in-screen"]') !== null && document.querySelector('${CHOOSER}') === null`,
  'offline gate': `document.querySelector('[data-testid="gate-offline"]') !== null`,
  workstation: `document.querySelector('header') !== null && document.querySelector('.layer-gate') === null`,
};

// Our own processes started with this home: the program and its web and network processes.
function processesOf(home) {
  const found = [];
  for (const pid of readdirSync('/proc').filter((d) => /^\d+$/.test(d))) {
    try {
      const env = readFileSync(`/proc/${pid}/environ`, 'latin1').split('\0');
      if (!env.includes(`HOME=${home}`)) continue;
      found.push({ pid, comm: readFileSync(`/proc/${pid}/comm`, 'utf8').trim() });
    } catch {
      // gone, or not ours
    }
  }
  return found;
}

function cpuTicks(pid) {
  const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
  const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
  return Number(fields[11]) + Number(fields[12]); // utime + stime
}

// Idle is the measurement itself: nothing is driven meanwhile.
async function sampleIdle(home, label, how) {
  const watched = processesOf(home).filter((p) => p.comm.startsWith('WebKitWebProces') || p.comm.startsWith('orbeline-gui'));
  const before = watched.map((p) => cpuTicks(p.pid));
  const t0 = process.hrtime.bigint();
  await sleep(seconds * 1000);
  const elapsed = Number(process.hrtime.bigint() - t0) / 1e9;
  const parts = watched.map((p, i) => `${p.comm.startsWith('orbeline-gui') ? 'program' : 'web process'} ${((cpuTicks(p.pid) - before[i]) / TICKS / elapsed).toFixed(3)}`);
  console.log(`${how}: ${label}: cores over ${seconds} s idle: ${parts.join(', ')}`);
}

function seedSession(home) {
  mkdirSync(join(home, '.orbeline'), { recursive: true });
  // Valid for an hour (the plain legacy file; the shell seals it on first load).
  writeFileSync(
    join(home, '.orbeline', 'session.json'),
    JSON.stringify({
      access_token: 'bench-token',
      id_token: 'h.e30.s',
      refresh_token: null,
      expires_at_unix: Math.floor(Date.now() / 1000) + 3600,
      email: 'bench@example.com',
    }),
  );
}

const backend = await startFakeBackend({ scenario: [{ method: 'GET', path: '/bench/idle', body: { ok: true } }] });
const venues = await startFakeMarkets();
const env = { VORN_API_BASE: backend.url, ORBELINE_PUBLIC_HOSTS_BASE: `${venues.url}/` };
const setProbe = (status) => fetch(`${venues.url}/__fake/doh`, { method: 'POST', body: JSON.stringify({ status }) });

async function measureUndriven(home, label) {
  const before = backend.requests().filter((q) => q.path === '/bench/idle').length;
  // The condition never holds: the chooser's button is pressed (but on the chooser), and once the screen
  // is in front and the page settled, the page tells the backend fake (its origin is in the page's
  // connect-src); the program keeps running.
  const press = label === 'language chooser' ? '' : `document.querySelector('${CONTINUE}')?.click(), `;
  const when = `(${press}window.__benchIdle ??= (${SCREENS[label]}) ? ${settledWithin(SETTLE_LIMIT_MS)}.then((ms) => fetch('${backend.url}/bench/idle?waited=' + Math.round(ms) + '&focused=' + document.hasFocus(), { mode: 'no-cors' })) : undefined, false)`;
  const program = await startUndriven({ binary, home, env, when });
  try {
    await until(() => backend.requests().filter((q) => q.path === '/bench/idle').length > before, 180000);
    const { waited, focused } = backend.requests().filter((q) => q.path === '/bench/idle').at(-1).query;
    // Painting in software runs on the page's thread: a screen that animates may keep tasks of 50 ms
    // or more there on a loaded machine and never settle; it is measured after the limit then.
    const note = Number(waited) >= SETTLE_LIMIT_MS ? ` (not settled within ${SETTLE_LIMIT_MS / 1000} s)` : '';
    // IDLE_AFTER_S=<n>: measured n seconds later still (a screen that comes to rest after a while).
    const after = Number(process.env.IDLE_AFTER_S ?? 0);
    if (after > 0) await sleep(after * 1000);
    const later = after > 0 ? `, ${after} s later` : '';
    await sampleIdle(home, `${label}${note}${later}, window ${focused === 'true' ? 'focused' : 'not focused'}`, 'as a user starts it');
    // IDLE_SHOTS=<name>: the screen as it then stands (build/screenshots/<name>-<screen>.png).
    if (process.env.IDLE_SHOTS) {
      const dir = fileURLToPath(new URL('../build/screenshots/', import.meta.url));
      const path = join(dir, `${process.env.IDLE_SHOTS}-${label.replaceAll(' ', '-')}.png`);
      mkdirSync(dir, { recursive: true });
      execFileSync('import', ['-display', program.display, '-window', 'root', path]);
      console.log(`screenshot: ${path}`);
    }
  } finally {
    await program.stop();
  }
}

// IDLE_SCREENS=<label,...> measures only those screens (as a user starts it), e.g. "sign-in screen".
const only = process.env.IDLE_SCREENS ? process.env.IDLE_SCREENS.split(',') : null;
const wanted = (label) => !only || only.includes(label);

async function userStarts() {
  const homes = [mkdtempSync(join(tmpdir(), 'orbeline-idle-')), mkdtempSync(join(tmpdir(), 'orbeline-idle-'))];
  try {
    if (wanted('language chooser')) await measureUndriven(homes[0], 'language chooser');
    if (wanted('sign-in screen')) await measureUndriven(homes[0], 'sign-in screen');
    if (wanted('offline gate')) {
      await setProbe(503);
      try {
        await measureUndriven(homes[0], 'offline gate');
      } finally {
        await setProbe(200);
      }
    }
    seedSession(homes[1]);
    if (wanted('workstation')) await measureUndriven(homes[1], 'workstation');
  } finally {
    for (const home of homes) rmSync(home, { recursive: true, force: true });
  }
}

async function measureDriven(program, label) {
  // Bounded like the undriven runs: on a loaded machine the page may never have a quiet second, and
  // the driver gives up on a script after 60 s.
  const settled = await inPage(program.session, `return await ${settledWithin(SETTLE_LIMIT_MS)};`);
  if (!settled.ok) throw new Error(settled.e);
  const note = settled.v >= SETTLE_LIMIT_MS ? ` (not settled within ${SETTLE_LIMIT_MS / 1000} s)` : '';
  await sampleIdle(program.home, `${label}${note}`, 'driven by WebDriver');
}

const shown = (program, selector) =>
  until(async () => {
    const r = await inPage(program.session, `return document.querySelector(a[0]) !== null;`, selector);
    return r.ok && r.v;
  });
const choose = (program) => inPage(program.session, `document.querySelector('${CONTINUE}')?.click();`);

async function drivenStarts() {
  let program;
  const homes = [];
  try {
    // A first start: the chooser, then the sign-in screen, then the offline gate.
    homes.push(mkdtempSync(join(tmpdir(), 'orbeline-idle-')));
    program = await startProgram({ home: homes[0], env });
    await shown(program, CHOOSER);
    await measureDriven(program, 'language chooser');
    await choose(program);
    await shown(program, '[data-testid="sign-in-screen"]');
    await measureDriven(program, 'sign-in screen');
    await setProbe(503);
    await shown(program, '[data-testid="gate-offline"]');
    await measureDriven(program, 'offline gate');
    await program.stop();
    await setProbe(200);

    // A signed-in user: the workstation.
    homes.push(mkdtempSync(join(tmpdir(), 'orbeline-idle-')));
    seedSession(homes[1]);
    program = await startProgram({ home: homes[1], env });
    await shown(program, CHOOSER);
    await choose(program);
    await shown(program, 'header');
    await until(async () => {
      const r = await inPage(program.session, `return ${SCREENS.workstation};`);
      return r.ok && r.v;
    });
    await measureDriven(program, 'workstation');
  } finally {
    await program?.stop();
    for (const home of homes) rmSync(home, { recursive: true, force: true });
  }
}

// What still draws: the running CSS animations (by the class of what they move) and the animation
// frames and timers the page asks for over 5 s.
async function nameWhatMoves(program, when) {
  const r = await inPage(program.session, `
    const running = document.getAnimations().filter((a) => a.playState === 'running');
    const by = {};
    for (const a of running) {
      const el = a.effect && a.effect.target;
      const key = (a.animationName || a.constructor.name) + ' on ' + (el ? el.tagName.toLowerCase() + '.' + String(el.className).split(' ').slice(0, 3).join('.') : '?');
      by[key] = (by[key] || 0) + 1;
    }
    let frames = 0, timers = 0;
    // Without compositing each frame sends the box around everything it repainted: name what changed.
    const changed = {};
    const nameOf = (n) => {
      const el = n.nodeType === 1 ? n : n.parentElement;
      if (!el) return '?';
      const r = el.getBoundingClientRect();
      const id = el.closest('[data-testid]')?.getAttribute('data-testid') ?? '';
      return el.tagName.toLowerCase() + '.' + String(el.className).split(' ').slice(0, 2).join('.') + (id ? ' in ' + id : '') + ' @' + [r.x, r.y, r.width, r.height].map(Math.round).join(',');
    };
    const watcher = new MutationObserver((list) => {
      for (const m of list) {
        const key = m.type + ' ' + nameOf(m.target);
        changed[key] = (changed[key] || 0) + 1;
      }
    });
    watcher.observe(document.body, { subtree: true, childList: true, characterData: true, attributes: true });
    const raf = window.requestAnimationFrame, st = window.setTimeout, si = window.setInterval;
    window.requestAnimationFrame = (f) => { frames += 1; return raf.call(window, f); };
    window.setTimeout = (...a) => { timers += 1; return st.apply(window, a); };
    await new Promise((ok) => st.call(window, ok, 5000));
    window.requestAnimationFrame = raf; window.setTimeout = st; window.setInterval = si;
    watcher.disconnect();
    const changes = Object.entries(changed).sort((a, b) => b[1] - a[1]).slice(0, 15);
    return { animations: by, framesPerSecond: frames / 5, timeoutsPerSecond: timers / 5, changesIn5s: Object.fromEntries(changes) };`);
  console.log(`what still moves, ${when}: ${JSON.stringify(r.ok ? r.v : r.e)}`);
}

// The demo workstation as a newcomer leaves it after the first run: signed in, the chart and the
// chat open, the stand-in venues' prices ticking, no input for the whole measurement.
async function demoWorkstation() {
  const dir = mkdtempSync(join(tmpdir(), 'orbeline-idle-demo-'));
  const demo = await startStandIns({ dir, gui: binary });
  let program;
  try {
    const compositing = process.env.IDLE_COMPOSITING === '1';
    const vars = compositing ? demo.vars : { ...demo.vars, WEBKIT_DISABLE_COMPOSITING_MODE: '1' };
    console.log(`demo: compositing ${compositing ? 'on (a driven view\'s default)' : 'off (as the program sets it without a GPU)'}`);
    program = await startProgram({ env: vars, home: demo.home });
    await throughFirstRun(program.session, '[data-testid=sign-in-screen] button', 120000);
    const clickWhenShown = (name, ms) => until(async () => (await buttonNamed(program, name))?.click().then(() => true, () => false), ms);
    await clickWhenShown('Sign in');
    await clickWhenShown('Got it, continue', 180000);
    await clickWhenShown('Skip tutorial');
    await until(async () => (await buttonNamed(program, 'Skip tutorial')) === null);
    await until(async () => {
      const r = await inPage(program.session, `return document.querySelectorAll('[data-testid=dashboard-pane] canvas, canvas').length > 0 && document.querySelector('textarea[data-composer]') !== null;`);
      return r.ok && r.v;
    }, 120000);
    // The awake page first, well within the minute after the last input (a script is no input).
    await nameWhatMoves(program, 'awake');
    await measureDriven(program, 'demo workstation, chart and chat open');
    // A window nobody touched for a minute: what still moves then is the idle cost.
    await sleep(65_000);
    await measureDriven(program, 'demo workstation, a minute after the last input');
    await nameWhatMoves(program, 'resting');
    if (process.env.IDLE_SHOTS) {
      // Without compositing the driver's screenshots never complete: the screen itself is taken.
      const shot = async (name) => {
        if (compositing) return saveScreenshot(program.session, name);
        const dir = fileURLToPath(new URL('../build/screenshots/', import.meta.url));
        const path = join(dir, `${name}.png`);
        mkdirSync(dir, { recursive: true });
        execFileSync('import', ['-display', program.display, '-window', 'root', path]);
        return path;
      };
      console.log(`resting window: ${await shot(`${process.env.IDLE_SHOTS}-1`)}`);
      await sleep(3000);
      console.log(`resting window: ${await shot(`${process.env.IDLE_SHOTS}-2`)}`);
    }
  } finally {
    await program?.stop();
    demo.stop();
    rmSync(dir, { recursive: true, force: true });
  }
}

try {
  if (modes.includes('user')) await userStarts();
  if (modes.includes('webdriver')) await drivenStarts();
  if (modes.includes('demo')) await demoWorkstation();
} finally {
  await backend.close();
  await venues.close();
}
