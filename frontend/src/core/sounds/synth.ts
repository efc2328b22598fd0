// Renders a sound recipe into samples. A pure function of the recipe and the sample rate, so the
// same sound comes out every time and it can be checked and measured without Web Audio.
import type { Note, Recipe, Voice } from './recipes';

export const PEAK = 0.89;
const TICK_SECONDS = 0.012;
const THUMP_SECONDS = 0.34;
const TAIL_SECONDS = 0.02;
const NOISE_SEED = 625341585;
const DEFAULT_FREQUENCY: Partial<Record<Voice, number>> = { glass: 587.33, sub: 293.66, pad: 1174.66 };
const TWO_PI = 2 * Math.PI;

function noteLength(note: Note): number {
  if (note.v === 'tick') return TICK_SECONDS;
  if (note.v === 'thump') return THUMP_SECONDS;
  return note.d ?? 0;
}

/** The sound's length in seconds: the last note end plus a short tail. */
export function soundLength(recipe: Recipe): number {
  return recipe.notes.reduce((end, note) => Math.max(end, note.t + noteLength(note)), 0) + TAIL_SECONDS;
}

/** Attack, exponential decay and a linear release at the end; 0 outside [0, length). */
export function envelope(time: number, attack: number, decay: number, length: number, release: number): number {
  if (time < 0 || time >= length) return 0;
  const rise = time < attack ? time / attack : 1;
  const fall = Math.exp(-Math.max(0, time - attack) / decay);
  const end = time > length - release ? (length - time) / release : 1;
  return rise * fall * end;
}

type Noise = () => number;

function noiseSource(): Noise {
  let state = NOISE_SEED;
  return () => {
    state = (Math.imul(state, 1664525) + 1013904223) >>> 0;
    return (state / 2 ** 32) * 2 - 1;
  };
}

function addTick(out: Float32Array, start: number, gain: number, rate: number, noise: Noise): void {
  // Band-pass biquad with 0 dB peak gain (Audio EQ Cookbook), centre 4,100 Hz, Q 7.
  const w0 = (TWO_PI * 4100) / rate;
  const alpha = Math.sin(w0) / (2 * 7);
  const a0 = 1 + alpha;
  const b0 = alpha / a0;
  const b2 = -alpha / a0;
  const a1 = (-2 * Math.cos(w0)) / a0;
  const a2 = (1 - alpha) / a0;
  let x1 = 0;
  let x2 = 0;
  let y1 = 0;
  let y2 = 0;
  const count = Math.round(TICK_SECONDS * rate);
  for (let i = 0; i < count && start + i < out.length; i += 1) {
    const x = noise();
    const y = b0 * x + b2 * x2 - a1 * y1 - a2 * y2;
    x2 = x1;
    x1 = x;
    y2 = y1;
    y1 = y;
    const time = i / rate;
    const ramp = i < 8 ? i / 8 : 1;
    out[start + i]! += y * Math.exp(-time / 0.0022) * ramp * gain * 1.9;
  }
}

function addGlass(out: Float32Array, start: number, f: number, d: number, gain: number, rate: number): void {
  const step = (TWO_PI * f) / rate;
  const count = Math.ceil(d * rate);
  for (let i = 0; i < count && start + i < out.length; i += 1) {
    const time = i / rate;
    const env = envelope(time, 0.0015, d / 3.2, d, 0.008);
    if (env === 0) continue;
    const carrier = step * i;
    const fm = Math.sin(carrier + Math.sin(2 * carrier) * 1.6 * Math.exp(-time / 0.035));
    const second = Math.sin(2 * carrier) * 0.25 * Math.exp(-time / (0.35 * d));
    const third = Math.sin(2.417 * carrier) * 0.14 * Math.exp(-time / (0.16 * d));
    out[start + i]! += (fm + second + third) * env * gain * 0.42;
  }
}

function addSub(out: Float32Array, start: number, f: number, d: number, gain: number, rate: number): void {
  const step = (TWO_PI * f) / rate;
  const count = Math.ceil(d * rate);
  for (let i = 0; i < count && start + i < out.length; i += 1) {
    out[start + i]! += Math.sin(step * i) * envelope(i / rate, 0.006, d / 2.5, d, 0.02) * gain * 0.5;
  }
}

function addPad(out: Float32Array, start: number, f: number, d: number, gain: number, rate: number): void {
  const step = (TWO_PI * f) / rate;
  const attack = Math.min(0.09, 0.25 * d);
  const hold = 0.4 * d;
  const count = Math.ceil(d * rate);
  for (let i = 0; i < count && start + i < out.length; i += 1) {
    const time = i / rate;
    if (time >= d) break;
    const p = step * i;
    const tone = (Math.sin(p * 0.996) + Math.sin(p) + Math.sin(p * 1.004)) / 3 + Math.sin(2 * p) * 0.16;
    let env = time < attack ? 0.5 - 0.5 * Math.cos((Math.PI * time) / attack) : 1;
    if (time > hold) env *= Math.exp(-(time - hold) / (0.25 * d));
    if (time > d - 0.04) env *= (d - time) / 0.04;
    out[start + i]! += tone * env * gain * 0.3;
  }
}

function addThump(out: Float32Array, start: number, gain: number, rate: number, noise: Noise): void {
  const count = Math.ceil(THUMP_SECONDS * rate);
  let phase = 0;
  for (let i = 0; i < count && start + i < out.length; i += 1) {
    const time = i / rate;
    out[start + i]! += Math.sin(phase) * envelope(time, 0.002, 0.09, THUMP_SECONDS, 0.03) * gain * 0.95;
    phase += (TWO_PI * (48 + 72 * Math.exp(-time / 0.045))) / rate;
  }
  addTick(out, start, gain / 2, rate, noise);
}

/** The sound as mono samples at `sampleRate`, its peak at most 0.89. */
export function renderSound(recipe: Recipe, sampleRate: number): Float32Array<ArrayBuffer> {
  const out = new Float32Array(Math.ceil(soundLength(recipe) * sampleRate));
  const noise = noiseSource();
  for (const note of recipe.notes) {
    const voice = note.v ?? 'glass';
    const gain = (note.g ?? 1) * recipe.level;
    const start = Math.round(note.t * sampleRate);
    const f = note.f ?? DEFAULT_FREQUENCY[voice] ?? 0;
    const d = note.d ?? 0;
    switch (voice) {
      case 'glass':
        addGlass(out, start, f, d, gain, sampleRate);
        if (note.tick !== false) addTick(out, start, gain * 0.55, sampleRate, noise);
        break;
      case 'sub':
        addSub(out, start, f, d, gain, sampleRate);
        break;
      case 'pad':
        addPad(out, start, f, d, gain, sampleRate);
        break;
      case 'thump':
        addThump(out, start, gain, sampleRate, noise);
        break;
      case 'tick':
        addTick(out, start, gain, sampleRate, noise);
        break;
    }
  }
  let peak = 0;
  for (const s of out) peak = Math.max(peak, Math.abs(s));
  if (peak > PEAK) {
    const scale = PEAK / peak;
    for (let i = 0; i < out.length; i += 1) out[i]! *= scale;
  }
  return out;
}
