// Dictation: the text rules, and a session against a fake socket and fake timers.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import {
  applyFinal, applyInterim, applyUserEdit, caretAfterChange, dropGrey, keepGrey, startText, type DictationText,
} from '../src/chat/dictation/dictationText';
import { DictationSession, type DictationDeps, type DictationSocket } from '../src/chat/dictation/dictationSession';
import { codeOfError, type TicketResult } from '../src/chat/dictation/ticket';
import { dictationSocketUrl } from '../src/chat/dictation/useDictation';

const run = (m: DictationText, steps: Array<['i' | 'f', string]>) => steps.reduce((acc, [kind, w]) => (kind === 'i' ? applyInterim(acc, w) : applyFinal(acc, w)), m);

describe('dictation text', () => {
  it.each([
    ['abcdef', 3, [['f', 'hello']], 'abc hello def'],
    ['', 0, [['i', 'hel'], ['i', 'hello wor'], ['f', 'hello world']], 'hello world'],
    ['word', 4, [['f', ',']], 'word,'],
    ['word', 4, [['f', 'next'], ['f', '.']], 'word next.'],
    ['日本語', 3, [['f', '。']], '日本語。'],
    ['日本語', 3, [['f', 'テスト']], '日本語テスト'],
    ['hello', 5, [['f', '世界']], 'hello世界'],
    ['a', 1, [['i', 'b'], ['i', ''], ['f', '']], 'a'],
    ['say ', 4, [['f', '  spaced  ']], 'say spaced'],
  ] as Array<[string, number, Array<['i' | 'f', string]>, string]>)('%j at %i with %j gives %j', (text, caret, steps, out) => {
    expect(run(startText(text, caret), steps).text).toBe(out);
  });

  it('grey words: kept as text at the end, or dropped on cancel', () => {
    const m = applyInterim(startText('abc', 3), 'maybe');
    expect(m.text).toBe('abc maybe');
    expect(m.interim).toEqual({ start: 3, end: 9 });
    expect(keepGrey(m)).toMatchObject({ text: 'abc maybe', interim: null, anchor: 9 });
    expect(dropGrey(m)).toMatchObject({ text: 'abc', interim: null, anchor: 3 });
  });

  it('an edit inside the grey words makes them text and skips the rest of that phrase', () => {
    let m = applyInterim(startText('note:', 5), 'buy ten');
    expect(m.text).toBe('note: buy ten');
    m = applyUserEdit(m, 'note: buy 10');
    expect(m).toMatchObject({ suppress: true, interim: null, anchor: 12 });
    m = applyInterim(m, 'buy ten btc');
    expect(m.text).toBe('note: buy 10');
    m = applyFinal(m, 'buy ten btc');
    expect(m.text).toBe('note: buy 10');
    m = applyFinal(m, 'now');
    expect(m.text).toBe('note: buy 10 now');
  });

  it('edits before the grey words shift them; edits after leave them', () => {
    const m = applyInterim(startText('ab cd', 2), 'x');
    expect(m.text).toBe('ab x cd');
    expect(applyUserEdit(m, 'Zab x cd')).toMatchObject({ interim: { start: 3, end: 5 }, anchor: 3 });
    expect(applyUserEdit(m, 'ab x cdQ')).toMatchObject({ interim: { start: 2, end: 4 }, anchor: 2 });
  });

  it('without grey words the insertion point follows typing', () => {
    const m = startText('abcdef', 3);
    expect(applyUserEdit(m, 'XYabcdef').anchor).toBe(5);
    expect(applyUserEdit(m, 'abcdefZ').anchor).toBe(3);
    expect(applyUserEdit(m, 'abQQQQf').anchor).toBe(6);
    expect(applyUserEdit(m, 'abc!def').anchor).toBe(4);
  });

  it('moves the caret with the dictated change', () => {
    expect(caretAfterChange('abc def', 'abc hello def', 7)).toBe(13);
    expect(caretAfterChange('abc def', 'abc hello def', 1)).toBe(1);
    expect(caretAfterChange('abc maybe', 'abc maybe not', 9)).toBe(13);
    expect(caretAfterChange('ab XY cd', 'ab Z cd', 4)).toBe(4);
  });
});

describe('ticket errors', () => {
  it.each([
    ['Error: feature_disabled for this plan', 'feature_disabled'],
    ['backend said transcription_unavailable', 'transcription_unavailable'],
    ['HTTP 401', 'not_signed_in'],
    ['Unauthorized', 'not_signed_in'],
    ['Could not connect to host', 'network'],
    ['request timed out', 'network'],
    ['DNS lookup failed', 'network'],
    ['HTTP 500', 'transcription_unavailable'],
  ])('%s is %s', (text, code) => expect(codeOfError(new Error(text))).toBe(code));

  it('builds the socket address from the API base', () => {
    expect(dictationSocketUrl('https://api.example.com/')).toBe('wss://api.example.com/dictation');
    expect(dictationSocketUrl('http://127.0.0.1:4100/v1')).toBe('ws://127.0.0.1:4100/v1/dictation');
  });
});

class FakeSocket implements DictationSocket {
  readyState = 0;
  binaryType = 'blob';
  onopen: DictationSocket['onopen'] = null;
  onmessage: DictationSocket['onmessage'] = null;
  onclose: DictationSocket['onclose'] = null;
  onerror: DictationSocket['onerror'] = null;
  sent: Array<string | ArrayBuffer> = [];
  closed: number | null = null;
  constructor(readonly protocols: string[]) {}
  send(data: string | ArrayBuffer) {
    this.sent.push(data);
  }
  close(code?: number) {
    this.closed = code ?? null;
    this.readyState = 3;
  }
  open() {
    this.readyState = 1;
    this.onopen?.({});
  }
  say(msg: unknown) {
    this.onmessage?.({ data: typeof msg === 'string' ? msg : JSON.stringify(msg) });
  }
  drop() {
    this.readyState = 3;
    this.onclose?.({});
  }
  texts() {
    return this.sent.filter((d): d is string => typeof d === 'string').map((d) => JSON.parse(d).type);
  }
  frames() {
    return this.sent.filter((d): d is ArrayBuffer => typeof d !== 'string').map((b) => new Int16Array(b)[0]);
  }
}

function harness(ticket: () => Promise<TicketResult> = async () => ({ ticket: 'T1' })) {
  const field = { text: 'abc', caret: 3 };
  const sockets: FakeSocket[] = [];
  let frame: ((pcm: ArrayBuffer) => void) | null = null;
  const capture = { stop: vi.fn() };
  const deps: DictationDeps = {
    supported: () => true,
    startCapture: async (cb) => {
      frame = cb.onFrame;
      return capture;
    },
    fetchTicket: vi.fn(ticket),
    openSocket: (protocols) => {
      const s = new FakeSocket(protocols);
      sockets.push(s);
      return s;
    },
    language: () => 'en',
    playSound: vi.fn(),
    readField: () => ({ ...field }),
    writeField: (text) => void (field.text = text),
    onChange: () => undefined,
    now: () => Date.now(),
  };
  const session = new DictationSession(deps);
  const frameNo = (n: number) => new Int16Array([n, ...new Array(1599).fill(0)]).buffer;
  return {
    session, field, sockets, capture, deps,
    sendFrame: (n: number) => frame?.(frameNo(n)),
    last: () => sockets.at(-1)!,
  };
}

const flush = () => vi.advanceTimersByTimeAsync(0);

describe('dictation session', () => {
  beforeEach(() => vi.useFakeTimers({ now: 1_000_000 }));
  afterEach(() => vi.useRealTimers());

  it('speaks the socket protocol; grey then final words; non-JSON ignored; stop ends on done', async () => {
    const h = harness();
    h.session.start();
    await flush();
    expect(h.last().protocols).toEqual(['bearer', 'T1']);
    expect(h.last().binaryType).toBe('arraybuffer');
    await vi.advanceTimersByTimeAsync(300);
    h.sendFrame(1);
    h.last().open();
    expect(h.last().texts()).toEqual(['start']);
    expect(JSON.parse(h.last().sent[0] as string)).toEqual({ type: 'start', lang: 'en' });
    expect(h.last().frames()).toEqual([1]);
    h.last().say('ready');
    h.last().onmessage?.({ data: new ArrayBuffer(4) });
    h.last().say({ type: 'interim', text: 'hello' });
    expect(h.field.text).toBe('abc hello');
    expect(h.session.current.interim).toEqual({ start: 3, end: 9 });
    h.last().say({ type: 'final', text: 'hello there' });
    expect(h.field.text).toBe('abc hello there');
    h.session.stop();
    expect(h.session.current.state).toBe('finishing');
    expect(h.last().texts().at(-1)).toBe('stop');
    h.last().say({ type: 'final', text: 'friend' });
    h.last().say({ type: 'done' });
    expect(h.session.current.state).toBe('idle');
    expect(h.field.text).toBe('abc hello there friend');
    expect(h.last().closed).toBe(1000);
  });

  it('discards the first 250 ms and queues frames until the socket opens', async () => {
    const h = harness();
    h.session.start();
    await flush();
    h.sendFrame(1);
    await vi.advanceTimersByTimeAsync(250);
    h.sendFrame(2);
    h.sendFrame(3);
    h.last().open();
    expect(h.last().frames()).toEqual([2, 3]);
  });

  it('reconnects after 500, 1,500 and 3,000 ms and resends the unfinished phrase; the fourth drop ends it', async () => {
    const h = harness();
    h.session.start();
    await vi.advanceTimersByTimeAsync(300);
    h.last().open();
    h.sendFrame(1);
    h.last().say({ type: 'final', text: 'one' });
    h.sendFrame(2);
    h.sendFrame(3);
    h.last().say({ type: 'interim', text: 'two' });
    h.last().drop();
    expect(h.session.current.reconnecting).toBe(true);
    expect(h.field.text).toBe('abc one two');
    await vi.advanceTimersByTimeAsync(499);
    expect(h.sockets).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(h.sockets).toHaveLength(2);
    h.last().open();
    expect(h.last().frames()).toEqual([1, 2, 3]);
    h.last().drop();
    await vi.advanceTimersByTimeAsync(1499);
    expect(h.sockets).toHaveLength(2);
    await vi.advanceTimersByTimeAsync(1);
    expect(h.sockets).toHaveLength(3);
    h.last().drop();
    await vi.advanceTimersByTimeAsync(2999);
    expect(h.sockets).toHaveLength(3);
    await vi.advanceTimersByTimeAsync(1);
    expect(h.sockets).toHaveLength(4);
    expect(h.session.current.error).toBeNull();
    h.last().drop();
    expect(h.session.current.state).toBe('idle');
    expect(h.session.current.error).toBe('Connection lost. Your words so far are kept.');
    expect(h.field.text).toBe('abc one two');
  });

  it('a "ready" resets the reconnect count', async () => {
    const h = harness();
    h.session.start();
    await flush();
    for (let i = 0; i < 5; i++) {
      h.last().open();
      h.last().say({ type: 'ready' });
      h.last().drop();
      await vi.advanceTimersByTimeAsync(500);
    }
    expect(h.session.current.state).toBe('recording');
    expect(h.sockets).toHaveLength(6);
  });

  it('stop while the socket is connecting sends "stop" as it opens; the finishing time-out keeps the words', async () => {
    const h = harness();
    h.session.start();
    await flush();
    h.session.stop();
    expect(h.session.current.state).toBe('finishing');
    h.last().open();
    expect(h.last().texts()).toEqual(['start', 'stop']);
    h.last().say({ type: 'interim', text: 'late' });
    await vi.advanceTimersByTimeAsync(5000);
    expect(h.session.current.state).toBe('idle');
    expect(h.field.text).toBe('abc late');
  });

  it('"limit" shows the notice without ending; the local 10-minute timer stops it', async () => {
    const h = harness();
    h.session.start();
    await flush();
    h.last().open();
    h.last().say({ type: 'error', code: 'limit' });
    expect(h.session.current.notice).toBe('Dictation stops after 10 minutes. Your words are kept.');
    expect(h.session.current.state).toBe('recording');
    for (let i = 0; i < 20; i++) {
      await vi.advanceTimersByTimeAsync(30_000);
      h.last().say({ type: 'interim', text: `w${i}` });
    }
    expect(h.session.current.state).toBe('finishing');
    expect(h.last().texts().at(-1)).toBe('stop');
  });

  it('a minute of silence stops it; another error code ends it with the unavailable text', async () => {
    const h = harness();
    h.session.start();
    await flush();
    h.last().open();
    await vi.advanceTimersByTimeAsync(60_000);
    expect(h.session.current.notice).toBe('Stopped listening after a minute of silence.');
    expect(h.session.current.state).toBe('finishing');
    const g = harness();
    g.session.start();
    await flush();
    g.last().open();
    g.last().say({ type: 'error', code: 'boom' });
    expect(g.session.current).toMatchObject({ state: 'idle', error: 'Voice input is temporarily unavailable. You can keep typing.' });
  });

  it.each([
    ['not_signed_in', 'Sign in again to use voice input.'],
    ['network', 'Could not reach the server. Check your connection and try again.'],
    ['feature_disabled', 'Voice input is temporarily unavailable. You can keep typing.'],
  ])('ticket failure %s ends with its text', async (code, text) => {
    const h = harness(async () => ({ code }));
    h.session.start();
    await flush();
    expect(h.session.current).toMatchObject({ state: 'idle', error: text });
    expect(h.capture.stop).toHaveBeenCalled();
  });

  it('cancel drops the grey words; late messages of an ended attempt do nothing', async () => {
    const h = harness();
    h.session.start();
    await flush();
    const first = h.last();
    first.open();
    first.say({ type: 'interim', text: 'grey' });
    h.session.cancel();
    expect(h.field.text).toBe('abc');
    expect(first.onmessage).toBeNull();
  });
});
