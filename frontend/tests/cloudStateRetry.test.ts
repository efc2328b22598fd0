// The backend copies' retries on the desktop: the shell sends each attempt with the token of the
// user signed in at that moment, so an attempt of the previous user's must never go out after a
// change of user.
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import * as cloud from '../src/agent/cloudState';
import { resetUserStores } from '../src/core/userChange';
import { installFakeShell, type FakeShell } from './support/fakeShell';

let shell: FakeShell | null = null;
const timing = { ...cloud.cloudStateTiming };

beforeEach(() => {
  cloud.cloudStateTiming.retryDelaysMs = [0, 0, 0];
  cloud.cloudStateTiming.jitterMs = 0;
});

afterEach(() => {
  shell?.uninstall();
  shell = null;
  Object.assign(cloud.cloudStateTiming, timing);
});

describe('a retried request of the backend copies', () => {
  const requests = [
    ['a stop', 'api_post', () => cloud.pushKillSwitchToCloud(true, 'A stops all', 'flatten')],
    ["an account's stop", 'api_post', () => cloud.pushKillSwitchToCloud(true, 'A stops one', 'flatten', 'binance#live#a-1')],
    ['God State', 'api_post', () => cloud.pushGodModeToCloud(true, 1, 'A')],
    ['a read', 'api_get', () => cloud.fetchKillSwitchFromCloud()],
  ] as const;

  it.each(requests)('%s is tried again for the same user', async (_name, command, send) => {
    let calls = 0;
    shell = installFakeShell({
      [command]: () => {
        calls += 1;
        if (calls === 1) throw 'HTTP 503';
        return { ok: true, kill_switch: { active: false } };
      },
    });
    expect(await send()).not.toBeNull();
    expect(calls).toBe(2);
  });

  it.each(requests)('%s is dropped once the user changed during a failed attempt', async (_name, command, send) => {
    shell = installFakeShell({
      [command]: () => {
        resetUserStores();
        throw 'HTTP 503';
      },
    });
    expect(await send()).toBeNull();
    expect(shell.calls.filter((c) => c.command === command)).toHaveLength(1);
  });
});
