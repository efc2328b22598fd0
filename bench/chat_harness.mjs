// The chat fixture of the browser harness, opened for a benchmark in each harness build named on
// the command line (label=harness-dir ...; without any, the current harness build alone).
import { HARNESS_DIR, launchBrowser, serveDir } from '../frontend/e2e/support.mjs';

function buildsFromArgs(args) {
  const builds = args.map((arg) => {
    const at = arg.indexOf('=');
    return at < 0 ? { label: arg, dir: arg } : { label: arg.slice(0, at), dir: arg.slice(at + 1) };
  });
  return builds.length > 0 ? builds : [{ label: 'current', dir: HARNESS_DIR }];
}

// Runs `measure({ label, page, cdp })` on the ready chat fixture of each build in turn, in one run.
export async function inEachChatHarness(measure, args = process.argv.slice(2)) {
  for (const { label, dir } of buildsFromArgs(args)) {
    const server = await serveDir(dir);
    const browser = await launchBrowser();
    try {
      const page = await browser.newPage();
      await page.addInitScript(() => {
        window.__ORBELINE_CONFIG__ = { apiBase: 'http://127.0.0.1:9' };
      });
      await page.goto(`${server.url}/?fixture=chat`);
      await page.waitForFunction(() => window.harnessChat !== undefined);
      await page.evaluate(() => window.harnessChat.ready());
      const cdp = await page.context().newCDPSession(page);
      await cdp.send('Performance.enable');
      await measure({ label, page, cdp });
    } finally {
      await browser.close();
      await server.close();
    }
  }
}
