// Shared pieces of the browser tests: a static server for a built front end on loopback and
// Debian's Chromium driven by playwright-core.
import { createReadStream } from 'node:fs';
import { mkdir, mkdtemp, rm, stat } from 'node:fs/promises';
import http from 'node:http';
import { tmpdir } from 'node:os';
import { extname, join, normalize, resolve, sep } from 'node:path';
import { after, before } from 'node:test';
import { chromium } from 'playwright-core';

const here = new URL('.', import.meta.url).pathname;
export const PRODUCT_DIR = resolve(here, '../dist');
export const HARNESS_DIR = resolve(here, '.dist');
/** Where tests leave screenshots for people to look at. */
export const SCREENSHOT_DIR = process.env.ORBELINE_SCREENSHOTS ?? resolve(here, '../../build/screenshots');

/** Saves a screenshot of a page or a locator as `<name>.png` in SCREENSHOT_DIR. */
export async function saveScreenshot(target, name) {
  await mkdir(SCREENSHOT_DIR, { recursive: true });
  const path = join(SCREENSHOT_DIR, `${name}.png`);
  const page = typeof target.page === 'function' ? target.page() : target;
  await page.evaluate(() => document.documentElement.setAttribute('data-e2e-shot', ''));
  try {
    await target.screenshot({ path, animations: 'disabled' });
  } finally {
    await page.evaluate(() => document.documentElement.removeAttribute('data-e2e-shot')).catch(() => {});
  }
  return path;
}

/**
 * Sets the page's stored language, or clears it with no code. The pages of one browser context share
 * the origin's storage, so a language one case chose must not carry into the next case's page.
 */
export async function storeLanguage(page, code) {
  await page.addInitScript((c) => {
    if (c) localStorage.setItem('vorn_app_language', c);
    else localStorage.removeItem('vorn_app_language');
  }, code ?? null);
}

/**
 * Polls `check` (sync or async) until it gives a truthy value, which it returns; a minute without
 * one fails with `what`. For conditions outside the page, such as what a fake has received.
 */
export async function until(check, what = 'the condition', ms = 60_000) {
  const end = Date.now() + ms;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > end) throw new Error(`never: ${what}`);
    await new Promise((go) => setTimeout(go, 50));
  }
}

/**
 * Opens `url` and waits until `ready` is visible while the test drives the page's timers: they run,
 * but 50 ms a step and at most `budgetMs` in all, however long the machine takes to run the page;
 * the page's wall clock keeps to the real time throughout. Then the timers run on their own again.
 * A start gives the sign-in answer 8 s of timer time before it counts the user as signed out and
 * sends a browser to the sign-in page; on a busy machine the page alone can take longer than that.
 * The page's clock must have been installed (`page.clock.install()`) before.
 */
export async function startDriven(page, url, ready, budgetMs = 5_000) {
  await page.clock.pauseAt(Date.now() + 86_400_000);
  await page.clock.setSystemTime(Date.now());
  await page.goto(url);
  let spent = 0;
  await until(async () => {
    if (await ready.isVisible()) return true;
    if (spent < budgetMs) {
      await page.clock.runFor(50);
      spent += 50;
    }
    // Wall-clock readings (a socket's quiet time, "seconds ago") stay true to the real time.
    await page.clock.setSystemTime(Date.now());
    return false;
  }, `${ready} after a start of at most ${budgetMs} ms of timer time`, 120_000);
  await page.clock.setSystemTime(Date.now());
  await page.clock.resume();
}

/**
 * Opens `url` and waits for `ready`. A start gives the sign-in answer 8 s before it counts the user
 * as signed out and sends a browser to the site's sign-in page (at `signInOrigin`); when a busy
 * machine made the start that slow, the page is opened once more. For pages that talk to the agent at
 * once: `startDriven` is surer, but its quick start in timer time leaves a message sent the moment
 * the page shows without an open agent socket.
 */
export async function gotoSignedIn(page, url, ready, signInOrigin) {
  for (let attempt = 1; ; attempt += 1) {
    await page.goto(url);
    const where = await Promise.race([
      ready.waitFor().then(() => 'ready', () => 'timeout'),
      page.waitForURL((at) => at.origin === signInOrigin).then(() => 'sign-in', () => 'timeout'),
    ]);
    if (where === 'ready') return;
    if (where !== 'sign-in' || attempt === 2) throw new Error(`${ready} never shown (${where} on try ${attempt})`);
  }
}

const TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.png': 'image/png',
  '.ico': 'image/x-icon',
  '.svg': 'image/svg+xml',
  '.json': 'application/json',
};

/** Serves `dir` on 127.0.0.1; unknown paths get index.html, as the shell does. */
export async function serveDir(dir) {
  const root = resolve(dir);
  const server = http.createServer(async (req, res) => {
    try {
      const path = decodeURIComponent(new URL(req.url ?? '/', 'http://127.0.0.1').pathname);
      let file = normalize(join(root, path));
      if (file !== root && !file.startsWith(root + sep)) {
        res.writeHead(403).end();
        return;
      }
      const info = await stat(file).catch(() => null);
      if (!info?.isFile()) file = join(root, 'index.html');
      const stream = createReadStream(file);
      stream.once('error', (err) => {
        if (!res.headersSent) res.writeHead(404);
        res.end(String(err));
      });
      stream.once('open', () => {
        res.writeHead(200, { 'content-type': TYPES[extname(file)] ?? 'application/octet-stream', 'cache-control': 'no-store' });
        stream.pipe(res);
      });
    } catch (err) {
      res.writeHead(500).end(String(err));
    }
  });
  await new Promise((ok, fail) => {
    server.once('error', fail);
    server.listen(0, '127.0.0.1', ok);
  });
  return {
    url: `http://127.0.0.1:${server.address().port}`,
    close: () => new Promise((ok) => {
      server.closeAllConnections();
      server.close(() => ok());
    }),
  };
}

const CHROMIUM_ARGS = [
  '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
  '--disable-background-networking', '--disable-component-update', '--disable-sync',
];

const LAUNCH = { executablePath: '/usr/bin/chromium', headless: true, args: CHROMIUM_ARGS };
const VIEWPORT = { width: 1280, height: 800 };

// An endless animation (a spinner, a pulse) has Chromium draw and composite a frame in software every
// 16 ms for as long as it is on screen, however long a test waits beside it: about a third of the
// browser files' processor time went to such frames. Each one runs a single round here. Its computed
// style still says what the style sheet says (the animation's timing is changed, not its CSS), and
// screenshots stop animations anyway.
function endlessAnimationsRunOnce() {
  addEventListener('animationstart', () => {
    for (const animation of document.getAnimations()) {
      if (animation.effect?.getTiming().iterations === Infinity) animation.effect.updateTiming({ iterations: 1 });
    }
  }, true);
}

// A backdrop blur (the dialogs' overlay) is drawn in software over the whole window on every frame
// behind it (traced: 150-700 ms of the display compositor per frame on a busy machine), and a page that is
// being clicked or typed into draws about 20 frames a second. In the settings file that was two thirds
// of its drawing. The blur is left out except while `saveScreenshot` takes a picture; nothing the tests
// check depends on it (an adopted sheet, so the document's own elements and sheets stay as they are).
function backdropBlurOnlyInScreenshots() {
  const sheet = new CSSStyleSheet();
  sheet.replaceSync('html:not([data-e2e-shot]) *, html:not([data-e2e-shot]) ::before, html:not([data-e2e-shot]) ::after { backdrop-filter: none !important; }');
  document.adoptedStyleSheets = [...document.adoptedStyleSheets, sheet];
}

// ORBELINE_E2E_LOADS=1: each file prints how many documents its pages loaded (what costs most).
let documentsLoaded = 0;
if (process.env.ORBELINE_E2E_LOADS) {
  process.on('exit', () => process.stderr.write(`documents loaded: ${documentsLoaded}\n`));
}

async function opened(context, close) {
  // Only ends a step that never completes; a busy machine may need many seconds for one.
  context.setDefaultTimeout(60_000);
  await context.addInitScript(endlessAnimationsRunOnce);
  await context.addInitScript(backdropBlurOnlyInScreenshots);
  return {
    context,
    async newPage() {
      const page = await context.newPage();
      page.on('load', () => {
        documentsLoaded += 1;
      });
      page.on('pageerror', (err) => {
        throw err;
      });
      return page;
    },
    close,
  };
}

/**
 * A Chromium of its own with a fresh profile; `close` removes it. Only for a test that needs a
 * browser-level setting (its command line): a launch costs seconds of CPU, a context next to none.
 */
export async function launchBrowser(options = {}) {
  const profile = await mkdtemp(join(tmpdir(), 'orbeline-e2e-'));
  const context = await chromium.launchPersistentContext(profile, { ...LAUNCH, viewport: VIEWPORT, ...options });
  return await opened(context, async () => {
    await context.close();
    await rm(profile, { recursive: true, force: true });
  });
}

// One Chromium per test file (node runs each file in a process of its own), started on first use and
// ended after the file's last test; every suite and every test that needs storage or a clock of its
// own gets a browser context in it.
let chromiumOfFile = null;
after(async () => {
  const launched = chromiumOfFile;
  chromiumOfFile = null;
  await (await launched?.catch(() => null))?.close();
});

/** A browser context of its own in the file's Chromium: its own storage, cookies and clock. */
export async function newContext(options = {}) {
  chromiumOfFile ??= chromium.launch(LAUNCH);
  const context = await (await chromiumOfFile).newContext({ viewport: VIEWPORT, ...options });
  return await opened(context, () => context.close());
}

/**
 * For a test suite: serves `dir` and opens a browser context before its tests, and ends both (and
 * every context opened through `ownContext`) after them.
 */
export function servedBrowser(dir) {
  const suite = { server: null, browser: null, extra: [], mounted: null };
  before(async () => {
    suite.server = await serveDir(dir);
    suite.browser = await newContext();
  });
  after(async () => {
    await Promise.all([suite.browser, ...suite.extra].map((b) => b?.close()));
    await suite.server?.close();
  });
  return {
    get url() {
      return suite.server.url;
    },
    newPage: () => suite.browser.newPage(),
    /**
     * The harness page showing `?<query>`, in the suite's context. A page costs seconds of processor
     * time to load, so the suite keeps one: when the colour scheme, motion, configuration, storage and
     * viewport are those the page was loaded with, the fixture is mounted in its place as a load would show it
     * (harness.tsx, `harnessRemount`: the tree unmounted, the stores as the load left them, storage
     * cleared and written again, work under way dropped); otherwise the page is closed and another
     * loaded. The page stays open after the case (closing it is harmless). Not for fixtures that need
     * a clock, a context or a load of their own.
     */
    async mount(query, { colorScheme = null, reducedMotion = null, viewport = null, config = {}, storage = {} } = {}) {
      const key = JSON.stringify([colorScheme, reducedMotion, viewport, config, storage]);
      const kept = suite.mounted;
      if (kept && kept.key === key && !kept.page.isClosed()) {
        // What a case changed from outside the page goes back as well.
        await kept.page.setViewportSize(viewport ?? VIEWPORT);
        await kept.page.emulateMedia({ colorScheme, reducedMotion });
        await kept.page.mouse.move(0, 0);
        await kept.page.evaluate(([q, c, s]) => window.harnessRemount(q, c, s), [query, config, storage]);
        return kept.page;
      }
      if (kept) await kept.page.close();
      const page = await suite.browser.newPage();
      suite.mounted = { key, page };
      await page.emulateMedia({ colorScheme, reducedMotion });
      if (viewport) await page.setViewportSize(viewport);
      await page.addInitScript(([c, s]) => {
        window.__ORBELINE_CONFIG__ = c;
        localStorage.clear();
        for (const [k, v] of Object.entries(s)) localStorage.setItem(k, v);
      }, [config, storage]);
      await page.goto(`${suite.server.url}/?${query}`);
      return page;
    },
    /** A context of its own, for tests that install the fake clock (it belongs to the whole context). */
    async ownContext() {
      // The suite's page would go on polling the fakes this case reads, beside its own page.
      const kept = suite.mounted;
      suite.mounted = null;
      await kept?.page.close();
      const context = await newContext();
      suite.extra.push(context);
      return context;
    },
    /**
     * A page in a context of its own whose fake clock stands still from the start of the first
     * document it loads until the test moves it. In the blank page it is installed in the clock runs
     * until the pause (a pause behind it fails), so the pause lies a day ahead, beyond any time a busy
     * machine takes between the two calls; the next document starts paused there.
     */
    async pausedClockPage() {
      const page = await (await this.ownContext()).newPage();
      await page.clock.install({ time: 1_000_000 });
      await page.clock.pauseAt(1_000_000 + 86_400_000);
      return page;
    },
  };
}

/**
 * A newcomer signed in as "tok-1" on the built app, in a browser context of its own, past the risk
 * notice and the tutorial, with the composer on screen. `storage`: more browser-storage entries.
 */
export async function openNewcomer(served, apiUrl, hostsUrl, storage = {}) {
  const page = await (await served.ownContext()).newPage();
  await page.addInitScript(([api, hosts, more]) => {
    window.__ORBELINE_CONFIG__ = { apiBase: api, siteBase: api, hosts: { dohResolver: `${hosts}/doh` } };
    localStorage.setItem('orbeline.auth-token', 'tok-1');
    localStorage.setItem('orbeline.theme', 'dark');
    localStorage.setItem('vorn_app_language', 'en');
    for (const [key, value] of Object.entries(more)) localStorage.setItem(key, value);
  }, [apiUrl, hostsUrl, storage]);
  await gotoSignedIn(page, served.url, page.getByRole('button', { name: 'Got it, continue' }), new URL(apiUrl).origin);
  await page.getByRole('button', { name: 'Got it, continue' }).click();
  await page.getByRole('button', { name: 'Skip tutorial' }).click();
  await page.locator('textarea[data-composer]').waitFor();
  return page;
}

/**
 * Clicks what `locator` finds. When a dialog lies over it until the click gives up, the error names
 * the open dialogs, which Playwright's own message leaves out (it shows only their overlay).
 */
export async function clickUncovered(locator, options) {
  try {
    await locator.click(options);
  } catch (err) {
    if (!/intercepts pointer events/.test(String(err?.message))) throw err;
    const dialogs = await locator.page().evaluate(() =>
      [...document.querySelectorAll('[role=dialog], [role=alertdialog]')].map((d) => {
        const title = d.getAttribute('aria-labelledby');
        return (title && document.getElementById(title)?.textContent) || d.getAttribute('aria-label') || d.textContent.slice(0, 80);
      })).catch(() => []);
    err.message = `${err.message}\nopen dialogs: ${dialogs.map((name) => `"${name}"`).join(', ') || 'none'}`;
    throw err;
  }
}
