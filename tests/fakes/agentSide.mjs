// The fake backend's agent side: one-time tickets for the /agent socket, the cloud agent's warm-up,
// the user's own tools and the stored messages of a conversation.
//
// Scenario "agent": the agent protocol's turn scenario (agentProtocol.mjs), and
//   requireTicket   false: /agent admits any upgrade (default true: subprotocols "bearer" and an
//                   unused ticket of GET /agent/ticket)
//   ticket          false: GET /agent/ticket answers 503
//   tools           the list GET /tools answers ({tools: [...]}; default [])
//   toolAnswers     {name: answer} for POST /tools/{name}/call (default {ok: true, result: {echo: args}})
//   threadMessages  {threadId: [message, ...]} for GET /state/threads/{threadId}/messages (the start
//                   of the messages kept; POST /state/threads/{threadId}/messages appends to them)
//   threads         [CloudThread, ...]: the stored conversation list at start (GET /state/threads
//                   lists it, newest first; POST stores one by threadId; DELETE removes one)
//   threadsCap      GET /state/threads lists at most this many and says has_more (default 1000)
// Control: POST /__fake/agent/drop ends every open /agent socket without a close handshake, as a
// network drop does (answers {dropped: n}).
import { createAgentState, serveAgent } from './agentProtocol.mjs';
import { createTicketBook } from './tickets.mjs';

// hold: resolves when held turn steps may go on; effects: what a tool step's `effect` runs;
// compose(text, language): a turn's steps when the scenario has none for it, or null (see
// agentProtocol.mjs).
export function createAgentSide(getScenario, hold = null, effects = {}, compose = null) {
  const tickets = createTicketBook();
  let state = createAgentState();
  const agent = () => getScenario()?.agent ?? {};
  let threads = null;
  let messages = null;
  const sockets = new Set();
  // The stored list and messages start from the scenario on first use after a reset.
  const threadStore = () => (threads ??= new Map((agent().threads ?? []).map((t) => [t.threadId, structuredClone(t)])));
  const messageStore = () => (messages ??= new Map(Object.entries(structuredClone(agent().threadMessages ?? {}))));

  function reset() {
    tickets.reset();
    state = createAgentState();
    threads = null;
    messages = null;
  }

  /** [status, body] of a plain request, or undefined when the path is not ours. */
  function http(method, url, body) {
    const path = url.pathname;
    if (method === 'GET' && path === '/agent/ticket') {
      if (agent().ticket === false) return [503, { error: 'agent unavailable' }];
      return [200, { ticket: tickets.issue() }];
    }
    if (method === 'GET' && path === '/agent/prewarm') return [200, { ok: true }];
    if (method === 'GET' && path === '/tools') return [200, { tools: agent().tools ?? [] }];
    const call = /^\/tools\/([^/]+)\/call$/.exec(path);
    if (method === 'POST' && call) {
      const name = decodeURIComponent(call[1]);
      const answer = agent().toolAnswers?.[name];
      return [200, answer ?? { ok: true, result: { echo: body?.args ?? null } }];
    }
    const messagesPath = /^\/state\/threads\/([^/]+)\/messages$/.exec(path);
    if (messagesPath) {
      const id = decodeURIComponent(messagesPath[1]);
      if (method === 'GET') return [200, { ok: true, messages: messageStore().get(id) ?? [] }];
      if (method === 'POST') {
        if (!Array.isArray(body?.messages)) return [400, { error: 'messages must be a list' }];
        messageStore().set(id, [...(messageStore().get(id) ?? []), ...body.messages]);
        return [200, { ok: true }];
      }
    }
    if (path === '/state/threads') {
      if (method === 'GET') {
        const cap = agent().threadsCap ?? Number(url.searchParams.get('limit') ?? 1000);
        const all = [...threadStore().values()].sort((a, b) => (Number(b.updated_at) || 0) - (Number(a.updated_at) || 0));
        return [200, { ok: true, threads: all.slice(0, cap), has_more: all.length > cap }];
      }
      if (method === 'POST') {
        if (typeof body?.threadId !== 'string' || body.threadId === '') return [400, { error: 'threadId is required' }];
        threadStore().set(body.threadId, body);
        return [200, { ok: true }];
      }
    }
    const one = /^\/state\/threads\/([^/]+)$/.exec(path);
    if (method === 'DELETE' && one) {
      const id = decodeURIComponent(one[1]);
      const had = threadStore().delete(id);
      messageStore().delete(id);
      return had ? [200, { ok: true }] : [404, { error: 'thread not found' }];
    }
    return undefined;
  }

  /** Subprotocol check of an /agent upgrade: true when admitted. */
  function admit(protocols) {
    if (agent().requireTicket === false) return true;
    return tickets.admit(protocols);
  }

  function attach(ws) {
    sockets.add(ws);
    ws.once('close', () => sockets.delete(ws));
    // The backend records every frame of its sockets itself.
    serveAgent(ws, { state, scenario: agent, hold, effects, compose });
  }

  const control = {
    'POST /__fake/agent/drop': () => {
      const open = [...sockets];
      for (const ws of open) ws.terminate();
      return [200, { dropped: open.length }];
    },
  };

  return { http, admit, attach, reset, control };
}
