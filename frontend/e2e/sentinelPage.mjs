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

  const stateIs = (page, state) => page.waitForFunction((s) => document.querySelector('[data-testid=sentinel-header-button]')?.getAttribute('data-state') === s, state, { timeout: 60_000 });

  return { control, posts, open, stateIs };
}
