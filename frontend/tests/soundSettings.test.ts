import { afterEach, describe, expect, it, vi } from 'vitest';

async function freshSounds() {
  vi.resetModules();
  return import('../src/core/sounds/settings');
}

describe('sound settings', () => {
  afterEach(() => vi.restoreAllMocks());

  it.each([
    ['nothing stored', null, { enabled: true, uiClicks: true, volume: 0.8 }],
    ['unreadable JSON', '{enabled', { enabled: true, uiClicks: true, volume: 0.8 }],
    ['not an object', '[true]', { enabled: true, uiClicks: true, volume: 0.8 }],
    ['every field valid', '{"enabled":false,"uiClicks":false,"volume":0.25}', { enabled: false, uiClicks: false, volume: 0.25 }],
    ['a volume above 1', '{"volume":1.5}', { enabled: true, uiClicks: true, volume: 0.8 }],
    ['a volume below 0', '{"volume":-0.1}', { enabled: true, uiClicks: true, volume: 0.8 }],
    ['a volume given as text', '{"volume":"0.5"}', { enabled: true, uiClicks: true, volume: 0.8 }],
    ['enabled given as text', '{"enabled":"false","uiClicks":false,"volume":0}', { enabled: true, uiClicks: false, volume: 0 }],
  ])('loads %s', async (_case, stored, expected) => {
    if (stored !== null) localStorage.setItem('vorn:sounds', stored);
    const { useSounds } = await freshSounds();
    const { enabled, uiClicks, volume } = useSounds.getState();
    expect({ enabled, uiClicks, volume }).toEqual(expected);
  });

  it('each action saves all three fields, the volume clamped', async () => {
    const { useSounds } = await freshSounds();
    useSounds.getState().setEnabled(false);
    expect(JSON.parse(localStorage.getItem('vorn:sounds')!)).toEqual({ enabled: false, uiClicks: true, volume: 0.8 });
    useSounds.getState().setVolume(2);
    useSounds.getState().setUiClicks(false);
    expect(JSON.parse(localStorage.getItem('vorn:sounds')!)).toEqual({ enabled: false, uiClicks: false, volume: 1 });
    useSounds.getState().setVolume(-3);
    expect(useSounds.getState().volume).toBe(0);
  });

  it('keeps the values in memory when storage refuses them', async () => {
    const { useSounds } = await freshSounds();
    vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => {
      throw new Error('quota');
    });
    useSounds.getState().setVolume(0.3);
    expect(useSounds.getState().volume).toBe(0.3);
  });
});
