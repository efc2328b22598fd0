// A WebSocket stand-in driven by the test: it records what the page sends, and the test opens,
// speaks and closes it.
type Handler = (event: { data?: unknown }) => void;

export class FakeSocket {
  static CONNECTING = 0;
  static OPEN = 1;
  readyState = 0;
  sent: string[] = [];
  closed = false;
  private handlers = new Map<string, Handler[]>();

  constructor(readonly url: string, readonly protocols: string[] = []) {}

  addEventListener(type: string, handler: Handler): void {
    this.handlers.set(type, [...(this.handlers.get(type) ?? []), handler]);
  }

  send(data: string): void {
    if (this.readyState !== 1) throw new Error('not open');
    this.sent.push(data);
  }

  close(): void {
    if (this.closed) return;
    this.closed = true;
    this.readyState = 3;
    this.emit('close', {});
  }

  /** Frames sent, parsed where they are JSON. */
  frames(): unknown[] {
    return this.sent.map((s) => {
      try {
        return JSON.parse(s);
      } catch {
        return s;
      }
    });
  }

  open(): void {
    this.readyState = 1;
    this.emit('open', {});
  }

  receive(data: unknown): void {
    this.emit('message', { data: typeof data === 'string' ? data : JSON.stringify(data) });
  }

  /** The server ends the connection (or the handshake failed). */
  drop(): void {
    this.emit('error', {});
    this.close();
  }

  private emit(type: string, event: { data?: unknown }): void {
    for (const handler of this.handlers.get(type) ?? []) handler(event);
  }
}
