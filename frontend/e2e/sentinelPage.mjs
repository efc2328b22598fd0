// Shared pieces of the Sentinel's browser tests: the demo scenario with a Sentinel, the fake's
// control paths, and a signed-in page of the product on the fakes.
import { demoBackendScenario } from '../../tests/fakes/demoScenario.mjs';
import { gotoSignedIn } from './support.mjs';

export function scenarioWith(sentinel = {}) {
  const demo = demoBackendScenario();
  return { ...demo, account: { ...demo.account, user: { ...demo.account.user, language_set: true, language: 'en' } }, sentinel };
}

/** Helpers bound to one fake backend; `markets()` gives the venue fake of the moment. */
export function sentinelPage(served, backend, markets, viewport = { width: 1400, height: 900 }) {
  const control = (path, body) =>
    fetch(`${backend().url}${path}`, { method: body === undefined ? 'GET' : 'POST', body: body === undefined ? undefined : JSON.stringify(body) }).then((r) => r.json());
  const posts = (path) => backend().requests().filter((r) => r.method === 'POST' && r.path === path).map((r) => r.body);

  async function open() {
    const page = await served.newPage();
    await page.setViewportSize(viewport);
    await page.addInitScript(([api, hosts]) => {
      const ws = hosts.replace('http', 'ws');
      window.__ORBELINE_CONFIG__ = {
        apiBase: api, siteBase: api,
        hosts: { dohResolver: `${hosts}/doh`, binanceRest: `${hosts}/binance`, binanceStream: `${ws}/binance` },
      };
      localStorage.setItem('orbeline.auth-token', 'tok-1');
      localStorage.setItem('vorn_app_language', 'en');
      localStorage.setItem('orbeline.theme', 'dark');
      localStorage.setItem('has_seen_risk_welcome', 'true');
      localStorage.setItem('has_completed_onboarding_tour', 'true');
      // As one who has sent feedback: for others the form opens by itself after a third turn.
      localStorage.setItem('orbeline:feedback-prompt', JSON.stringify({ completedTurns: 0, lastPromptedAt: null, lastSubmittedAt: 1 }));
    }, [backend().url, markets().url]);
    await gotoSignedIn(page, served.url, page.getByTestId('sentinel-header-button'), new URL(backend().url).origin);
    return page;
  }

  /**
   * Notes from now on whether the page shows `text` (in a node added to it), and returns the wait
   * for it. A toast closes by itself after 4 s, sooner than a busy machine may get to look for it
   * after its own act: the page itself notes it the moment it is drawn.
   */
  async function watchFor(page, text) {
    const id = await page.evaluate((wanted) => {
      const seen = (window.__seenTexts ??= []);
      const entry = { wanted, shown: false };
      seen.push(entry);
      const has = (node) => (node.textContent ?? '').includes(wanted);
      entry.shown = has(document.body);
      const observer = new MutationObserver((records) => {
        if (records.some((r) => [...r.addedNodes].some(has) || (r.type === 'characterData' && has(r.target)))) {
          entry.shown = true;
          observer.disconnect();
        }
      });
      if (!entry.shown) observer.observe(document.body, { childList: true, subtree: true, characterData: true });
      return seen.length - 1;
    }, text);
    return () => page.waitForFunction((i) => window.__seenTexts[i].shown, id, { timeout: 60_000 });
  }

  const stateIs = (page, state) => page.waitForFunction((s) => document.querySelector('[data-testid=sentinel-header-button]')?.getAttribute('data-state') === s, state, { timeout: 60_000 });

  return { control, posts, open, stateIs, watchFor };
}
