// Client activity (the shell's flag and the request header) and the attention areas.
import { afterAll, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { startFakeBackend, type FakeBackend } from './support/fakeBackend';
import { installFakeShell, type FakeShell } from './support/fakeShell';

type Activity = typeof import('../src/core/activity');
let activity: Activity;
let backend: FakeBackend;
let shell: FakeShell;
let visibility: DocumentVisibilityState = 'visible';

function setVisibility(state: DocumentVisibilityState): void {
  visibility = state;
  document.dispatchEvent(new Event('visibilitychange'));
}

function shellFlags(): unknown[] {
  return shell.calls.filter((c) => c.command === 'set_client_active').map((c) => c.args?.active);
}

beforeAll(async () => {
  backend = await startFakeBackend();
  Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => visibility });
  vi.useFakeTimers({ toFake: ['setTimeout', 'setInterval', 'clearInterval', 'clearTimeout', 'Date'] });
  vi.resetModules();
  activity = await import('../src/core/activity');
  shell = installFakeShell({ set_client_active: () => null, api_post: () => ({ ok: true }) });
  activity.installClientActivity([backend.url]);
  activity.installAttentionTracking(() => signedIn);
});

let signedIn = true;

afterAll(async () => {
  vi.useRealTimers();
  await backend.close();
});

beforeEach(() => {
  // the shared setup removes the bridge after every test
  if (!window.__ORBELINE_BRIDGE__) shell = installFakeShell({ set_client_active: () => null, api_post: () => ({ ok: true }) });
});

describe('client activity', () => {
  it('reports the changes to the shell: idle after 5 minutes, hidden at once, back on input', async () => {
    // installed above: reported once at once
    expect(shellFlags()).toEqual([true]);
    window.dispatchEvent(new Event('keydown'));
    expect(shellFlags()).toEqual([true]);
    await vi.advanceTimersByTimeAsync(300_000 + 30_000);
    expect(shellFlags()).toEqual([true, false]);
    window.dispatchEvent(new Event('keydown'));
    expect(shellFlags()).toEqual([true, false, true]);
    setVisibility('hidden');
    expect(shellFlags()).toEqual([true, false, true, false]);
    setVisibility('visible');
    expect(shellFlags()).toEqual([true, false, true, false, true]);
    expect(activity.isClientActive(Date.now() + 300_000)).toBe(false);
  });

  it('marks only authorised requests to the backend with the header', async () => {
    window.dispatchEvent(new Event('pointerdown'));
    const other = await startFakeBackend();
    try {
      await fetch(`${backend.url}/a`, { headers: { Authorization: 'Bearer x' } });
      await fetch(`${backend.url}/b`);
      await fetch(new Request(`${backend.url}/c`, { headers: { authorization: 'Bearer y' } }));
      await fetch(`${other.url}/d`, { headers: { Authorization: 'Bearer x' } });
      setVisibility('hidden');
      await fetch(new URL(`${backend.url}/e`), { headers: { AUTHORIZATION: 'Bearer z' } });
      setVisibility('visible');
      const seen = [...backend.requests(), ...other.requests()]
        .filter((r) => r.kind === 'http')
        .map((r) => [r.path, r.headers?.['x-client-active'] ?? null]);
      expect(seen).toEqual([['/a', '1'], ['/b', null], ['/c', '1'], ['/e', '0'], ['/d', null]]);
    } finally {
      await other.close();
    }
  });
});

describe('attention areas', () => {
  function press(el: Element): void {
    el.dispatchEvent(new Event('pointerdown', { bubbles: true }));
  }

  function posted(): unknown[] {
    return shell.calls.filter((c) => c.command === 'api_post').map((c) => (c.args?.body as { areas: string[] }).areas);
  }

  it('sends the first six areas touched within the minute, then the one in front', async () => {
    shell.calls.length = 0;
    document.body.innerHTML = ['chat', 'trading', 'chart', 'sentinel', 'portfolio', 'journal', 'markets']
      .map((a) => `<div data-attention="${a}"><button id="${a}">x</button></div>`).join('') + '<div data-attention="nope"><i id="bad"></i></div>';
    for (const id of ['chat', 'trading', 'chat', 'chart', 'sentinel', 'portfolio', 'journal', 'markets']) press(document.getElementById(id)!);
    await vi.advanceTimersByTimeAsync(60_000);
    expect(posted()).toEqual([['chat', 'trading', 'chart', 'sentinel', 'portfolio', 'journal']]);

    const stop = activity.registerAttentionProvider(() => 'settings');
    const broken = activity.registerAttentionProvider(() => {
      throw new Error('x');
    });
    press(document.getElementById('bad')!); // not an area: the provider's
    press(document.getElementById('chat')!);
    await vi.advanceTimersByTimeAsync(60_000);
    expect(posted().at(-1)).toEqual(['settings', 'chat']);
    stop();
    stop();
    broken();
    press(document.getElementById('bad')!);
    await vi.advanceTimersByTimeAsync(60_000);
    expect(posted()).toHaveLength(2);
  });

  it('sends nothing while signed out or inactive, and drops what was touched', async () => {
    shell.calls.length = 0;
    document.body.innerHTML = '<div data-attention="chat"><b id="c"></b></div>';
    signedIn = false;
    press(document.getElementById('c')!);
    await vi.advanceTimersByTimeAsync(60_000);
    signedIn = true;
    await vi.advanceTimersByTimeAsync(60_000);
    // touched, then the page is hidden before the minute ends: the user is not active
    press(document.getElementById('c')!);
    setVisibility('hidden');
    await vi.advanceTimersByTimeAsync(60_000);
    setVisibility('visible');
    await vi.advanceTimersByTimeAsync(60_000);
    expect(posted()).toEqual([]);
  });

  it('counts a pointer move at most once per 5 s', async () => {
    shell.calls.length = 0;
    window.dispatchEvent(new Event('keydown')); // active again
    await vi.advanceTimersByTimeAsync(60_000);
    shell.calls.length = 0;
    document.body.innerHTML = '<div data-attention="chat"><b id="c"></b></div><div data-attention="chart"><b id="h"></b></div>';
    document.getElementById('c')!.dispatchEvent(new Event('pointermove', { bubbles: true }));
    document.getElementById('h')!.dispatchEvent(new Event('pointermove', { bubbles: true }));
    await vi.advanceTimersByTimeAsync(60_000);
    expect(posted()).toEqual([['chat']]);
  });
});
