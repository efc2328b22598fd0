// One dictation at a time: capture, ticket, socket, reconnects and the text rules, without React so
// that its timing can be tested with fake timers and a fake socket.
import { translate } from '../../core/i18n/store';
import type { CaptureCallbacks, CaptureHandle } from './capture';
import {
  applyFinal, applyInterim, applyUserEdit, dropGrey, keepGrey, startText, type DictationText,
} from './dictationText';
import type { TicketResult } from './ticket';

export const FRAME_BYTES = 3200;
export const DISCARD_START_MS = 250;
export const SILENCE_MS = 60_000;
export const LIMIT_MS = 600_000;
export const TICK_MS = 200;
export const RECONNECT_DELAYS_MS: readonly number[] = [500, 1500, 3000];
export const FINISH_TIMEOUT_MS = 5000;
export const MAX_FRAMES = 300;
export const LEVEL_BARS = 24;
const LEVEL_FLOOR = 0.05;

export type DictationState = 'idle' | 'recording' | 'finishing';

export interface DictationView {
  state: DictationState;
  elapsedMs: number;
  levels: number[];
  interim: { start: number; end: number } | null;
  reconnecting: boolean;
  error: string | null;
  notice: string | null;
}

/** The socket as the session uses it (a browser WebSocket fits). */
export interface DictationSocket {
  readyState: number;
  binaryType: string;
  onopen: ((ev: unknown) => void) | null;
  onmessage: ((ev: { data: unknown }) => void) | null;
  onclose: ((ev: unknown) => void) | null;
  onerror: ((ev: unknown) => void) | null;
  send(data: string | ArrayBuffer): void;
  close(code?: number): void;
}

export interface DictationDeps {
  supported(): boolean;
  startCapture(callbacks: CaptureCallbacks): Promise<CaptureHandle>;
  fetchTicket(): Promise<TicketResult>;
  openSocket(protocols: string[]): DictationSocket;
  language(): string;
  playSound(name: 'micStart' | 'micStop'): void;
  /** The field: its text and caret. */
  readField(): { text: string; caret: number };
  /** Writes the field's text; `focus` puts the caret at `caret` after it is drawn. */
  writeField(text: string, caret?: number): void;
  onChange(view: DictationView): void;
  now?(): number;
}

const OPEN = 1;
const CONNECTING = 0;

export function ticketErrorText(code: string): string {
  if (code === 'not_signed_in') return translate('voice.sign_in', 'Sign in again to use voice input.');
  if (code === 'network') return translate('voice.network', 'Could not reach the server. Check your connection and try again.');
  return translate('voice.unavailable', 'Voice input is temporarily unavailable. You can keep typing.');
}

function captureErrorText(kind: unknown): string {
  if (kind === 'blocked') return translate('voice.mic_blocked', 'Microphone access was blocked. Allow it in your system settings, then try again, or keep typing.');
  if (kind === 'unsupported') return translate('voice.unsupported', "Your system doesn't support voice input. You can keep typing.");
  return translate('voice.mic_unavailable', "Couldn't access your microphone. You can keep typing.");
}

const restLevels = () => Array.from({ length: LEVEL_BARS }, () => LEVEL_FLOOR);

export class DictationSession {
  private view: DictationView = { state: 'idle', elapsedMs: 0, levels: restLevels(), interim: null, reconnecting: false, error: null, notice: null };
  private attempt = 0;
  private model: DictationText = startText('', 0);
  private capture: CaptureHandle | null = null;
  private socket: DictationSocket | null = null;
  private queue: ArrayBuffer[] = [];
  private sent: ArrayBuffer[] = [];
  private reconnects = 0;
  private startedAt = 0;
  private lastWordsAt = 0;
  private tick: ReturnType<typeof setInterval> | null = null;
  private retry: ReturnType<typeof setTimeout> | null = null;
  private finishTimer: ReturnType<typeof setTimeout> | null = null;

  constructor(private readonly deps: DictationDeps) {}

  get current(): DictationView {
    return this.view;
  }

  private now(): number {
    return this.deps.now ? this.deps.now() : Date.now();
  }

  private set(patch: Partial<DictationView>): void {
    this.view = { ...this.view, ...patch };
    this.deps.onChange(this.view);
  }

  private showText(next: DictationText): void {
    this.model = next;
    if (this.deps.readField().text !== next.text) this.deps.writeField(next.text);
    this.set({ interim: next.interim });
  }

  /** The field changed under the dictation (the user typed). */
  userEdited(text: string): void {
    if (this.view.state === 'idle' || text === this.model.text) return;
    this.model = applyUserEdit(this.model, text);
    this.set({ interim: this.model.interim });
  }

  clearError(): void {
    this.set({ error: null, notice: null });
  }

  start(): void {
    if (this.view.state !== 'idle') return;
    if (!this.deps.supported()) {
      this.set({ error: translate('voice.unsupported', "Your system doesn't support voice input. You can keep typing.") });
      return;
    }
    this.attempt += 1;
    const my = this.attempt;
    this.queue = [];
    this.sent = [];
    this.reconnects = 0;
    const field = this.deps.readField();
    this.model = startText(field.text, Math.min(field.caret, field.text.length));
    this.deps.writeField(field.text, this.model.anchor);
    this.startedAt = this.now();
    this.lastWordsAt = this.startedAt;
    this.view = { ...this.view, error: null, notice: null };
    this.set({ state: 'recording', elapsedMs: 0, levels: restLevels(), interim: null, reconnecting: false });
    this.deps.playSound('micStart');
    this.tick = setInterval(() => this.onTick(), TICK_MS);
    this.deps.startCapture({ onFrame: (pcm) => this.onFrame(my, pcm), onLevel: (level) => this.onLevel(my, level) }).then(
      (handle) => {
        if (my !== this.attempt || this.view.state !== 'recording') handle.stop();
        else this.capture = handle;
      },
      (err: unknown) => {
        if (my !== this.attempt) return;
        this.end('keep', { error: captureErrorText((err as { kind?: unknown } | null)?.kind) });
      },
    );
    void this.connect(my);
  }

  stop(): void {
    if (this.view.state !== 'recording') return;
    this.deps.playSound('micStop');
    this.capture?.stop();
    this.capture = null;
    this.clearTick();
    this.set({ state: 'finishing' });
    const ws = this.socket;
    if (ws && ws.readyState === OPEN) ws.send(JSON.stringify({ type: 'stop' }));
    else if (!ws || ws.readyState !== CONNECTING) {
      this.end('keep');
      return;
    }
    const my = this.attempt;
    this.finishTimer = setTimeout(() => my === this.attempt && this.end('keep'), FINISH_TIMEOUT_MS);
  }

  cancel(): void {
    if (this.view.state === 'idle') return;
    if (this.view.state === 'recording') this.deps.playSound('micStop');
    this.end('drop');
  }

  /** The owner goes away: nothing of this dictation may run later. */
  dispose(): void {
    if (this.view.state !== 'idle') this.end('keep');
  }

  private onFrame(my: number, pcm: ArrayBuffer): void {
    if (my !== this.attempt || this.view.state !== 'recording') return;
    if (this.now() - this.startedAt < DISCARD_START_MS) return;
    const ws = this.socket;
    if (ws && ws.readyState === OPEN) {
      ws.send(pcm);
      this.remember(pcm);
    } else {
      this.queue.push(pcm);
      if (this.queue.length > MAX_FRAMES) this.queue.shift();
    }
  }

  private remember(pcm: ArrayBuffer): void {
    this.sent.push(pcm);
    if (this.sent.length > MAX_FRAMES) this.sent.shift();
  }

  private onLevel(my: number, level: number): void {
    if (my !== this.attempt) return;
    this.set({ levels: [...this.view.levels.slice(1), Math.max(LEVEL_FLOOR, level)] });
  }

  private onTick(): void {
    const now = this.now();
    this.set({ elapsedMs: now - this.startedAt });
    if (now - this.lastWordsAt >= SILENCE_MS) {
      this.set({ notice: translate('voice.stopped_silence', 'Stopped listening after a minute of silence.') });
      this.stop();
    } else if (now - this.startedAt >= LIMIT_MS) {
      this.set({ notice: translate('voice.limit_reached', 'Dictation stops after 10 minutes. Your words are kept.') });
      this.stop();
    }
  }

  private async connect(my: number): Promise<void> {
    const result = await this.deps.fetchTicket();
    if (my !== this.attempt) return;
    if ('code' in result) {
      if (result.code === 'network' && this.reconnects > 0) this.reconnect(my);
      else this.end('keep', { error: ticketErrorText(result.code) });
      return;
    }
    let ws: DictationSocket;
    try {
      ws = this.deps.openSocket(['bearer', result.ticket]);
    } catch {
      this.reconnect(my);
      return;
    }
    ws.binaryType = 'arraybuffer';
    this.socket = ws;
    ws.onopen = () => {
      if (my !== this.attempt) return;
      ws.send(JSON.stringify({ type: 'start', lang: this.deps.language() }));
      const queued = this.queue;
      this.queue = [];
      for (const frame of queued) {
        ws.send(frame);
        this.remember(frame);
      }
      if (this.view.state === 'finishing') ws.send(JSON.stringify({ type: 'stop' }));
    };
    ws.onmessage = (event) => {
      if (my !== this.attempt || typeof event.data !== 'string') return;
      let msg: unknown;
      try {
        msg = JSON.parse(event.data);
      } catch {
        return;
      }
      if (typeof msg !== 'object' || msg === null) return;
      this.onMessage(msg as Record<string, unknown>);
    };
    ws.onclose = () => {
      if (my !== this.attempt || this.socket !== ws) return;
      this.socket = null;
      if (this.view.state === 'finishing') {
        this.end('keep');
        return;
      }
      this.queue = [...this.sent, ...this.queue].slice(-MAX_FRAMES);
      this.sent = [];
      this.reconnect(my);
    };
    ws.onerror = () => undefined;
  }

  private onMessage(msg: Record<string, unknown>): void {
    const text = typeof msg.text === 'string' ? msg.text : '';
    switch (msg.type) {
      case 'ready':
        this.reconnects = 0;
        this.set({ reconnecting: false });
        break;
      case 'interim':
        if (text.trim()) this.lastWordsAt = this.now();
        this.showText(applyInterim(this.model, text));
        break;
      case 'final':
        this.sent = this.sent.slice(-5);
        if (text.trim()) this.lastWordsAt = this.now();
        this.showText(applyFinal(this.model, text));
        break;
      case 'error':
        if (msg.code === 'limit') this.set({ notice: translate('voice.limit_reached', 'Dictation stops after 10 minutes. Your words are kept.') });
        else this.end('keep', { error: translate('voice.unavailable', 'Voice input is temporarily unavailable. You can keep typing.') });
        break;
      case 'done':
        this.end('keep');
        break;
      default:
        break;
    }
  }

  private reconnect(my: number): void {
    const index = this.reconnects;
    if (index >= RECONNECT_DELAYS_MS.length || this.view.state !== 'recording') {
      this.end('keep', { error: translate('voice.connection_lost', 'Connection lost. Your words so far are kept.') });
      return;
    }
    this.reconnects += 1;
    this.set({ reconnecting: true });
    this.retry = setTimeout(() => {
      this.retry = null;
      if (my === this.attempt) void this.connect(my);
    }, RECONNECT_DELAYS_MS[index]);
  }

  private clearTick(): void {
    if (this.tick) clearInterval(this.tick);
    this.tick = null;
  }

  private end(how: 'keep' | 'drop', extra: Partial<DictationView> = {}): void {
    this.attempt += 1;
    this.clearTick();
    if (this.retry) clearTimeout(this.retry);
    if (this.finishTimer) clearTimeout(this.finishTimer);
    this.retry = null;
    this.finishTimer = null;
    this.capture?.stop();
    this.capture = null;
    const ws = this.socket;
    this.socket = null;
    if (ws) {
      ws.onopen = ws.onmessage = ws.onclose = ws.onerror = null;
      try {
        ws.close(1000);
      } catch {
        // already closed
      }
    }
    this.queue = [];
    this.sent = [];
    const finished = how === 'keep' ? keepGrey(this.model) : dropGrey(this.model);
    this.model = finished;
    if (this.deps.readField().text !== finished.text) this.deps.writeField(finished.text);
    this.set({ state: 'idle', elapsedMs: 0, levels: restLevels(), interim: null, reconnecting: false, ...extra });
  }
}
