#!/usr/bin/env node
// Screenshots of the screens every translation is checked on, in one language, for people to look
// at: headless Chromium against the local fakes (tests/fakes), as the browser tests run.
//
//   node scripts/language-shots.mjs <code> [--width <px>] [--height <px>] [--figures]
//
// Build first (again after every change to a dictionary; the tool refuses builds older than it):
//   npm --prefix frontend run build && npm --prefix frontend run build:e2e
//
// Writes build/screenshots/lang-<code>[-<width>]-<screen>.png in this worktree:
//   chooser          the language chooser with <code> selected (then chosen, as a user does)
//   signin           the sign-in screen (the desktop's; drawn from the browser tests' harness)
//   risk-welcome     the risk welcome over the workstation
//   workstation      the workstation with the dashboard (a narrow window: its Portfolio tab)
//   positions        the dashboard's positions table, checked: no figure in it takes more than one
//                    line (a money figure never breaks inside itself); a wrapped one fails the run
//   history          the trade history beside the chart, checked: no market's symbol in it is cut
//   settings-general, settings-risk   Settings on its General and Risk & Safety tabs
//   exchanges, exchanges-keys          the connect wizard: venue and environment, then the key form
//   kill-switch      the kill switch panel
//   chat             the chat with an agent reply and an approval card
//   chart            the market stage's chart with its toolbar, checked: its pane header keeps one line
// The default window is the browser tests' 1280x800; --width 600 checks a narrow window, and
// --width 1100 --height 700 the smallest desktop window. --figures stops after the positions. Servers
// listen on free loopback ports and the browser profile is a temporary folder, so several runs
// (in several worktrees) go side by side. A screen that cannot be reached is reported and the
// others are still taken; the exit status is then 1.
import { readFileSync, readdirSync, rmSync, statSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { HARNESS_DIR, PRODUCT_DIR, SCREENSHOT_DIR, launchBrowser, saveScreenshot, serveDir } from '../frontend/e2e/support.mjs';
import { startFakeBackend } from '../tests/fakes/backend.mjs';
import { demoBackendScenario, demoMarketsScenario } from '../tests/fakes/demoScenario.mjs';
import { startFakeMarkets } from '../tests/fakes/markets.mjs';

const ROOT = resolve(dirname(fileURLToPath(import.meta.url)), '..');
const I18N = join(ROOT, 'frontend', 'src', 'core', 'i18n');

function usage(problem) {
  process.stderr.write(`${problem}\nusage: node scripts/language-shots.mjs <code> [--width <px>] [--height <px>] [--figures]\n`);
  process.exit(2);
}

function readArgs(argv) {
  let code = null;
  let width = null;
  let height = null;
  let figures = false;
  for (let i = 0; i < argv.length; i += 1) {
    if (argv[i] === '--width') {
      width = Number(argv[i + 1]);
      i += 1;
      if (!Number.isInteger(width) || width < 320 || width > 3840) usage('--width takes a number of pixels between 320 and 3840');
    } else if (argv[i] === '--height') {
      height = Number(argv[i + 1]);
      i += 1;
      if (!Number.isInteger(height) || height < 320 || height > 2160) usage('--height takes a number of pixels between 320 and 2160');
    } else if (argv[i] === '--figures') {
      figures = true;
    } else if (code === null && /^[a-z]{2}$/.test(argv[i])) code = argv[i];
    else usage(`unknown argument: ${argv[i]}`);
  }
  if (code === null) usage('a language code is needed');
  return { code, width, height, figures };
}

function readJson(file) {
  return JSON.parse(readFileSync(file, 'utf8'));
}

// A build older than the dictionary would show yesterday's texts.
function checkBuilds(code) {
  const dictionary = statSync(join(I18N, `${code}.json`)).mtimeMs;
  for (const [dir, command] of [[PRODUCT_DIR, 'npm --prefix frontend run build'], [HARNESS_DIR, 'npm --prefix frontend run build:e2e']]) {
    let built = 0;
    try {
      built = statSync(join(dir, 'index.html')).mtimeMs;
    } catch {
      // not built at all
    }
    if (built < dictionary) {
      process.stderr.write(`${dir} is missing or older than ${code}.json: run \`${command}\` first.\n`);
      process.exit(2);
    }
  }
}

const { code, width, height, figures } = readArgs(process.argv.slice(2));
let dictionary;
try {
  dictionary = readJson(join(I18N, `${code}.json`));
} catch (err) {
  usage(`no dictionary for "${code}" (${err.message})`);
}
checkBuilds(code);
const english = readJson(join(I18N, 'en.json'));
/** The text the page shows for `key` in this language. */
const T = (key) => dictionary[key] ?? english[key];
const prefix = `lang-${code}${width ? `-${width}` : ''}${height ? `x${height}` : ''}`;
const viewport = { width: width ?? 1280, height: height ?? 800 };

// The agent's reply and the order it then asks to have approved.
const REPLY = [
  '## BTC/USDT', '',
  'BTC is holding above **89,500**. A small paper buy with a stop under the range:', '',
  '| Entry | Stop loss | Take profit |', '|---|---|---|', '| 90,000 | 89,100 | 91,800 |',
].join('\n');
const ORDER = { exchange: 'binance', symbol: 'BTC/USDT', side: 'buy', qty: 0.01, price: 90000, type: 'limit' };
const AGENT = {
  turns: [[
    { say: REPLY, chunks: 3 },
    {
      tool: 'place_order', arguments: ORDER, result: { ok: true },
      during: [{ request: 'mcpServer/elicitation/request', params: { message: 'Allow the agent to run tool "place_order"?' } }],
    },
    { say: 'Order placed.' },
  ]],
};

const failures = [];
const taken = [];

// A script error in the page is reported with the screens, not thrown.
async function newPage(browser) {
  const page = await browser.context.newPage();
  page.on('pageerror', (err) => failures.push(`page error: ${err.message}`));
  return page;
}

// One screen: a failure is reported with a picture of what was on screen, and the run goes on.
async function screen(page, name, steps) {
  try {
    await steps();
  } catch (err) {
    failures.push(`${name}: ${err.message.split('\n')[0]}`);
    await saveScreenshot(page, `${prefix}-${name}-FAILED`).catch(() => undefined);
  }
}

async function settle(page) {
  await page.evaluate(() => document.fonts.ready);
  // Two frames: what the last state change drew is on screen.
  await page.evaluate(() => new Promise((ok) => requestAnimationFrame(() => requestAnimationFrame(ok))));
}

async function take(page, name) {
  // The pointer rests off the last button, so no hover tip covers the screen.
  await page.mouse.move(viewport.width - 1, viewport.height / 2);
  await settle(page);
  taken.push(await saveScreenshot(page, `${prefix}-${name}`));
}

async function closeDialog(page, dialog) {
  await page.keyboard.press('Escape');
  await dialog.waitFor({ state: 'detached' });
}

// On a narrow window the panels are tabs; `label` names the tab to show first.
async function showMobileTab(page, label) {
  const tab = page.getByRole('button', { name: label, exact: true }).last();
  if ((await page.locator('[data-mobile-tab]').count()) > 0) await tab.click();
}

async function signInScreen(browser, harness, backendUrl) {
  const page = await newPage(browser);
  await page.emulateMedia({ colorScheme: 'dark', reducedMotion: 'reduce' });
  await page.addInitScript(([apiBase, lang]) => {
    window.__ORBELINE_CONFIG__ = { apiBase };
    localStorage.setItem('orbeline.theme', 'dark');
    localStorage.setItem('vorn_app_language', lang);
  }, [backendUrl, code]);
  await page.goto(`${harness.url}/?fixture=signin`);
  await screen(page, 'signin', async () => {
    await page.getByTestId('sign-in-screen').getByRole('heading', { name: T('gate.welcome'), exact: true }).waitFor();
    await take(page, 'signin');
  });
  await page.close();
}

async function product(browser, served, backend, markets) {
  const page = await newPage(browser);
  await page.emulateMedia({ colorScheme: 'dark', reducedMotion: 'reduce' });
  // Signed in, no language chosen yet: the chooser comes first, as on a first start.
  await page.addInitScript(([api, hosts]) => {
    window.__ORBELINE_CONFIG__ = { apiBase: api, siteBase: api, hosts: { dohResolver: `${hosts}/doh` } };
    if (sessionStorage.getItem('language-shots') === null) {
      sessionStorage.setItem('language-shots', 'started');
      localStorage.clear();
      localStorage.setItem('orbeline.auth-token', 'tok-1');
      localStorage.setItem('orbeline.theme', 'dark');
    }
  }, [backend.url, markets.url]);
  await page.goto(served.url);

  // On a busy machine the page has now and then been sent to the sign-in page before the chooser
  // showed; the caller starts again with a fresh page then.
  const chooser = page.getByTestId('language-chooser');
  await Promise.race([chooser.waitFor(), page.waitForURL((url) => !url.href.startsWith(served.url))]);
  if (!page.url().startsWith(served.url)) {
    await page.close();
    return false;
  }
  await screen(page, 'chooser', async () => {
    await chooser.locator(`[data-language=${code}]`).click();
    await chooser.locator(`div[lang^="${code}"] > h1`).waitFor();
    await take(page, 'chooser');
  });
  await chooser.locator('button[lang]').click();
  await chooser.waitFor({ state: 'detached' });

  await screen(page, 'risk-welcome', async () => {
    const button = page.getByRole('button', { name: T('risk.got_it_continue'), exact: true });
    await button.waitFor();
    await take(page, 'risk-welcome');
    await button.click();
  });
  await screen(page, 'workstation', async () => {
    await page.getByRole('button', { name: T('tour.skip_tutorial'), exact: true }).click();
    await page.locator('[data-testid=tour]').waitFor({ state: 'detached' });
    await page.locator('#vorn-splash').waitFor({ state: 'detached' });
    if (await page.locator('[data-mobile-tab]').count() > 0) {
      // A narrow window has no status bar; its Portfolio tab is the dashboard.
      await showMobileTab(page, T('app.portfolio_tab'));
      await page.locator('[data-mobile-tab=account]').waitFor();
    } else {
      await page.getByTestId('status-bar').waitFor();
      await page.locator('[data-testid=dashboard-pane] canvas').first().waitFor();
    }
    await take(page, 'workstation');
  });

  await screen(page, 'positions', async () => {
    const table = page.locator('[data-testid=holding-row]').first();
    await table.waitFor();
    await table.scrollIntoViewIfNeeded();
    await take(page, 'positions');
    // Lines a figure takes: the distinct tops of its text's boxes.
    const wrapped = await page.evaluate(() => [...document.querySelectorAll('[data-testid=holding-row] [data-figure]')]
      .filter((el) => el.getClientRects().length > 0)
      .map((el) => {
        const range = document.createRange();
        range.selectNodeContents(el);
        const tops = [...range.getClientRects()].filter((r) => r.width > 0).map((r) => r.top).sort((a, b) => a - b);
        const lines = tops.filter((top, i) => i === 0 || top - tops[i - 1] > 4).length;
        return { text: el.textContent, lines };
      })
      .filter((f) => f.lines > 1));
    if (wrapped.length > 0) throw new Error(`figures wrapped: ${wrapped.map((f) => `"${f.text}" on ${f.lines} lines`).join(', ')}`);
  });
  if (figures) {
    await page.close();
    return true;
  }

  await screen(page, 'history', async () => {
    await showMobileTab(page, T('app.market_tab'));
    const panel = page.getByTestId('market-panel');
    await panel.getByTestId('fill-row').first().waitFor();
    await panel.scrollIntoViewIfNeeded();
    await take(page, 'history');
    // A symbol cut to "BTC/US…" names no market.
    const cut = await panel.evaluate((el) => [...el.querySelectorAll('[data-testid=fill-row] [data-symbol]')]
      .filter((s) => s.scrollWidth > s.clientWidth + 1).map((s) => s.textContent));
    if (cut.length > 0) throw new Error(`symbols cut: ${cut.join(', ')}`);
  });

  // The tabs are chosen as other screens choose them, so a narrow window's tab list needs no clicks.
  const settingsTab = (tab) => page.evaluate((detail) => window.dispatchEvent(new CustomEvent('vorn:switch-settings-tab', { detail })), tab);
  await screen(page, 'settings-general', async () => {
    await page.evaluate(() => document.dispatchEvent(new Event('vorn:open-settings')));
    const dialog = page.getByRole('dialog');
    await dialog.waitFor();
    await settingsTab('general');
    await dialog.locator('[data-tab-content=general]').waitFor();
    await take(page, 'settings-general');
    await screen(page, 'settings-risk', async () => {
      await settingsTab('risk');
      await dialog.locator('[data-tab-content=risk] [data-field]').first().waitFor();
      await take(page, 'settings-risk');
    });
    await closeDialog(page, dialog);
  });

  await screen(page, 'exchanges', async () => {
    await page.evaluate(() => document.dispatchEvent(new Event('vorn:open-exchanges')));
    const dialog = page.getByRole('dialog');
    await dialog.getByRole('button', { name: T('exchange.connect_another') }).click();
    await dialog.locator('[data-venue=binance]').click();
    await take(page, 'exchanges');
    await screen(page, 'exchanges-keys', async () => {
      await dialog.getByRole('button', { name: T('exchange.continue_with').replace('{exchange}', 'Binance') }).click();
      await dialog.getByRole('button', { name: T('exchange.back_to_selection') }).waitFor();
      await take(page, 'exchanges-keys');
    });
    await closeDialog(page, dialog);
  });

  await screen(page, 'kill-switch', async () => {
    await page.locator('[data-tour=kill-switch] button').first().click();
    const panel = page.getByRole('dialog');
    await panel.locator('[data-kill-target]').waitFor();
    await take(page, 'kill-switch');
    await closeDialog(page, panel);
  });

  await screen(page, 'chat', async () => {
    await showMobileTab(page, T('cmd.panel_agent'));
    const box = page.locator('textarea[data-composer]');
    await box.fill('Buy a little BTC on paper');
    await box.press('Enter');
    await page.locator('[data-agent-row] table').waitFor();
    await page.locator('[data-approval-card]').waitFor();
    await take(page, 'chat');
  });

  await screen(page, 'chart', async () => {
    await showMobileTab(page, T('app.market_tab'));
    await page.getByTestId('expand-chart').click();
    const stage = page.getByTestId('market-stage');
    await stage.getByTestId('pane-header').first().waitFor();
    await stage.locator('[data-testid=pane-chart] canvas').first().waitFor();
    await stage.getByTestId('pane-loading').waitFor({ state: 'detached' });
    await take(page, 'chart');
    // The pane header gives way (fewer timeframes) before a control of it drops to a second line.
    const below = await stage.getByTestId('pane-header').first().evaluate((header) => {
      const shown = [...header.children].filter((c) => c.getBoundingClientRect().width > 0 && c.getBoundingClientRect().height > 0);
      const first = Math.min(...shown.map((c) => c.getBoundingClientRect().bottom));
      return shown.filter((c) => c.getBoundingClientRect().top >= first).map((c) => c.getAttribute('data-testid') ?? c.textContent);
    });
    if (below.length > 0) throw new Error(`pane header on two lines: ${below.join(', ')} below the first`);
  });
  await page.close();
  return true;
}

// Pictures of screens an earlier run could not reach would mislead.
let earlier = [];
try {
  earlier = readdirSync(SCREENSHOT_DIR).filter((name) => new RegExp(`^${prefix}-[a-z-]+-FAILED\\.png$`).test(name));
} catch {
  // no pictures yet
}
for (const name of earlier) rmSync(join(SCREENSHOT_DIR, name));

const backend = await startFakeBackend({ scenario: { ...demoBackendScenario(), agent: AGENT } });
const markets = await startFakeMarkets({ scenario: demoMarketsScenario() });
const served = await serveDir(PRODUCT_DIR);
const harness = await serveDir(HARNESS_DIR);
const browser = await launchBrowser({ viewport, locale: 'en-US' });
try {
  await signInScreen(browser, harness, backend.url);
  if (!(await product(browser, served, backend, markets)) && !(await product(browser, served, backend, markets))) {
    failures.push('workstation screens: the page was sent to the sign-in page twice');
  }
} catch (err) {
  failures.push(`stopped: ${err.message.split('\n')[0]}`);
} finally {
  await browser.close();
  await Promise.all([served.close(), harness.close(), backend.close(), markets.close()]);
}
for (const path of taken) process.stdout.write(`${path}\n`);
for (const failure of failures) process.stderr.write(`not taken: ${failure}\n`);
process.exit(failures.length > 0 ? 1 : 0);
