// The sound player (throttles, settings, audio graph) on a stand-in Web Audio, the page hooks and the
// settings card.
import { act, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import {
  installSoundHooks, playSound, resetSoundPlayer, SUSPEND_AFTER_MS, SOUND_NAMES, SoundSettings, tapTarget, useSounds, warmUpSounds, type SoundName,
} from '../src/core/sounds';

// Enough of Web Audio to see what plays and how loud.
class FakeParam {
  value = 1;
  targets: Array<[number, number, number]> = [];
  setTargetAtTime(v: number, at: number, tc: number) {
    this.targets.push([v, at, tc]);
  }
}
let played: string[] = [];
let contexts: FakeContext[] = [];
class FakeContext {
  state = 'suspended';
  currentTime = 5;
  resumes = 0;
  master: { gain: FakeParam } | null = null;
  constructor(readonly options: { sampleRate: number; latencyHint: string }) {
    contexts.push(this);
  }
  get sampleRate() {
    return this.options.sampleRate;
  }
  destination = {};
  resume() {
    this.resumes += 1;
    this.state = 'running';
    return Promise.resolve();
  }
  suspends = 0;
  suspend() {
    this.suspends += 1;
    this.state = 'suspended';
    return Promise.resolve();
  }
  createGain() {
    const node = { gain: new FakeParam(), connect: () => {} };
    this.master = node;
    return node;
  }
  createBuffer(_channels: number, length: number, rate: number) {
    const buffer = { length, sampleRate: rate, sum: 0, copyToChannel: (samples: Float32Array) => {
      buffer.sum = checksum(samples);
    } };
    return buffer;
  }
  createBufferSource() {
    const source = {
      buffer: null as { length: number; sum: number } | null,
      connect: () => {},
      start: () => played.push(String(names.get(`${source.buffer!.length}:${source.buffer!.sum}`))),
    };
    return source;
  }
}
// Samples → sound, so a start tells which sound it was.
const names = new Map<string, SoundName>();
const checksum = (samples: Float32Array) => samples.reduce((sum, v, i) => sum + v * (i % 7), 0);

let now = 0;
function at(ms: number) {
  now = ms;
}

beforeAll(async () => {
  const { RECIPES, renderSound } = await import('../src/core/sounds');
  for (const [name, recipe] of Object.entries(RECIPES)) {
    const samples = renderSound(recipe, 44_100);
    names.set(`${samples.length}:${checksum(samples)}`, name as SoundName);
  }
});

beforeEach(() => {
  played = [];
  contexts = [];
  (window as unknown as { AudioContext: unknown }).AudioContext = FakeContext;
  vi.spyOn(performance, 'now').mockImplementation(() => now);
  at(10_000);
  resetSoundPlayer();
  useSounds.setState({ enabled: true, uiClicks: true, volume: 0.8 });
});

afterEach(() => {
  delete (window as unknown as { AudioContext?: unknown }).AudioContext;
  vi.restoreAllMocks();
});

describe('playSound', () => {
  it('creates one interactive 44.1 kHz context, resumes it, and sets the master gain to volume squared', () => {
    playSound('notify');
    playSound('error');
    expect(contexts).toHaveLength(1);
    expect(contexts[0]!.options).toEqual({ sampleRate: 44_100, latencyHint: 'interactive' });
    expect(contexts[0]!.resumes).toBe(1);
    expect(contexts[0]!.master!.gain.value).toBeCloseTo(0.64);
    act(() => useSounds.getState().setVolume(0.5));
    expect(contexts[0]!.master!.gain.targets).toEqual([[0.25, 5, 0.01]]);
    expect(played).toEqual(['notify', 'error']);
  });

  it.each<[string, Array<[number, SoundName, { soft?: boolean; force?: boolean }?]>, string[]]>([
    ['the same sound within 80 ms is dropped, at 80 ms it plays', [[0, 'send'], [79, 'send'], [159, 'send']], ['send', 'send']],
    ['another sound within 80 ms plays', [[0, 'send'], [10, 'reply']], ['send', 'reply']],
    ['a soft sound within 220 ms of another is dropped', [[0, 'send'], [219, 'notify', { soft: true }], [439, 'notify', { soft: true }]], ['send', 'notify']],
    ['a dropped soft sound does not count as a start', [[0, 'send'], [100, 'notify', { soft: true }], [230, 'error', { soft: true }]], ['send', 'error']],
    ['a tap is never throttled', [[0, 'tap'], [1, 'tap'], [2, 'tap']], ['tap', 'tap', 'tap']],
    ['a tap never holds a soft sound back', [[0, 'tap'], [10, 'notify', { soft: true }]], ['tap', 'notify']],
  ])('%s', (_name, calls, expected) => {
    for (const [ms, name, flags] of calls) {
      at(10_000 + ms);
      playSound(name, flags);
    }
    expect(played).toEqual(expected);
  });

  it.each<[string, { enabled: boolean; uiClicks: boolean }, SoundName, boolean, boolean]>([
    ['sounds off', { enabled: false, uiClicks: true }, 'notify', false, false],
    ['sounds off, forced', { enabled: false, uiClicks: true }, 'notify', true, true],
    ['clicks off: a tap', { enabled: true, uiClicks: false }, 'tap', false, false],
    ['clicks off: another sound', { enabled: true, uiClicks: false }, 'alert', false, true],
    ['clicks off: a forced tap', { enabled: true, uiClicks: false }, 'tap', true, true],
  ])('%s', (_name, settings, name, force, plays) => {
    useSounds.setState(settings);
    playSound(name, { force });
    expect(played).toEqual(plays ? [name] : []);
  });

  it('suspends the context once the last sound has ended, and resumes it for the next', async () => {
    const { RECIPES, renderSound } = await import('../src/core/sounds');
    const notifyMs = Math.ceil((renderSound(RECIPES.notify, 44_100).length / 44_100) * 1000);
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    try {
      playSound('notify');
      const ctx = contexts[0]!;
      expect(ctx.state).toBe('running');
      vi.advanceTimersByTime(notifyMs + SUSPEND_AFTER_MS - 5);
      expect(ctx.suspends).toBe(0);
      vi.advanceTimersByTime(10);
      expect(ctx.suspends).toBe(1);
      expect(ctx.state).toBe('suspended');
      playSound('error');
      expect(ctx.resumes).toBe(2);
      expect(played).toEqual(['notify', 'error']);
      vi.advanceTimersByTime(10_000);
      expect(ctx.suspends).toBe(2);
    } finally {
      vi.useRealTimers();
    }
  });

  it('never throws: without Web Audio, or when the context cannot be made', () => {
    delete (window as unknown as { AudioContext?: unknown }).AudioContext;
    expect(() => playSound('notify')).not.toThrow();
    (window as unknown as { AudioContext: unknown }).AudioContext = class {
      constructor() {
        throw new Error('no device');
      }
    };
    at(20_000);
    expect(() => playSound('notify')).not.toThrow();
    expect(played).toEqual([]);
  });
});

describe('warm-up', () => {
  afterEach(() => vi.useRealTimers());

  it('renders one sound per task, each once, and stops when asked', () => {
    vi.useFakeTimers();
    const rendered = vi.spyOn(FakeContext.prototype, 'createBuffer');
    warmUpSounds();
    expect(rendered).toHaveBeenCalledTimes(1);
    vi.advanceTimersToNextTimer();
    expect(rendered).toHaveBeenCalledTimes(2);
    vi.runAllTimers();
    expect(rendered).toHaveBeenCalledTimes(SOUND_NAMES.length);
    playSound('notify');
    expect(rendered).toHaveBeenCalledTimes(SOUND_NAMES.length);

    resetSoundPlayer();
    rendered.mockClear();
    const stop = warmUpSounds();
    vi.advanceTimersToNextTimer();
    stop();
    vi.runAllTimers();
    expect(rendered).toHaveBeenCalledTimes(2);
  });
});

describe('sound hooks', () => {
  function page() {
    document.body.innerHTML = `
      <button id="plain">a</button>
      <button id="off" disabled>b</button>
      <div role="tab" aria-disabled="true" id="aria-off">c</div>
      <a href="#x" id="link"><span id="inner">d</span></a>
      <div data-sound="none"><button id="muted">e</button></div>
      <input type="range" id="range" />
      <input type="text" id="text" />
      <span data-sound="tap" id="marked">f</span>
      <p id="para">g</p>`;
  }
  const el = (id: string) => document.getElementById(id);

  it.each([
    ['plain', true], ['off', false], ['aria-off', false], ['inner', true], ['muted', false], ['range', true],
    ['text', false], ['marked', true], ['para', false],
  ])('a press on #%s is a tap: %s', (id, yes) => {
    page();
    expect(tapTarget(el(id)) !== null).toBe(yes);
  });

  it('taps on a primary press only, unlocks audio on the first gesture, installs once and removes itself', () => {
    page();
    const remove = installSoundHooks();
    expect(installSoundHooks()).toBeTypeOf('function');
    fireEvent.keyDown(el('text')!, { key: 'a' });
    expect(contexts).toHaveLength(1);
    fireEvent.pointerDown(el('plain')!, { button: 2, pointerType: 'mouse' });
    expect(played).toEqual([]);
    fireEvent.pointerDown(el('plain')!, { button: 0, pointerType: 'mouse' });
    fireEvent.pointerDown(el('para')!, { button: 0, pointerType: 'mouse' });
    fireEvent.pointerDown(el('muted')!, { button: 0, pointerType: 'mouse' });
    expect(played).toEqual(['tap']);
    remove();
    fireEvent.pointerDown(el('plain')!, { button: 0, pointerType: 'mouse' });
    expect(played).toEqual(['tap']);
  });
});

describe('sound settings card', () => {
  it('switches, the volume slider with its preview, and the list of every sound but the tap', () => {
    render(<SoundSettings />);
    const clicks = screen.getByRole('switch', { name: 'Toggle button click sounds' });
    expect(clicks).toHaveAttribute('aria-checked', 'true');
    fireEvent.click(screen.getByRole('switch', { name: 'Toggle sounds' }));
    expect(useSounds.getState().enabled).toBe(false);
    expect(clicks).toHaveAttribute('aria-checked', 'false');
    expect(clicks).toBeDisabled();
    expect(screen.getByRole('slider', { name: 'Sound volume' })).toBeDisabled();
    fireEvent.click(screen.getByRole('switch', { name: 'Toggle sounds' }));

    const slider = screen.getByRole('slider', { name: 'Sound volume' });
    expect(slider).toHaveAttribute('data-sound', 'none');
    expect(screen.getByText('80%')).toBeInTheDocument();
    fireEvent.change(slider, { target: { value: '35' } });
    expect(useSounds.getState().volume).toBe(0.35);
    expect(screen.getByText('35%')).toBeInTheDocument();
    expect(played).toEqual([]);
    fireEvent.pointerUp(slider);
    expect(played).toEqual(['notify']);

    fireEvent.click(screen.getByRole('button', { name: 'Hear every sound' }));
    const buttons = document.querySelectorAll('[data-play]');
    expect(buttons).toHaveLength(27);
    expect(buttons[0]!.closest('[data-sound="none"]')).not.toBeNull();
    act(() => useSounds.getState().setEnabled(false));
    fireEvent.click(screen.getByRole('button', { name: 'Kill switch: flatten all' }));
    expect(played).toEqual(['notify', 'killSwitchFlatten']);
    fireEvent.click(screen.getByRole('button', { name: 'Hide the sounds' }));
    expect(document.querySelectorAll('[data-play]')).toHaveLength(0);
  });
});
