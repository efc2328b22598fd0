// The fake backend's live side: one-time tickets, the /live socket (subprotocols "bearer" and an
// unused ticket), its channels and the commands that test reconnection; and the cloud copies of
// the kill switch and God State, kept as state.
//
// Scenario "live": {
//   "requireTicket": true (default),
//   "onSubscribe": { [channel]: [message, ...] }   sent when a socket subscribes to the channel
// }
// Scenario "state": { "killSwitch": {...record}, "godMode": {...record} } as the starting state.
//
// Control endpoints (never recorded):
//   POST /__fake/live/push     {channel?, message}: to every /live socket holding the channel (all without one)
//   POST /__fake/live/command  {command: "reconnect" | "close" | "silent" | "speak"}
//   GET  /__fake/live/sockets  [{open, subscribed: [...], visible}] of every /live socket so far
//   GET  /__fake/state         {killSwitch, godMode}
import { createTicketBook } from './tickets.mjs';

export function createLiveSide(getScenario, log) {
  const tickets = createTicketBook();
  const sockets = [];
  let state = freshState(getScenario());

  function freshState(scenario) {
    const start = scenario?.state ?? {};
    return {
      killSwitch: { active: false, reason: null, set_at_ms: null, mode: 'cancel', per_exchange: {}, ...(start.killSwitch ?? {}) },
      godMode: { active: false, expires_at_ms: null, reason: '', ...(start.godMode ?? {}) },
    };
  }

  function send(entry, message) {
    if (entry.silent || entry.ws.readyState !== 1) return;
    entry.ws.send(typeof message === 'string' ? message : JSON.stringify(message));
  }

  /** Handlers of plain requests: [status, body] or undefined when the path is not ours. */
  function http(method, path, body) {
    if (method === 'GET' && path === '/live/ticket') {
      return [200, { ticket: tickets.issue() }];
    }
    if (path === '/state/kill-switch') {
      if (method === 'GET') return [200, { kill_switch: state.killSwitch }];
      if (method === 'POST') {
        const b = body && typeof body === 'object' ? body : {};
        const record = {
          active: Boolean(b.active),
          reason: b.active ? (b.reason || null) : null,
          set_at_ms: b.active ? Date.now() : null,
          mode: b.mode === 'flatten' ? 'flatten' : 'cancel',
        };
        if (typeof b.exchange === 'string' && b.exchange !== '') {
          const per = { ...state.killSwitch.per_exchange };
          if (record.active) per[b.exchange] = record;
          else {
            // a release lifts the key and the narrower stops it covers, as the client does
            for (const key of Object.keys(per)) if (key === b.exchange || covers(b.exchange, key)) delete per[key];
          }
          state.killSwitch = { ...state.killSwitch, per_exchange: per };
        } else {
          state.killSwitch = { ...state.killSwitch, ...record, per_exchange: record.active ? state.killSwitch.per_exchange : {} };
        }
        return [200, { ok: true, actions: { cancelled: 0, closed: [], cancel_failures: [], close_failures: [], skipped: [] } }];
      }
    }
    if (path === '/state/god-mode') {
      if (method === 'GET') return [200, { god_mode: state.godMode }];
      if (method === 'POST') {
        const b = body && typeof body === 'object' ? body : {};
        state.godMode = {
          active: Boolean(b.active),
          expires_at_ms: b.active ? (Number(b.expires_at_ms) || null) : null,
          reason: typeof b.reason === 'string' ? b.reason : '',
        };
        return [200, { ok: true, god_mode: state.godMode }];
      }
    }
    if (method === 'POST' && path === '/me/attention') return [200, { ok: true }];
    return undefined;
  }

  /** Subprotocol check of a /live upgrade: true when admitted. */
  function admit(protocols) {
    if (getScenario()?.live?.requireTicket === false) return true;
    return tickets.admit(protocols);
  }

  function attach(ws) {
    const entry = { ws, subscribed: new Set(), visible: null, silent: false };
    sockets.push(entry);
    ws.on('message', (data, isBinary) => {
      if (isBinary) return;
      let message;
      try {
        message = JSON.parse(data.toString('utf8'));
      } catch {
        return;
      }
      if (message?.type === 'subscribe' && Array.isArray(message.channels)) {
        for (const channel of message.channels) {
          entry.subscribed.add(channel);
          for (const m of getScenario()?.live?.onSubscribe?.[channel] ?? []) send(entry, m);
        }
      } else if (message?.type === 'unsubscribe' && Array.isArray(message.channels)) {
        for (const channel of message.channels) entry.subscribed.delete(channel);
      } else if (message?.type === 'visibility') {
        entry.visible = Boolean(message.visible);
      }
    });
    return entry;
  }

  const control = {
    'POST /__fake/live/push': (body) => {
      const { channel, message } = body ?? {};
      let sent = 0;
      for (const entry of sockets) {
        if (entry.ws.readyState !== 1 || (channel && !entry.subscribed.has(channel))) continue;
        send(entry, message);
        sent += 1;
      }
      return [200, { ok: true, sent }];
    },
    'POST /__fake/live/command': (body) => {
      const command = body?.command;
      for (const entry of sockets) {
        if (entry.ws.readyState !== 1) continue;
        if (command === 'reconnect') send(entry, { type: 'reconnect' });
        else if (command === 'close') entry.ws.close(1012, 'restart');
        else if (command === 'silent') entry.silent = true;
        else if (command === 'speak') entry.silent = false;
        else return [400, { error: `unknown command: ${command}` }];
      }
      return [200, { ok: true }];
    },
    'GET /__fake/live/sockets': () => [200, sockets.map((e) => ({
      open: e.ws.readyState === 1, subscribed: [...e.subscribed].sort(), visible: e.visible,
    }))],
    'GET /__fake/state': () => [200, state],
  };

  return {
    http,
    admit,
    attach,
    control,
    isSilent: (entry) => entry?.silent === true,
    reset: () => {
      state = freshState(getScenario());
    },
  };
}

const MODES = { paper: 'paper', testnet: 'paper', demo: 'paper', live: 'live' };

function scope(key) {
  const [exchange = '', ...rest] = key.toLowerCase().split(/[:#]/).map((p) => p.trim()).filter(Boolean);
  let mode;
  let account;
  for (const part of rest) {
    if (mode === undefined && MODES[part]) mode = MODES[part];
    else if (account === undefined && part !== 'default') account = part;
  }
  return { exchange, mode, account };
}

/** Whether releasing `target` also lifts the stop under `key`, by the client's own rule. */
function covers(target, key) {
  const t = scope(target);
  const k = scope(key);
  if (t.exchange !== k.exchange) return false;
  if (t.account !== undefined) return k.account === t.account;
  if (t.mode !== undefined) return k.account === undefined && k.mode === t.mode;
  return true;
}
