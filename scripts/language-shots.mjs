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
//   kill-switch      the kill switch panel, checked as the screens below are
//   chat             the chat with an agent reply and an approval card
//   chart            the market stage's chart with its toolbar, checked: its pane header keeps one line
// and, each checked for the faults a person sees (layoutFaults: text cut, text over text, a label
// or heading broken onto two lines, text past the window's edge):
//   position, position-close           a position's dialog and its confirm-close step
//   fill-detail, journal, journal-day  a fill's detail; the weekly journal, then one day of it
//   toast-halted, confirm-resume, toast-resumed   Ctrl+Shift+K's toast, its question, the next toast
//   menu-language, menu-account, menu-sentinel, menu-model   the status bar's and header's menus
//   sentinel-arm     the Sentinel's arm dialog
//   palette, context-menu              the command palette; the right-click menu of the composer
//   share, share-picture               a closed trade's share card in the chat, and its picture
//   auto-proposal    Auto Mode's proposal in the chat, as the demo agent writes it
//   feedback         the feedback question the third answer brings
//   menu-timeframe, menu-chart-type, menu-indicators, menu-compare   the chart's menus
//   replay-picker, replay              the replay's date picker, then a replay with a practice trade
//   auto-run         Auto Mode's checks and a halted run's summary (the browser tests' harness draws
//                    them, in the agent panel's width: a browser build runs no Auto Mode)
// Every language at both desktop sizes, three at a time:
//   for s in "1100 700" "1600 1000"; do for c in $(ls frontend/src/core/i18n | sed -n 's/^\([a-z][a-z]\)\.json$/\1/p'); do
//     echo "$c --width ${s% *} --height ${s#* }"; done; done | xargs -P3 -L1 node scripts/language-shots.mjs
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

// A position bought and sold by the agent: the chat shows the closed trade's share picture.
const SHARE = [
  { tool: 'place_order', arguments: { exchange: 'binance', symbol: 'ETH/USDT', side: 'buy', qty: 0.5, type: 'market' }, result: { filled: true, exchange: 'binance', symbol: 'ETH/USDT', side: 'buy', qty: 0.5, price: 3020.15, paper: true } },
  { tool: 'place_order', arguments: { exchange: 'binance', symbol: 'ETH/USDT', side: 'sell', qty: 0.5, type: 'market' }, result: { filled: true, exchange: 'binance', symbol: 'ETH/USDT', side: 'sell', qty: 0.5, price: 3105.4, paper: true } },
  { say: 'Closed.' },
];
// The demo agent answers the rest (an Auto Mode proposal in the interface language).
const AGENT_SCENARIO = { demo: true, replies: [{ match: '^Buy a little BTC', steps: AGENT.turns[0] }, { match: '^Share', steps: SHARE }] };

const failures = [];
const taken = [];

/**
 * What a person would call broken on the screen part `selector` names (the last match): text cut by
 * a box that hides its overflow (unless the box carries the whole text as its title), text drawn over
 * other text, a label of a control, tab, menu entry, heading or table head broken onto two lines,
 * text past the window's edge. Runs in the page.
 */
function layoutFaults(selector) {
  const root = [...document.querySelectorAll(selector)].pop();
  if (!root) return [`nothing shown for ${selector}`];
  const out = [];
  const short = (text) => text.trim().replace(/\s+/g, ' ').slice(0, 50);
  const clips = (el) => {
    const s = getComputedStyle(el);
    return s.overflowX !== 'visible' || s.overflowY !== 'visible';
  };
  // The part of a box that is not hidden by a clipping ancestor (or the window).
  const shownPart = (rect, el) => {
    let { left, top, right, bottom } = rect;
    for (let a = el.parentElement; a; a = a.parentElement) {
      if (!clips(a)) continue;
      const r = a.getBoundingClientRect();
      left = Math.max(left, r.left); top = Math.max(top, r.top); right = Math.min(right, r.right); bottom = Math.min(bottom, r.bottom);
    }
    return right - left > 1 && bottom - top > 1 ? { left, top, right, bottom } : null;
  };
  for (const el of [root, ...root.querySelectorAll('*')]) {
    if (!(el instanceof HTMLElement) || el.getClientRects().length === 0) continue;
    const s = getComputedStyle(el);
    if (s.visibility === 'hidden' || !el.textContent.trim()) continue;
    const hides = (v) => v === 'hidden' || v === 'clip';
    const cut = (hides(s.overflowX) && el.scrollWidth > el.clientWidth + 1) || (hides(s.overflowY) && el.scrollHeight > el.clientHeight + 1);
    const titled = (el.closest('[title]')?.getAttribute('title') ?? '').includes(el.textContent.trim());
    if (cut && !titled) out.push(`cut: "${short(el.textContent)}"`);
  }
  // A label's length as it looks: a wide (CJK) character takes two places. Longer texts (a menu
  // entry's description) may wrap.
  const visualLength = (text) => text.length + (text.match(/[\u1100-\u115f\u2e80-\ua4cf\uac00-\ud7a3\uf900-\ufaff\uff00-\uff60]/g)?.length ?? 0);
  const texts = [];
  const walker = document.createTreeWalker(root, NodeFilter.SHOW_TEXT);
  for (let node = walker.nextNode(); node; node = walker.nextNode()) {
    const el = node.parentElement;
    if (!node.textContent.trim() || !el || el.closest('svg, canvas, [aria-hidden=true]') || getComputedStyle(el).visibility === 'hidden') continue;
    const range = document.createRange();
    range.selectNodeContents(node);
    const rects = [...range.getClientRects()].filter((r) => r.width > 1 && r.height > 1);
    if (rects.length === 0) continue;
    const lines = rects.map((r) => r.top).sort((a, b) => a - b).filter((top, i, all) => i === 0 || top - all[i - 1] > 4).length;
    const label = el.closest('button, [role=menuitem], [role=tab], [role=option], h1, h2, h3, h4, th, [data-figure]');
    if (lines > 1 && label && visualLength(node.textContent.trim()) <= 40) out.push(`on ${lines} lines: "${short(node.textContent)}"`);
    const shown = rects.map((r) => shownPart(r, el)).filter(Boolean);
    for (const r of shown) {
      if (r.right > innerWidth + 1 || r.bottom > innerHeight + 1 || r.left < -1 || r.top < -1) out.push(`past the window's edge: "${short(node.textContent)}"`);
    }
    texts.push({ node, el, shown });
  }
  const over = (a, b) => Math.min(a.right, b.right) - Math.max(a.left, b.left) > 2 && Math.min(a.bottom, b.bottom) - Math.max(a.top, b.top) > 2;
  for (let i = 0; i < texts.length; i += 1) {
    for (let j = i + 1; j < texts.length; j += 1) {
      if (texts[i].shown.some((a) => texts[j].shown.some((b) => over(a, b)))) {
        out.push(`over each other: "${short(texts[i].node.textContent)}" and "${short(texts[j].node.textContent)}"`);
      }
    }
  }
  return [...new Set(out)];
}

/** Takes the screen and reports each layout fault of `selector`'s part of it; the run goes on. */
async function takeChecked(page, name, selector) {
  await take(page, name);
  for (const fault of await page.evaluate(layoutFaults, selector)) failures.push(`${name}: ${fault}`);
}

/** Opens a menu with `open`, takes it checked, and closes it again with Escape. */
async function menuScreen(page, name, open) {
  await screen(page, name, async () => {
    await open();
    const menu = page.locator('[role=menu], [data-command-palette]').last();
    await menu.waitFor();
    try {
      await takeChecked(page, name, '[role=menu], [data-command-palette]');
    } finally {
      await page.keyboard.press('Escape');
      await menu.waitFor({ state: 'detached' }).catch(() => undefined);
    }
  });
}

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

// The agent panel's width in the workstation: the chat's cards drawn on their own get the same.
let chatWidth = null;

// Auto Mode's checks and a halted run's summary, as the chat draws them, in the agent panel's width:
// a browser build cannot run Auto Mode, so they come from the browser tests' harness.
async function runCards(browser, harness) {
  const page = await newPage(browser);
  await page.emulateMedia({ colorScheme: 'dark', reducedMotion: 'reduce' });
  await page.addInitScript((lang) => {
    localStorage.setItem('orbeline.theme', 'dark');
    localStorage.setItem('vorn_app_language', lang);
  }, code);
  await page.goto(`${harness.url}/?fixture=chatCards&cards=run`);
  await screen(page, 'auto-run', async () => {
    await page.locator('[data-run-summary=halted]').first().waitFor();
    await page.locator('[data-system-row]').first().getByText(T('stream.check_n').replace('{n}', '1')).waitFor();
    if (chatWidth) await page.locator('[data-scroller] > div').evaluate((el, w) => { el.style.maxWidth = `${w}px`; }, chatWidth);
    await takeChecked(page, 'auto-run', '[data-scroller]');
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

  await screen(page, 'position', async () => {
    await page.locator('[data-testid=holding-row]').first().click();
    const dialog = page.getByTestId('position-dialog');
    await dialog.waitFor();
    await takeChecked(page, 'position', '[role=dialog]');
    await screen(page, 'position-close', async () => {
      await dialog.getByRole('button', { name: T('position.close_btn'), exact: true }).click();
      await page.getByTestId('close-body').waitFor();
      await takeChecked(page, 'position-close', '[role=dialog]');
      await page.keyboard.press('Escape');
      await page.getByTestId('close-body').waitFor({ state: 'detached' });
    });
    await page.keyboard.press('Escape');
    await dialog.waitFor({ state: 'detached' });
  });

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

  await screen(page, 'fill-detail', async () => {
    await page.getByTestId('market-panel').getByTestId('fill-row').first().click();
    const detail = page.getByTestId('fill-detail');
    await detail.waitFor();
    await takeChecked(page, 'fill-detail', '[role=dialog]');
    await page.keyboard.press('Escape');
    await detail.waitFor({ state: 'detached' });
  });

  await screen(page, 'journal', async () => {
    await page.getByTestId('open-journal').click();
    await page.getByTestId('journal-report').waitFor();
    await page.getByTestId('journal-trades').locator('*').first().waitFor();
    await takeChecked(page, 'journal', '[role=dialog]');
    await screen(page, 'journal-day', async () => {
      await page.locator('[data-testid=journal-days] [data-day]:not([disabled])').last().click();
      await settle(page);
      await takeChecked(page, 'journal-day', '[role=dialog]');
    });
    await page.keyboard.press('Escape');
    await page.getByTestId('journal-report').waitFor({ state: 'detached' });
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
    await takeChecked(page, 'kill-switch', '[role=dialog]');
    await closeDialog(page, panel);
  });

  // Ctrl+Shift+K halts trading and says so; pressed again it asks before trading resumes.
  await screen(page, 'toast-halted', async () => {
    await page.keyboard.press('Control+Shift+K');
    await page.locator('[data-tone=warn]').waitFor();
    await takeChecked(page, 'toast-halted', '[data-tone=warn]');
  });
  await screen(page, 'confirm-resume', async () => {
    await page.keyboard.press('Control+Shift+K');
    const dialog = page.getByRole('dialog');
    await dialog.waitFor();
    await takeChecked(page, 'confirm-resume', '[role=dialog]');
    await dialog.getByRole('button', { name: T('killswitch.resume_all_trading'), exact: true }).click();
    await screen(page, 'toast-resumed', async () => {
      await page.locator('[data-tone=success]').waitFor();
      await takeChecked(page, 'toast-resumed', '[data-tone=success]');
    });
  });

  await menuScreen(page, 'menu-language', () => page.getByTestId('status-bar').locator('button[aria-haspopup=menu]').first().click());
  await menuScreen(page, 'menu-account', () => page.getByTestId('account-switcher').click());
  await menuScreen(page, 'menu-sentinel', () => page.getByTestId('sentinel-header-button').click());
  await screen(page, 'sentinel-arm', async () => {
    await page.getByTestId('sentinel-header-button').click();
    await page.getByTestId('sentinel-popover').getByRole('button').first().click();
    await page.getByTestId('sentinel-arm-dialog').waitFor();
    await takeChecked(page, 'sentinel-arm', '[role=dialog]');
    await page.keyboard.press('Escape');
    await page.getByTestId('sentinel-arm-dialog').waitFor({ state: 'detached' });
  });

  await screen(page, 'chat', async () => {
    await showMobileTab(page, T('cmd.panel_agent'));
    const box = page.locator('textarea[data-composer]');
    await box.fill('Buy a little BTC on paper');
    await box.press('Enter');
    await page.locator('[data-agent-row] table').waitFor();
    await page.locator('[data-approval-card]').waitFor();
    await take(page, 'chat');
    chatWidth = await page.locator('[data-panel=agent]').evaluate((el) => el.getBoundingClientRect().width);
    await page.locator('[data-approval-card]').getByRole('button', { name: T('approval.approve'), exact: true }).click();
    await page.locator('[data-approval-card]').waitFor({ state: 'detached' });
  });
  await menuScreen(page, 'menu-model', () => page.locator('[data-panel=agent] button[aria-haspopup=menu]').first().click());
  await menuScreen(page, 'palette', () => page.keyboard.press('Control+k'));
  await menuScreen(page, 'context-menu', () => page.locator('textarea[data-composer]').click({ button: 'right' }));
  await screen(page, 'share', async () => {
    const box = page.locator('textarea[data-composer]');
    await box.fill('Share the ETH trade');
    await box.press('Enter');
    const picture = page.getByTestId('share-picture').last();
    await picture.waitFor();
    await picture.scrollIntoViewIfNeeded();
    await page.waitForFunction(() => document.querySelector('[data-testid=share-picture]')?.width === 1200);
    await takeChecked(page, 'share', '[data-testid=share-card]');
    taken.push(await saveScreenshot(picture, `${prefix}-share-picture`));
  });
  await screen(page, 'auto-proposal', async () => {
    const box = page.locator('textarea[data-composer]');
    await box.fill(T('insomnia.auto_mode'));
    await box.press('Enter');
    const card = page.getByTestId('auto-proposal-card').last();
    await card.waitFor();
    await card.scrollIntoViewIfNeeded();
    await takeChecked(page, 'auto-proposal', '[data-testid=auto-proposal-card]');
  });
  // After its third answer the agent's window asks for feedback.
  await screen(page, 'feedback', async () => {
    const dialog = page.getByRole('dialog').filter({ has: page.getByTestId('feedback-stars') });
    await dialog.waitFor();
    await takeChecked(page, 'feedback', '[role=dialog]');
    await closeDialog(page, dialog);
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
  const stage = page.getByTestId('market-stage');
  for (const [name, id] of [['menu-timeframe', 'tf-more'], ['menu-chart-type', 'chart-type'], ['menu-indicators', 'indicator-menu'], ['menu-compare', 'compare-menu']]) {
    await menuScreen(page, name, () => stage.getByTestId(id).first().click());
  }
  await screen(page, 'replay', async () => {
    await stage.getByTestId('replay-button').first().click();
    await page.getByTestId('replay-picker').waitFor();
    await takeChecked(page, 'replay-picker', '[role=menu]');
    const day = new Date(Date.now() - 3 * 86_400_000).toISOString().slice(0, 10);
    await page.getByTestId('replay-date').fill(day);
    await page.getByTestId('replay-start').click();
    await page.getByTestId('replay-controls').waitFor();
    await page.getByTestId('replay-buy').click();
    for (let i = 0; i < 3; i += 1) await page.getByTestId('replay-step').click();
    await takeChecked(page, 'replay', '[data-testid=replay-controls]');
    await page.getByTestId('replay-exit').click();
    await page.getByTestId('replay-controls').waitFor({ state: 'detached' });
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

const backend = await startFakeBackend({ scenario: { ...demoBackendScenario(), agent: AGENT_SCENARIO } });
const markets = await startFakeMarkets({ scenario: demoMarketsScenario() });
const served = await serveDir(PRODUCT_DIR);
const harness = await serveDir(HARNESS_DIR);
const browser = await launchBrowser({ viewport, locale: 'en-US' });
try {
  await signInScreen(browser, harness, backend.url);
  if (!(await product(browser, served, backend, markets)) && !(await product(browser, served, backend, markets))) {
    failures.push('workstation screens: the page was sent to the sign-in page twice');
  }
  if (!figures) await runCards(browser, harness);
} catch (err) {
  failures.push(`stopped: ${err.message.split('\n')[0]}`);
} finally {
  await browser.close();
  await Promise.all([served.close(), harness.close(), backend.close(), markets.close()]);
}
for (const path of taken) process.stdout.write(`${path}\n`);
for (const failure of failures) process.stderr.write(`failed: ${failure}\n`);
process.exit(failures.length > 0 ? 1 : 0);
