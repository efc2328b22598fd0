// Plays the synthesised sounds: one audio context for the page, one master gain, one buffer per
// sound rendered on first need.
import { RECIPES, SOUND_NAMES, type SoundName } from './recipes';
import { useSounds } from './settings';
import { renderSound } from './synth';

export interface PlayFlags {
  /** Play even with sounds or button clicks turned off. */
  force?: boolean;
  /** Drop it when another sound started just before. */
  soft?: boolean;
}

const SAMPLE_RATE = 44_100;
const SOFT_GAP_MS = 220;
const REPEAT_GAP_MS = 80;
const GAIN_TIME_CONSTANT_S = 0.01;
// A running context renders silence for as long as it runs (a share of a core in some engines), so it
// is suspended once the last sound has ended and resumed by the next one.
export const SUSPEND_AFTER_MS = 2_000;

let context: AudioContext | null = null;
let master: GainNode | null = null;
const buffers = new Map<SoundName, AudioBuffer>();
const lastStart = new Map<SoundName, number>();
let lastNonTap = -Infinity;
let suspendTimer: ReturnType<typeof setTimeout> | null = null;
let quietAt = -Infinity;

type AudioContextClass = typeof AudioContext;

function audioContextClass(): AudioContextClass | null {
  if (typeof window === 'undefined') return null;
  const w = window as unknown as { AudioContext?: AudioContextClass; webkitAudioContext?: AudioContextClass };
  return w.AudioContext ?? w.webkitAudioContext ?? null;
}

const masterLevel = (volume: number) => volume * volume;

function suspendWhenQuiet(playingMs = 0): void {
  const now = performance.now();
  quietAt = Math.max(quietAt, now + playingMs);
  if (suspendTimer !== null) clearTimeout(suspendTimer);
  suspendTimer = setTimeout(() => {
    suspendTimer = null;
    if (context?.state === 'running') context.suspend().catch(() => {});
  }, quietAt - now + SUSPEND_AFTER_MS);
}

/** The page's audio context (created on first need, resumed when suspended), or null without Web Audio. */
export function ensureAudioContext(): AudioContext | null {
  try {
    if (!context) {
      const Ctor = audioContextClass();
      if (!Ctor) return null;
      const created = new Ctor({ sampleRate: SAMPLE_RATE, latencyHint: 'interactive' });
      const gain = created.createGain();
      gain.gain.value = masterLevel(useSounds.getState().volume);
      gain.connect(created.destination);
      context = created;
      master = gain;
    }
    if (context.state === 'suspended') context.resume().catch(() => {});
    suspendWhenQuiet();
    return context;
  } catch {
    return null;
  }
}

// The master gain follows the volume setting.
useSounds.subscribe((state, previous) => {
  if (state.volume === previous.volume || !context || !master) return;
  try {
    master.gain.setTargetAtTime(masterLevel(state.volume), context.currentTime, GAIN_TIME_CONSTANT_S);
  } catch {
    // a closed context keeps its last level
  }
});

export function soundBuffer(ctx: AudioContext, name: SoundName): AudioBuffer {
  let buffer = buffers.get(name);
  if (!buffer) {
    const samples = renderSound(RECIPES[name], ctx.sampleRate);
    buffer = ctx.createBuffer(1, samples.length, ctx.sampleRate);
    buffer.copyToChannel(samples, 0);
    buffers.set(name, buffer);
  }
  return buffer;
}

/**
 * Renders every sound ahead of its first use, one sound per task, so the warm-up never holds the
 * page for long; failures are ignored. The returned function stops the sounds still to render.
 */
export function warmUpSounds(): () => void {
  const ctx = ensureAudioContext();
  if (!ctx) return () => undefined;
  const left = [...SOUND_NAMES];
  let timer: ReturnType<typeof setTimeout> | undefined;
  const next = () => {
    timer = undefined;
    const name = left.shift();
    if (name === undefined) return;
    try {
      soundBuffer(ctx, name);
    } catch {
      // that sound renders on its first play instead
    }
    if (left.length > 0) timer = setTimeout(next, 0);
  };
  next();
  return () => {
    left.length = 0;
    if (timer !== undefined) clearTimeout(timer);
  };
}

export function playSound(name: SoundName, flags: PlayFlags = {}): void {
  try {
    const settings = useSounds.getState();
    if (!flags.force && (!settings.enabled || (name === 'tap' && !settings.uiClicks))) return;
    const now = performance.now();
    // A tap is never held back and never holds another sound back.
    if (name !== 'tap') {
      if (flags.soft && now - lastNonTap < SOFT_GAP_MS) return;
      if (now - (lastStart.get(name) ?? -Infinity) < REPEAT_GAP_MS) return;
      lastNonTap = now;
    }
    lastStart.set(name, now);
    const ctx = ensureAudioContext();
    if (!ctx || !master) return;
    const source = ctx.createBufferSource();
    const buffer = soundBuffer(ctx, name);
    source.buffer = buffer;
    source.connect(master);
    source.start();
    suspendWhenQuiet((buffer.length / buffer.sampleRate) * 1000);
  } catch {
    // a sound that cannot play is simply not heard
  }
}

/** Forgets the context, the buffers and the start times (tests start each case afresh). */
export function resetSoundPlayer(): void {
  context = null;
  master = null;
  buffers.clear();
  lastStart.clear();
  lastNonTap = -Infinity;
  quietAt = -Infinity;
  if (suspendTimer !== null) clearTimeout(suspendTimer);
  suspendTimer = null;
}
