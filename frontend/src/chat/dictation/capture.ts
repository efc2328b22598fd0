// The microphone as 16 kHz 16-bit mono frames of 100 ms, through the audio worklet served from our
// own origin; where worklets are missing, a script processor does the same resampling in the page.

export type CaptureFailure = 'unsupported' | 'blocked' | 'unavailable';

export interface CaptureHandle {
  stop(): void;
}

export interface CaptureCallbacks {
  onFrame(pcm: ArrayBuffer): void;
  onLevel(level: number): void;
}

export class CaptureError extends Error {
  constructor(readonly kind: CaptureFailure) {
    super(kind);
  }
}

export const WORKLET_URL = '/dictation-worklet.js';
const SCRIPT_BLOCK = 4096;

interface ResamplerModule {
  FRAME_SAMPLES: number;
  createResampler(rate: number): unknown;
  resampleBlock(state: unknown, input: Float32Array, post: (pcm: ArrayBuffer, level: number) => void): void;
}

export function captureSupported(): boolean {
  return typeof navigator !== 'undefined' && typeof navigator.mediaDevices?.getUserMedia === 'function';
}

function frameLevel(pcm: ArrayBuffer): number {
  const s = new Int16Array(pcm);
  let sum = 0;
  for (const v of s) sum += v * v;
  return s.length ? Math.sqrt(sum / s.length) / 32768 : 0;
}

export async function startCapture({ onFrame, onLevel }: CaptureCallbacks): Promise<CaptureHandle> {
  if (!captureSupported()) throw new CaptureError('unsupported');
  let stream: MediaStream;
  try {
    stream = await navigator.mediaDevices.getUserMedia({ audio: { channelCount: 1, echoCancellation: true, noiseSuppression: true, autoGainControl: true } });
  } catch (err) {
    const name = (err as { name?: string } | null)?.name;
    throw new CaptureError(name === 'NotAllowedError' || name === 'SecurityError' ? 'blocked' : 'unavailable');
  }
  const release = () => stream.getTracks().forEach((t) => t.stop());
  let context: AudioContext;
  try {
    context = new AudioContext();
  } catch {
    release();
    throw new CaptureError('unsupported');
  }
  if (context.state === 'suspended') await context.resume().catch(() => undefined);
  const report = (level: number) => onLevel(Math.min(1, level * 4));
  const source = context.createMediaStreamSource(stream);
  const silent = context.createGain();
  silent.gain.value = 0;
  silent.connect(context.destination);
  let tap: AudioNode | null = null;

  try {
    await context.audioWorklet.addModule(WORKLET_URL);
    const node = new AudioWorkletNode(context, 'dictation-tap', { numberOfInputs: 1, numberOfOutputs: 1, outputChannelCount: [1] });
    node.port.onmessage = (event: MessageEvent<{ pcm: ArrayBuffer; level: number }>) => {
      onFrame(event.data.pcm);
      report(event.data.level);
    };
    tap = node;
  } catch {
    // No worklets here: resample in the page with the worklet file's own resampler.
    try {
      const mod = (await import(/* @vite-ignore */ new URL(WORKLET_URL, location.href).href)) as ResamplerModule;
      const processor = context.createScriptProcessor(SCRIPT_BLOCK, 1, 1);
      const state = mod.createResampler(context.sampleRate);
      processor.onaudioprocess = (event) => {
        mod.resampleBlock(state, event.inputBuffer.getChannelData(0), (pcm) => {
          onFrame(pcm);
          report(frameLevel(pcm));
        });
      };
      tap = processor;
    } catch {
      release();
      void context.close().catch(() => undefined);
      throw new CaptureError('unsupported');
    }
  }
  source.connect(tap);
  tap.connect(silent);
  let stopped = false;
  return {
    stop() {
      if (stopped) return;
      stopped = true;
      try {
        source.disconnect();
        tap?.disconnect();
        silent.disconnect();
      } catch {
        // already disconnected
      }
      release();
      void context.close().catch(() => undefined);
    },
  };
}
