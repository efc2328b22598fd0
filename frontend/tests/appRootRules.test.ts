// The App root's rules that need no window: keys, polls, panels, the active account, the agent's
// venue switch, approvals, the gate and the journal link.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { useUiIntents } from '../src/core/intents';
import { browserSignInUrl, gateScreen } from '../src/shell/gate/Gate';
import { loadPanels, PANELS_STORAGE_KEY, usePanels } from '../src/shell/layout/panels';
import { sentinelSizes, splitId } from '../src/shell/layout/PanelArea';
import { hatBox } from '../src/shell/layout/Logo';
import { accountBadge, reconcileActiveAccount, switchTarget, type Connection } from '../src/shell/root/accounts';
import { enqueueApproval, followApprovals, queuedApprovals, resetApprovals } from '../src/shell/root/approvals';
import { guardAction, matchShortcut, type KeyPress, type Shortcut } from '../src/shell/root/keys';
import { readJournalLink, withoutJournalLink } from '../src/shell/root/startup';
import { startSentinelTick, startStatusTick, statusTickWork } from '../src/shell/root/ticks';
import { takeSwitchRequest } from '../src/shell/root/SwitchCard';

const press = (key: string, mods: Partial<KeyPress> = {}): KeyPress => ({
  key, ctrlKey: false, metaKey: false, shiftKey: false, altKey: false, ...mods,
});

describe('key guard', () => {
  const input = document.createElement('input');
  const editable = document.createElement('div');
  editable.contentEditable = 'true';
  it.each([
    ['Ctrl+R reloads', press('r', { ctrlKey: true }), 'reload'],
    ['Cmd+R reloads', press('R', { metaKey: true }), 'reload'],
    ['F5 reloads', press('F5'), 'reload'],
    ['Ctrl+Shift+R is left to the page', press('r', { ctrlKey: true, shiftKey: true }), null],
    ['Ctrl+P is swallowed', press('p', { ctrlKey: true }), 'swallow'],
    ['Ctrl+Shift+P is swallowed too', press('P', { ctrlKey: true, shiftKey: true }), 'swallow'],
    ['Ctrl+U is swallowed', press('u', { ctrlKey: true }), 'swallow'],
    ['Ctrl+S outside fields is swallowed', press('s', { ctrlKey: true, target: document.body }), 'swallow'],
    ['Ctrl+S in an input is left alone', press('s', { ctrlKey: true, target: input }), null],
    ['Ctrl+S in an editable element is left alone', press('s', { ctrlKey: true, target: editable }), null],
    ['F12 is swallowed', press('F12'), 'swallow'],
    ['Ctrl+Shift+I is swallowed', press('I', { ctrlKey: true, shiftKey: true }), 'swallow'],
    ['a plain letter passes', press('r'), null],
  ])('%s', (_name, e, expected) => {
    expect(guardAction(e)).toBe(expected);
  });
});

describe('shortcut rules', () => {
  const hits: string[] = [];
  const table: Shortcut[] = [
    { key: 'k', ctrl: true, shift: true, inTextFields: true, run: () => hits.push('kill') },
    { key: '/', ctrl: true, inTextFields: false, run: () => hits.push('focus') },
  ];
  const textarea = document.createElement('textarea');
  it.each([
    ['exact modifiers match', press('K', { ctrlKey: true, shiftKey: true }), 'kill'],
    ['Cmd stands for Ctrl', press('k', { metaKey: true, shiftKey: true }), 'kill'],
    ['an extra Alt does not match', press('k', { ctrlKey: true, shiftKey: true, altKey: true }), null],
    ['a missing Shift does not match', press('k', { ctrlKey: true }), null],
    ['auto-repeat is ignored', press('k', { ctrlKey: true, shiftKey: true, repeat: true }), null],
    ['runs inside text fields when allowed', press('k', { ctrlKey: true, shiftKey: true, target: textarea }), 'kill'],
    ['stands aside in text fields otherwise', press('/', { ctrlKey: true, target: textarea }), null],
    ['outside text fields it runs', press('/', { ctrlKey: true, target: document.body }), 'focus'],
  ])('%s', (_name, e, expected) => {
    hits.length = 0;
    matchShortcut(table, e)?.run();
    expect(hits[0] ?? null).toBe(expected);
  });
});

describe('status tick', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it.each([
    ['healthy /live: the kill switch on ticks 8, 16, 24', () => true, [8, 16, 24]],
    ['unhealthy /live: on every tick', () => false, Array.from({ length: 24 }, (_, i) => i + 1)],
  ])('%s; God State every tick', (_name, healthy, killTicks) => {
    let tick = 0;
    const kill: number[] = [];
    let god = 0;
    const stop = startStatusTick({ refreshKillSwitch: () => kill.push(tick), refreshGodMode: () => (god += 1), liveHealthy: healthy });
    for (tick = 1; tick <= 24; tick += 1) vi.advanceTimersByTime(4_000);
    stop();
    expect(god).toBe(24);
    expect(kill).toEqual(killTicks);
    vi.advanceTimersByTime(40_000);
    expect(god).toBe(24);
  });

  it('the kill switch follows /live health from tick to tick', () => {
    expect([1, 7, 8, 9, 16].map((n) => statusTickWork(n, true).killSwitch)).toEqual([false, false, true, false, true]);
    expect(statusTickWork(3, false).killSwitch).toBe(true);
  });

  it('the Sentinel tick asks every 8 s while /live is down, else every 32 s', () => {
    let healthy = false;
    let fetches = 0;
    const stop = startSentinelTick(() => (fetches += 1), () => healthy);
    vi.advanceTimersByTime(16_000);
    expect(fetches).toBe(2);
    healthy = true;
    vi.advanceTimersByTime(16_000); // ticks 3 and 4: only the 4th asks
    expect(fetches).toBe(3);
    stop();
    vi.advanceTimersByTime(64_000);
    expect(fetches).toBe(3);
  });
});

describe('usePanels', () => {
  afterEach(() => localStorage.clear());
  it.each([
    ['nothing stored', null, { agent: true, account: true, market: true }],
    ['a stored record merges over the defaults', '{"market":false}', { agent: true, account: true, market: false }],
    ['all three hidden loads as all visible', '{"agent":false,"account":false,"market":false}', { agent: true, account: true, market: true }],
    ['unreadable text gives the defaults', '{oops', { agent: true, account: true, market: true }],
    ['wrong kinds are ignored', '{"agent":"no","account":false}', { agent: true, account: false, market: true }],
  ])('%s', (_name, stored, expected) => {
    if (stored !== null) localStorage.setItem(PANELS_STORAGE_KEY, stored);
    expect(loadPanels()).toEqual(expected);
  });

  it('never hides the last panel; show only turns a hidden panel on', () => {
    usePanels.setState({ visible: { agent: true, account: true, market: true } });
    const { toggle, show } = usePanels.getState();
    toggle('market');
    toggle('account');
    toggle('agent');
    expect(usePanels.getState().visible).toEqual({ agent: true, account: false, market: false });
    show('agent');
    expect(usePanels.getState().visible.agent).toBe(true);
    show('market');
    expect(usePanels.getState().visible).toEqual({ agent: true, account: false, market: true });
    expect(JSON.parse(localStorage.getItem(PANELS_STORAGE_KEY) ?? '{}')).toEqual({ agent: true, account: false, market: true });
  });

  it('each combination has its own split, and the Sentinel sizes favour a leading agent panel', () => {
    expect(splitId(['agent', 'account', 'market'])).toBe('main-agent-account-market');
    expect(splitId(['account'])).toBe('main-account');
    expect(sentinelSizes(['agent', 'account', 'market'])).toEqual([36, 32, 32]);
    expect(sentinelSizes(['agent'])).toBeNull();
    expect(sentinelSizes(['account', 'market'])).toBeNull();
  });
});

describe('active account reconciliation', () => {
  const list: Connection[] = [
    { exchange: 'Binance', testnet: true, accountId: 'p1' },
    { exchange: 'okx', testnet: false, exchangeKey: 'okx-k', accountName: 'Main' },
    { exchange: 'okx', testnet: true, accountId: 'o2' },
  ];
  it.each([
    ['the stored account is found and agrees', { activeExchange: 'binance', activeExchangeAccountId: 'p1', paperMode: true }, null],
    ['only the mode differs', { activeExchange: 'binance', activeExchangeAccountId: 'p1', paperMode: false }, { kind: 'setPaper', paper: true }],
    ['found by alias: its key becomes active', { activeExchange: 'okx', activeExchangeAccountId: 'Main', paperMode: false }, { kind: 'setActive', exchange: 'okx', accountId: 'okx-k', paper: false }],
    ['an unknown id takes the venue’s first', { activeExchange: 'OKX', activeExchangeAccountId: 'gone', paperMode: true }, { kind: 'setActive', exchange: 'okx', accountId: 'okx-k', paper: false }],
    ['a venue no longer connected: the first connection, with its own mode', { activeExchange: 'kraken', activeExchangeAccountId: '', paperMode: false }, { kind: 'setActive', exchange: 'Binance', accountId: 'p1', paper: true }],
    ['nothing active yet: the first connection', { activeExchange: '', activeExchangeAccountId: '', paperMode: false }, { kind: 'setActive', exchange: 'Binance', accountId: 'p1', paper: true }],
  ])('%s', (_name, scope, expected) => {
    expect(reconcileActiveAccount(list, scope)).toEqual(expected);
  });

  it('an empty list changes nothing', () => {
    expect(reconcileActiveAccount([], { activeExchange: 'okx', activeExchangeAccountId: '', paperMode: true })).toBeNull();
  });
});

describe('the agent’s venue switch', () => {
  const list: Connection[] = [
    { exchange: 'okx', testnet: false, accountId: 'live-1' },
    { exchange: 'okx', testnet: true, accountId: 'paper-1' },
    { exchange: 'kraken', testnet: false, accountId: 'k-live' },
  ];
  it.each([
    ['paper user: the venue’s paper account, no mode change', 'okx', true, { account: 'paper-1', paper: true, modeChanges: false }],
    ['live user: the venue’s live account', 'OKX', false, { account: 'live-1', paper: false, modeChanges: false }],
    ['paper user, venue with only a live account: named as live', 'kraken', true, { account: 'k-live', paper: false, modeChanges: true }],
    ['a venue without accounts keeps the current mode', 'bybit', true, { account: null, paper: true, modeChanges: false }],
  ])('%s', (_name, venue, paper, expected) => {
    const target = switchTarget(venue, list, paper);
    expect({ account: target.account?.accountId ?? null, paper: target.paper, modeChanges: target.modeChanges }).toEqual(expected);
  });

  it.each([
    ['names the active venue: no card', 'Binance', 'binance', null],
    ['names another venue: the card', 'okx', 'binance', 'okx'],
    ['nothing requested', null, 'binance', null],
  ])('%s', (_name, requested, active, expected) => {
    expect(takeSwitchRequest(requested, active)).toBe(expected);
  });
});

describe('approvals arriving while one is shown', () => {
  let stop: () => void;
  beforeEach(() => {
    resetApprovals();
    useUiIntents.setState({ pendingApproval: null });
    stop = followApprovals();
  });
  afterEach(() => stop());

  it('queues them in arrival order, once per id, and shows the next when one is answered', () => {
    enqueueApproval({ id: 1, action_type: 'place_order', payload: { a: 1 }, requires_approval: true });
    enqueueApproval({ id: 2, action_type: 'set_kill_switch', payload: { b: 2 } });
    enqueueApproval({ id: 2, action_type: 'set_kill_switch', payload: { b: 2 } });
    enqueueApproval({ id: 1, action_type: 'place_order', payload: { a: 1 } });
    enqueueApproval({ id: 3, action_type: 'switch_exchange', payload: null });
    expect(useUiIntents.getState().pendingApproval?.id).toBe('1');
    expect(queuedApprovals().map((a) => a.id)).toEqual(['2', '3']);

    useUiIntents.getState().setPendingApproval(null);
    expect(useUiIntents.getState().pendingApproval).toEqual({ id: '2', action_type: 'set_kill_switch', payload: { b: 2 } });
    useUiIntents.getState().setPendingApproval(null);
    expect(useUiIntents.getState().pendingApproval?.id).toBe('3');
    useUiIntents.getState().setPendingApproval(null);
    expect(useUiIntents.getState().pendingApproval).toBeNull();
  });

  it('ignores rows without an id', () => {
    enqueueApproval({ action_type: 'x' });
    enqueueApproval('nonsense');
    expect(useUiIntents.getState().pendingApproval).toBeNull();
  });
});

describe('the gate', () => {
  it.each([
    ['unknown sign-in state, even offline', { initialized: false, online: false, signedIn: false, desktop: true }, 'loading'],
    ['offline beats the sign-in screen', { initialized: true, online: false, signedIn: false, desktop: true }, 'offline'],
    ['offline while signed in covers the workstation', { initialized: true, online: false, signedIn: true, desktop: true }, 'offline'],
    ['signed in and online: nothing', { initialized: true, online: true, signedIn: true, desktop: true }, null],
    ['desktop, signed out: the sign-in screen', { initialized: true, online: true, signedIn: false, desktop: true }, 'signin'],
    ['browser, signed out: loading while it redirects', { initialized: true, online: true, signedIn: false, desktop: false }, 'loading'],
  ])('%s', (_name, input, expected) => {
    expect(gateScreen(input)).toBe(expected);
  });

  it('sends a signed-out browser to the site’s sign-in page without the query', () => {
    expect(browserSignInUrl('https://app.example/trade?x=1#top', 'https://site.example/')).toBe(
      `https://site.example/login?redirect=${encodeURIComponent('https://app.example/trade#top')}`,
    );
  });
});

describe('journal link', () => {
  const long = 'a'.repeat(201);
  it.each([
    ['a date opens its week', '?journal=2024-06-03&account=okx', { week: '2024-06-03', account: 'okx' }],
    ['a date the calendar lacks still matches', '?journal=2024-13-45', { week: '2024-13-45', account: null }],
    ['anything else opens the default week', '?journal=latest', { week: null, account: null }],
    ['an account of 201 characters is dropped', `?journal=latest&account=${long}`, { week: null, account: null }],
    ['no journal parameter: nothing', '?account=okx', null],
  ])('%s', (_name, query, expected) => {
    expect(readJournalLink(`https://app.example/${query}`)).toEqual(expected);
  });

  it('removes both parameters and keeps the rest', () => {
    expect(withoutJournalLink('https://app.example/p?journal=x&keep=1&account=y#h')).toBe('/p?keep=1#h');
  });
});

describe('status bar account label', () => {
  it.each([
    ['no active exchange', '', null, { label: '', icon: '' }],
    ['a catalogue venue', 'binance#testnet', null, { label: 'Binance', icon: 'binance' }],
    ['MetaTrader with neither server nor broker', 'mt5', { exchange: 'mt5' }, { label: 'Deriv', icon: 'deriv' }],
    ['MetaTrader with a broker', 'mt5_abc', { exchange: 'mt5_abc', broker: ' Exness ' }, { label: 'Exness', icon: 'exness' }],
    ['MetaTrader with an unknown broker', 'mt5', { exchange: 'mt5', broker: 'acme' }, { label: 'Acme', icon: 'acme' }],
    ['MetaTrader with a server', 'mt5', { exchange: 'mt5', server: 'Exness-MT5Real8' }, { label: 'Exness', icon: 'exness' }],
  ])('%s', (_name, id, account, expected) => {
    expect(accountBadge(id, account as Connection | null)).toEqual(expected);
  });
});

describe('the holiday hat on the logo', () => {
  it('sits on a 24-pixel logo as drawn', () => {
    const box = hatBox(24);
    expect(box.height).toBeCloseTo(19.68);
    expect(box.width).toBeCloseTo(26.24);
    expect(box.left).toBeCloseTo(24 * 0.48 - 13.12);
    expect(box.top).toBeCloseTo(24 * 0.32 - (45 / 48) * 19.68);
  });
});

describe('signed-in services', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it('sign-out stops the Sentinel tick and disconnects /live; a new sign-in starts one tick and warms the agent once', async () => {
    const { startSignedInServices } = await import('../src/shell/App');
    const calls = { health: 0, sentinel: 0, connects: 0, disconnects: 0, prewarms: 0, warms: 0, wired: 0 };
    const deps = {
      healthCheck: () => (calls.health += 1),
      fetchSentinel: () => (calls.sentinel += 1),
      connectLive: () => {
        calls.connects += 1;
        return () => (calls.disconnects += 1);
      },
      liveHealthy: () => false,
      prewarmAgent: () => (calls.prewarms += 1),
      warmConnection: () => (calls.warms += 1),
      wireCloudSync: () => (calls.wired += 1),
    };
    const stop = startSignedInServices(deps);
    vi.advanceTimersByTime(16_000);
    expect(calls).toEqual({ health: 1, sentinel: 3, connects: 1, disconnects: 0, prewarms: 1, warms: 1, wired: 1 });

    stop();
    expect(calls.disconnects).toBe(1);
    vi.advanceTimersByTime(80_000);
    expect(calls.sentinel).toBe(3);

    const again = startSignedInServices(deps);
    vi.advanceTimersByTime(8_000);
    // the start-up fetch and one tick: a second timer would have made it three
    expect(calls.sentinel).toBe(5);
    expect([calls.prewarms, calls.warms]).toEqual([2, 2]);
    again();
  });
});
