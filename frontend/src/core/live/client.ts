// One WebSocket to the backend's /live for the whole page: channels counted by holders, heartbeat,
// health, back-off and visibility reports.
import { apiBase } from '../endpoints';
import { registerUserReset } from '../userChange';
import { fetchLiveTicket } from './ticket';

export const PING_EVERY_MS = 25_000;
export const PONG_WAIT_MS = 10_000;
export const SILENCE_LIMIT_MS = 45_000;
export const HEALTH_CHECK_MS = 5_000;
export const BACKOFF_BASE_MS = 1_000;
export const BACKOFF_MAX_MS = 30_000;
export const MAX_ATTEMPT = 10;

export type LiveMessage = Record<string, unknown> & { type?: unknown };
type Listener<T> = (value: T) => void;

/** The part of a WebSocket the client uses, so tests can hand in their own. */
export interface LiveSocketLike {
  readyState: number;
  send(data: string): void;
  close(): void;
  addEventListener(type: 'open' | 'close' | 'error' | 'message', listener: (event: { data?: unknown }) => void): void;
}

export interface LiveSocketOptions {
  createSocket?: (url: string, protocols: string[]) => LiveSocketLike;
  fetchTicket?: () => Promise<string | null>;
  url?: () => string;
  random?: () => number;
}

const OPEN = 1;

export interface LiveSocketClient {
  subscribe(channel: string): () => void;
  onMessage(listener: Listener<LiveMessage>): () => void;
  onHealth(listener: Listener<boolean>): () => void;
  isHealthy(): boolean;
  /** Signed out: close, cancel reconnection and stop wanting a socket until `resume`. */
  suspend(): void;
  /** Signed in: want a socket again, opened now (no back-off left from before); held channels are sent on open. */
  resume(): void;
  /**
   * The signed-in user changed: the socket, a pending open (its ticket is the previous user's) and
   * the back-off go; a socket is opened again for the new user when one is wanted.
   */
  reset(): void;
  /** Held channels and their holder counts (for tests and diagnostics). */
  held(): ReadonlyMap<string, number>;
}

export function createLiveSocketClient(options: LiveSocketOptions = {}): LiveSocketClient {
  const createSocket = options.createSocket ?? ((url, protocols) => new WebSocket(url, protocols) as unknown as LiveSocketLike);
  const fetchTicket = options.fetchTicket ?? fetchLiveTicket;
  // The API base with "http" turned into "ws" (https into wss), path kept.
  const socketUrl = options.url ?? (() => `${apiBase.replace(/\/+$/, '').replace(/^http/, 'ws')}/live`);
  const random = options.random ?? Math.random;

  let socket: LiveSocketLike | null = null;
  let wanted = false;
  let suspended = false;
  const refs = new Map<string, number>();
  const sent = new Set<string>();
  const messageListeners = new Set<Listener<LiveMessage>>();
  const healthListeners = new Set<Listener<boolean>>();
  let attempt = 0;
  let reconnectTimer: ReturnType<typeof setTimeout> | null = null;
  let opening = false;
  // Moves on at every restart; an open that finds it moved was started for an earlier user.
  let openEpoch = 0;
  let pingTimer: ReturnType<typeof setInterval> | null = null;
  let pongTimer: ReturnType<typeof setTimeout> | null = null;
  let healthTimer: ReturnType<typeof setInterval> | null = null;
  let lastMessageAt = 0;
  let healthy = false;
  let visibilityBound = false;

  function setHealthy(value: boolean): void {
    if (healthy === value) return;
    healthy = value;
    for (const listener of [...healthListeners]) {
      try {
        listener(value);
      } catch {
        // a listener's failure is its own
      }
    }
  }

  function sendFrame(message: unknown): void {
    if (!socket || socket.readyState !== OPEN) return;
    try {
      socket.send(JSON.stringify(message));
    } catch {
      // the close that follows does the work
    }
  }

  function visible(): boolean {
    return typeof document === 'undefined' || document.visibilityState !== 'hidden';
  }

  function stopTimers(): void {
    if (pingTimer) clearInterval(pingTimer);
    if (pongTimer) clearTimeout(pongTimer);
    if (healthTimer) clearInterval(healthTimer);
    pingTimer = pongTimer = healthTimer = null;
  }

  function teardown(): void {
    socket = null;
    sent.clear();
    stopTimers();
    setHealthy(false);
  }

  function scheduleReconnect(): void {
    if (reconnectTimer || !wanted || suspended) return;
    const wait = Math.min(BACKOFF_BASE_MS * 2 ** attempt, BACKOFF_MAX_MS) + Math.floor(random() * 500);
    reconnectTimer = setTimeout(() => {
      reconnectTimer = null;
      attempt = Math.min(attempt + 1, MAX_ATTEMPT);
      void open();
    }, wait);
  }

  function sendHeld(): void {
    const channels = [...refs.keys()].filter((c) => !sent.has(c));
    if (channels.length === 0 || !socket || socket.readyState !== OPEN) return;
    for (const c of channels) sent.add(c);
    sendFrame({ type: 'subscribe', channels });
  }

  async function open(): Promise<void> {
    if (!wanted || suspended || socket || reconnectTimer || opening) return;
    opening = true;
    const started = openEpoch;
    let ticket: string | null;
    try {
      ticket = await fetchTicket();
    } finally {
      if (started === openEpoch) opening = false;
    }
    if (started !== openEpoch || !wanted || suspended || socket) return;
    if (!ticket) {
      scheduleReconnect();
      return;
    }
    let ws: LiveSocketLike;
    try {
      ws = createSocket(socketUrl(), ['bearer', ticket]);
    } catch {
      scheduleReconnect();
      return;
    }
    socket = ws;
    ws.addEventListener('open', () => {
      if (socket !== ws) return;
      attempt = 0;
      lastMessageAt = Date.now();
      sent.clear();
      const channels = [...refs.keys()];
      for (const c of channels) sent.add(c);
      sendFrame({ type: 'subscribe', channels });
      sendFrame({ type: 'visibility', visible: visible() });
      pingTimer = setInterval(() => {
        if (socket !== ws || ws.readyState !== OPEN) return;
        sendFrame({ type: 'ping', ts: Date.now() });
        if (pongTimer) clearTimeout(pongTimer);
        pongTimer = setTimeout(() => {
          pongTimer = null;
          if (socket === ws && Date.now() - lastMessageAt >= PONG_WAIT_MS) ws.close();
        }, PONG_WAIT_MS);
      }, PING_EVERY_MS);
      healthTimer = setInterval(() => {
        if (socket === ws && Date.now() - lastMessageAt > SILENCE_LIMIT_MS) setHealthy(false);
      }, HEALTH_CHECK_MS);
      setHealthy(true);
    });
    ws.addEventListener('message', (event) => {
      if (socket !== ws) return;
      lastMessageAt = Date.now();
      setHealthy(true);
      if (typeof event.data !== 'string') return;
      let message: unknown;
      try {
        message = JSON.parse(event.data);
      } catch {
        return;
      }
      if (typeof message !== 'object' || message === null || Array.isArray(message)) return;
      const msg = message as LiveMessage;
      if (msg.type === 'pong') {
        if (pongTimer) clearTimeout(pongTimer);
        pongTimer = null;
      } else if (msg.type === 'reconnect') {
        attempt = 0;
        ws.close();
      }
      for (const listener of [...messageListeners]) {
        try {
          listener(msg);
        } catch {
          // swallowed: one listener does not stop the others
        }
      }
    });
    ws.addEventListener('close', () => {
      if (socket !== ws) return;
      teardown();
      scheduleReconnect();
    });
    ws.addEventListener('error', () => undefined);
  }

  /** Forgets the socket, any pending open and the back-off. */
  function drop(): void {
    openEpoch += 1;
    opening = false;
    if (reconnectTimer) clearTimeout(reconnectTimer);
    reconnectTimer = null;
    attempt = 0;
    const ws = socket;
    teardown();
    try {
      ws?.close();
    } catch {
      // already gone
    }
  }

  function bindVisibility(): void {
    if (visibilityBound || typeof document === 'undefined') return;
    visibilityBound = true;
    document.addEventListener('visibilitychange', () => sendFrame({ type: 'visibility', visible: visible() }));
  }

  return {
    subscribe(channel) {
      refs.set(channel, (refs.get(channel) ?? 0) + 1);
      wanted = true;
      bindVisibility();
      if (socket) sendHeld();
      else void open();
      let released = false;
      return () => {
        if (released) return;
        released = true;
        const count = (refs.get(channel) ?? 1) - 1;
        if (count > 0) {
          refs.set(channel, count);
          return;
        }
        refs.delete(channel);
        if (sent.delete(channel)) sendFrame({ type: 'unsubscribe', channels: [channel] });
      };
    },
    onMessage(listener) {
      messageListeners.add(listener);
      return () => void messageListeners.delete(listener);
    },
    onHealth(listener) {
      healthListeners.add(listener);
      return () => void healthListeners.delete(listener);
    },
    isHealthy: () => healthy,
    suspend() {
      suspended = true;
      drop();
    },
    resume() {
      suspended = false;
      wanted = true;
      bindVisibility();
      if (!socket) {
        // A wait or a ticket fetch from before the sign-in does not hold up the first open.
        drop();
        void open();
      }
    },
    reset() {
      drop();
      void open();
    },
    held: () => refs,
  };
}

export const liveSocket: LiveSocketClient = createLiveSocketClient();
registerUserReset('liveSocket', () => liveSocket.reset());
