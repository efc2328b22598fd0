// The paper flag is the user's, the active venue and account this device's. In a plain browser the
// trading configuration lives in browser storage: a page loaded for B, or B signing in on A's page,
// must not trade live because A chose live. On the desktop config.toml is this device's (the agent
// server reads it): a change of user puts the flag back to paper there too.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeShell, type FakeShell } from './support/fakeShell';
import { WAIT } from './support/wait';

const A = 'a@orbeline.test';
const B = 'b@orbeline.test';
const SESSION_KEY = 'orbeline.session';

interface Page {
  auth: typeof import('../src/account/auth');
  trading: typeof import('../src/core/tradingState');
  account: typeof import('../src/core/bridge/account');
  stops: Array<() => void>;
  paper(): boolean;
}
const pages: Page[] = [];
let shell: FakeShell | null = null;

// The agent's first connection, warmed at start-up, finds no backend here.
beforeEach(() => void vi.spyOn(console, 'warn').mockImplementation(() => undefined));

afterEach(() => {
  vi.restoreAllMocks();
  for (const page of pages.splice(0)) for (const stop of page.stops) stop();
  shell?.uninstall();
  shell = null;
  localStorage.clear();
});

function keepSession(email: string | null): void {
  if (email === null) localStorage.removeItem(SESSION_KEY);
  else localStorage.setItem(SESSION_KEY, JSON.stringify({ user: { email } }));
}

/** A page load as the App root makes it: the configuration restored at mount, then sign-in bound. */
async function loadPage(email: string | null): Promise<Page> {
  vi.resetModules();
  keepSession(email);
  const auth = await import('../src/account/auth');
  const trading = await import('../src/core/tradingState');
  const account = await import('../src/core/bridge/account');
  const startup = await import('../src/shell/root/startup');
  await startup.restoreTradingConfig();
  const stops = await auth.bindAuth();
  await auth.firstSessionAnswer();
  trading.markUserScopeKnown();
  const page: Page = { auth, trading, account, stops, paper: () => trading.useTradingState.getState().paperMode };
  pages.push(page);
  return page;
}

/** Another page of this browser signs `email` in: this page follows. */
async function signInElsewhere(page: Page, email: string): Promise<void> {
  keepSession(email);
  await page.auth.useAuthStore.getState().refresh();
  await vi.waitFor(() => expect(page.auth.useAuthStore.getState().session?.email).toBe(email), WAIT);
}

describe('the paper flag in a plain browser', () => {
  it('is each user\'s own, whether B loads a page after A or signs in on A\'s page; the venue stays the device\'s', async () => {
    const a = await loadPage(A);
    expect(a.paper()).toBe(true);
    a.trading.useTradingState.getState().setActiveExchange('binance', 'acc-1', false);
    await vi.waitFor(async () => expect((await a.account.getTradingConfig()).paper_mode).toBe(false), WAIT);
    expect(a.paper()).toBe(false);

    // B's page, on the device A left.
    const b = await loadPage(B);
    expect(b.paper()).toBe(true);
    expect((await b.account.getTradingConfig()).paper_mode).toBe(true);
    expect(b.trading.useTradingState.getState().activeExchange).toBe('binance');
    expect((await b.account.getTradingConfig()).active_exchange).toBe('binance');

    // A signs in on B's page, and B again: each finds their own flag.
    await signInElsewhere(b, A);
    expect(b.paper()).toBe(false);
    await signInElsewhere(b, B);
    expect(b.paper()).toBe(true);
    expect((await b.account.getTradingConfig()).paper_mode).toBe(true);

    // A's next page load.
    const again = await loadPage(A);
    expect(again.paper()).toBe(false);
  });

  it('keeps nothing for a page nobody is signed in to', async () => {
    const a = await loadPage(A);
    a.trading.useTradingState.getState().setPaperMode(false);
    await vi.waitFor(async () => expect((await a.account.getTradingConfig()).paper_mode).toBe(false), WAIT);
    const nobody = await loadPage(null);
    expect(nobody.paper()).toBe(true);
    expect((await nobody.account.getTradingConfig()).paper_mode).toBe(true);
  });
});

describe('the paper flag on the desktop', () => {
  it("puts config.toml back to paper at a change of user, so neither B's screen nor B's agent server takes A's live", async () => {
    const toml = { paper_mode: true, active_exchange: 'binance', leverage_cap: 1, allow_short: false, model: 'm' };
    const summary = (email: string) => ({ email, name: null, picture: null, expires_at_unix: 4_000_000_000, expires_in_seconds: 86_400 });
    let session: ReturnType<typeof summary> | null = summary(A);
    shell = installFakeShell({
      trading_config: () => ({ ...toml }),
      set_paper_mode: (args) => (toml.paper_mode = (args as { paperMode: boolean }).paperMode),
      set_active_exchange: (args) => (toml.active_exchange = (args as { exchange: string }).exchange),
      auth_session: () => session,
      activate_user_profile: () => null,
      deactivate_user_profile: () => null,
      stop_app_server: () => null,
      start_app_server: () => null,
    });
    const page = await loadPage(null);
    page.trading.useTradingState.getState().setPaperMode(false);
    await vi.waitFor(() => expect(toml.paper_mode).toBe(false), WAIT);

    session = summary(B);
    shell.emit('auth-changed', session);
    expect(page.paper()).toBe(true);
    await vi.waitFor(() => expect(toml.paper_mode).toBe(true), WAIT);
    expect(toml.active_exchange).toBe('binance');

    // B's next start reads config.toml: paper.
    const next = await loadPage(null);
    expect(next.paper()).toBe(true);
  });
});
