// The fake backend's agent side: one-time tickets for the /agent socket, the cloud agent's warm-up,
// the user's own tools and the stored messages of a conversation.
//
// Scenario "agent": the agent protocol's turn scenario (agentProtocol.mjs), and
//   requireTicket   false: /agent admits any upgrade (default true: subprotocols "bearer" and an
//                   unused ticket of GET /agent/ticket)
//   ticket          false: GET /agent/ticket answers 503
//   tools           the list GET /tools answers ({tools: [...]}; default [])
//   toolAnswers     {name: answer} for POST /tools/{name}/call (default {ok: true, result: {echo: args}})
//   threadMessages  {threadId: [message, ...]} for GET /state/threads/{threadId}/messages
import { createAgentState, serveAgent } from './agentProtocol.mjs';
import { createTicketBook } from './tickets.mjs';

export function createAgentSide(getScenario) {
  const tickets = createTicketBook();
  let state = createAgentState();
  const agent = () => getScenario()?.agent ?? {};

  function reset() {
    tickets.reset();
    state = createAgentState();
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
    const messages = /^\/state\/threads\/([^/]+)\/messages$/.exec(path);
    if (method === 'GET' && messages) {
      const id = decodeURIComponent(messages[1]);
      return [200, { ok: true, messages: agent().threadMessages?.[id] ?? [] }];
    }
    return undefined;
  }

  /** Subprotocol check of an /agent upgrade: true when admitted. */
  function admit(protocols) {
    if (agent().requireTicket === false) return true;
    return tickets.admit(protocols);
  }

  function attach(ws) {
    // The backend records every frame of its sockets itself.
    serveAgent(ws, { state, scenario: agent });
  }

  return { http, admit, attach, reset };
}
