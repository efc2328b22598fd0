// The fake backend's dictation side: one-time tickets for the /dictation socket and a scripted
// transcriber on it.
//
// Scenario "dictation":
//   ticket        false: GET /dictation/ticket answers 503 {error: "transcription_unavailable"};
//                 a text: answers 200 {error: that code}
//   connections   [{events, stopText}] one script per socket in turn, the last one repeating:
//                 events  [{at, type, text?, code?}] after the socket's `at`-th audio frame:
//                         "interim" / "final" {text}, "error" {code}, or "drop" (the socket is cut)
//                 stopText the last "final" sent in answer to "stop" (default "")
//                 holdReady true: "ready" waits for POST /__fake/release
//                 silentStop true: "stop" is not answered
// The socket admits only the subprotocols "bearer" and an unused ticket and selects "bearer"; it
// answers "start" with "ready" and "stop" with the last "final" and "done". Every binary frame must
// be 3,200 bytes (100 ms of 16 kHz 16-bit mono): another size is answered with error "bad_frame".
// Each frame is recorded as {kind: "dictation-frame", connection, index, bytes, sha1}.
import { createHash } from 'node:crypto';
import { createTicketBook } from './tickets.mjs';

export const FRAME_BYTES = 3200;

export function createDictationSide(getScenario, log, hold = async () => {}) {
  const tickets = createTicketBook();
  let connections = 0;
  const scenario = () => getScenario()?.dictation ?? {};

  function reset() {
    tickets.reset();
    connections = 0;
  }

  function http(method, url) {
    if (method !== 'GET' || url.pathname !== '/dictation/ticket') return undefined;
    const ticket = scenario().ticket;
    if (ticket === false) return [503, { error: 'transcription_unavailable' }];
    if (typeof ticket === 'string') return [200, { error: ticket }];
    return [200, { ticket: tickets.issue() }];
  }

  function admit(protocols) {
    return tickets.admit(protocols);
  }

  function attach(ws) {
    const connection = connections;
    connections += 1;
    const scripts = scenario().connections ?? [{ events: [] }];
    const script = scripts[Math.min(connection, scripts.length - 1)] ?? { events: [] };
    let frames = 0;
    let dropped = false;
    // The drop comes after what was sent before it: cut at once, the socket could lose an interim still queued.
    let sent = Promise.resolve();
    const send = (message) => {
      sent = new Promise((resolve) => ws.send(JSON.stringify(message), () => resolve()));
    };
    ws.on('message', (data, isBinary) => {
      // Messages that came in the same read as the drop are still handed over; a cut socket hears none.
      if (dropped) return;
      if (isBinary) {
        frames += 1;
        log.push({ kind: 'dictation-frame', connection, index: frames, bytes: data.length, sha1: createHash('sha1').update(data).digest('hex') });
        if (data.length !== FRAME_BYTES) {
          send({ type: 'error', code: 'bad_frame' });
          return;
        }
        for (const event of (script.events ?? []).filter((e) => e.at === frames)) {
          if (event.type === 'drop') {
            dropped = true;
            void sent.then(() => ws.terminate());
          } else if (event.type === 'error') send({ type: 'error', code: event.code ?? 'transcription_failed' });
          else send({ type: event.type, text: event.text ?? '' });
        }
        return;
      }
      let message;
      try {
        message = JSON.parse(data.toString('utf8'));
      } catch {
        return;
      }
      if (message?.type === 'start') {
        if (script.holdReady) void hold().then(() => send({ type: 'ready' }));
        else send({ type: 'ready' });
      } else if (message?.type === 'stop' && !script.silentStop) {
        send({ type: 'final', text: script.stopText ?? '' });
        send({ type: 'done' });
      }
    });
  }

  return { http, admit, attach, reset };
}
