// The agent's JSON-RPC as the fakes speak it, shared by the local agent server (agent-server.mjs)
// and the backend's /agent socket (backend.mjs). One object per text frame; requests {id, method,
// params}, answers {id, result} or {id, error: {message}}, notifications {method, params}.
//
// Scenario (the FAKE_AGENT_SCENARIO file itself, or the backend scenario's "agent"):
//   harness        true: initialize declares capabilities.harness
//   replies        [{match, flags?, steps}, ...]: a turn whose text matches the regular expression
//                  `match` plays the first such reply's steps, before `turns` is consulted
// A server given `compose(text, language)` asks it next for a turn's steps (null: not answered
// there); the language is the turn's, else the one its thread was started or resumed with.
//   turns          [[step, ...], ...]: turn n plays turns[n] (the last list repeats); without it each
//                  turn answers "echo: <text>" in one agent message
//   resume         "slow": thread/resume is answered after resumeDelayMs (default 20000);
//                  "missing": never answered
//   ping           "missing": pings are never answered
//   threadNotFound n: the first n turn/start requests fail with "thread not found"
//   turnStartError text: those n failures carry this text instead (an ordinary failure)
//   approvalPolicies true: a thread's approval policy is the last `approvalPolicy` its thread/start,
//                  thread/resume or turn/start named; under "never" the agent asks nothing (an
//                  elicitation step goes on as if accepted). Without it every approval is asked.
//   holdAnswers    [method, ...]: a request of these methods is answered only once the server's
//                  holder (`hold(method)`) lets it go; a server given no holder answers at once
// Each turn with text starts with item/started and item/completed of the user's message (type
// userMessage, `content` the turn's text parts), as the agent reports it.
// thread/resume answers with the thread's completed turns (the user's text, tool calls, agent messages
// and scans); thread/close only unloads the thread, so a later resume still finds them.
// Steps of a turn (threadId and turnId are added to every notification's params, and to a request's):
//   {say, chunks?, id?}        an agent message: item/started, `chunks` deltas (default 1), item/completed
//   {reason, id?}              a reasoning item, likewise
//   {scan, text?, id?}         a Sentinel scan item: item/started and item/completed of type
//                              "sentinelScan" with the object `scan` as its JSON `meta`
//   {tool, server?, arguments?, result?, error?, id?, during?, progress?}   a tool item: item/started,
//                              then its `progress` (a text: item/mcpToolCall/progress with that message;
//                              an object {phase, done, total}: item/progress), then the steps of
//                              `during` (the call in flight: an elicitation, say), then
//                              item/completed with the result text (objects as JSON) or {error: {message}}
//                              With `effect` (a name of the server's `effects`): the call runs it
//                              with `arguments` once `during` is through, unless the user declined
//                              an approval asked there (then it fails "declined by the user"); its
//                              {ok: false, detail} fails the call with the detail, else its answer
//                              is the result
//   {..., when}                any step: played only when the turn's outcome so far is `when`:
//                              "accepted" or "declined" (the last approval asked), then "done" or
//                              "failed" once an effect ran (a declined one stays "declined")
//   {notify, params?}          any notification (errors, notices, tokenUsage, compaction, expiry ...)
//   {request, params?, expire?} a request of the agent (elicitation, question, permissions,
//                              item/tool/call, app/action); the turn waits for the answer. With
//                              `expire`, it does not: item/tool/requestUserInput/expired names the
//                              request's id, and an answer that comes later is recorded and ignored
//   {waitFor}                  waits until the client sends a frame with this method
//   {hold: true}               waits until the fake lets held steps go (the backend's POST
//                              /__fake/release); a server given no holder goes straight on
//   {raw} / {binary}           a text frame as it stands / a binary frame
//   {drop: true}               ends the socket without a close handshake
//   {noCompletion: true}       as the last step: the turn ends without turn/completed
// Every frame received is handed to `record` (unparsable text as {raw}, binary as {binaryLength}),
// answers to the agent's requests included.

export function createAgentState() {
  return { threads: 0, turnCount: 0, turnStarts: 0, turns: new Map(), languages: new Map() };
}

function turnText(params) {
  return (params.input ?? []).filter((p) => p?.type === 'text').map((p) => p.text).join(' ');
}

function echoSteps(params) {
  return [{ say: `echo: ${turnText(params)}` }];
}

function matchedReply(replies, params) {
  if (!Array.isArray(replies)) return null;
  const text = turnText(params);
  for (const reply of replies) {
    try {
      if (typeof reply?.match === 'string' && Array.isArray(reply.steps) && new RegExp(reply.match, reply.flags ?? '').test(text)) return reply.steps;
    } catch {
      // an unreadable pattern matches nothing
    }
  }
  return null;
}

/** Serves one socket (a `ws` WebSocket) with the agent protocol. */
export function serveAgent(socket, { state, scenario, record = () => {}, hold = null, effects = {}, compose = null }) {
  const agent = () => scenario() ?? {};
  let nextId = 1;
  const waiting = new Map();
  const waitingFor = [];

  const send = (message) => {
    if (socket.readyState === 1) socket.send(typeof message === 'string' ? message : JSON.stringify(message));
  };
  /** Sends a request of the agent; returns its id. */
  const ask = (method, params, resolve = () => {}) => {
    const id = `agent-${nextId++}`;
    waiting.set(id, resolve);
    send({ id, method, params });
    return id;
  };
  const request = (method, params) => new Promise((resolve) => ask(method, params, resolve));
  const waitFor = (method) => new Promise((resolve) => waitingFor.push({ method, resolve }));
  state.policies ??= new Map();
  const notePolicy = (threadId, params) => {
    if (typeof threadId === 'string' && typeof params?.approvalPolicy === 'string') state.policies.set(threadId, params.approvalPolicy);
  };
  const policyOf = (threadId) => (agent().approvalPolicies ? state.policies.get(threadId) ?? 'on-request' : 'on-request');

  async function play(threadId, steps, input = [], turn = state.turnCount) {
    // Every notification and request of a turn names its thread and the turn, as the agent does.
    const notify = (method, params = {}) => send({ method, params: { threadId, turnId: `turn-${turn}`, ...params } });
    let item = 0;
    const itemId = (step) => step.id ?? `item-${turn + 1}-${++item}`;
    // A turn's notifications name that turn, also while another one plays beside it.
    notify('turn/started', { turnId: `turn-${turn}` });
    approval = null;
    // The agent reports the user's message as the turn's first item, and a resumed thread answers
    // with it first among the turn's items.
    const said = [];
    if (input.length > 0) {
      const user = { id: `user-${turn}`, type: 'userMessage', content: input };
      notify('item/started', { itemId: user.id, item: user });
      notify('item/completed', { itemId: user.id, item: user });
      said.push(user);
    }
    if ((await playSteps(threadId, steps, notify, itemId, said, `turn-${turn}`)) === 'ended') return;
    if (steps.at(-1)?.noCompletion) return;
    notify('turn/completed', { turnId: `turn-${turn}` });
    state.turns.get(threadId)?.push({ items: said });
  }

  // The turn's outcome so far (the `when` of a step): null, 'accepted', 'declined', 'done', 'failed'.
  let approval = null;

  async function playSteps(threadId, steps, notify, itemId, said, turnId = null) {
    for (const step of steps) {
      if (socket.readyState !== 1) return 'ended';
      if (step.when !== undefined && step.when !== approval) continue;
      if (step.say !== undefined || step.reason !== undefined) {
        const id = itemId(step);
        const text = step.say ?? step.reason;
        const type = step.say !== undefined ? 'agentMessage' : 'reasoning';
        const method = step.say !== undefined ? 'item/agentMessage/delta' : 'item/reasoning/delta';
        notify('item/started', { itemId: id, item: { id, type, text: '' } });
        const chunks = Math.max(1, step.chunks ?? 1);
        const size = Math.ceil(text.length / chunks);
        for (let i = 0; i < text.length; i += size) notify(method, { itemId: id, delta: text.slice(i, i + size) });
        notify('item/completed', { itemId: id, item: { id, type, text } });
        if (step.say !== undefined) said.push({ id, type, text });
      } else if (step.scan !== undefined) {
        const id = itemId(step);
        const item = { id, type: 'sentinelScan', text: step.text ?? '', meta: JSON.stringify(step.scan) };
        notify('item/started', { itemId: id, item });
        notify('item/completed', { itemId: id, item });
        said.push(item);
      } else if (step.tool !== undefined) {
        const id = itemId(step);
        const base = { id, type: 'mcpToolCall', tool: step.tool, ...(step.server ? { server: step.server } : {}), arguments: step.arguments ?? {} };
        notify('item/started', { itemId: id, item: base });
        for (const p of Array.isArray(step.progress) ? step.progress : []) {
          if (typeof p === 'string') notify('item/mcpToolCall/progress', { itemId: id, message: p });
          else notify('item/progress', { itemId: id, progress: p });
        }
        if (Array.isArray(step.during) && (await playSteps(threadId, step.during, notify, itemId, said, turnId)) === 'ended') return 'ended';
        const done = { ...base };
        let ran = null;
        if (step.effect !== undefined) {
          if (approval === 'declined') ran = { ok: false, detail: 'declined by the user' };
          else ran = effects[step.effect]?.(step.arguments ?? {}, step) ?? { ok: false, detail: `no effect ${step.effect}` };
        }
        if (ran && approval !== 'declined') approval = ran.ok === false ? 'failed' : 'done';
        if (ran && ran.ok === false) done.error = { message: ran.detail ?? ran.error ?? 'failed' };
        else if (ran) done.result = { content: [{ type: 'text', text: JSON.stringify(ran) }] };
        else if (step.error !== undefined) done.error = { message: step.error };
        else done.result = { content: [{ type: 'text', text: typeof step.result === 'string' ? step.result : JSON.stringify(step.result ?? {}) }] };
        notify('item/completed', { itemId: id, item: done });
        said.push(done);
      } else if (step.notify !== undefined) {
        notify(step.notify, step.params ?? {});
      } else if (step.request === 'mcpServer/elicitation/request' && policyOf(threadId) === 'never') {
        approval = 'accepted';
      } else if (step.request !== undefined && step.expire) {
        const id = ask(step.request, { threadId, ...(turnId ? { turnId } : {}), ...(step.params ?? {}) });
        waiting.delete(id);
        notify('item/tool/requestUserInput/expired', { requestId: id });
      } else if (step.request !== undefined) {
        const answer = await request(step.request, { threadId, ...(turnId ? { turnId } : {}), ...(step.params ?? {}) });
        if (step.request === 'mcpServer/elicitation/request') approval = answer?.action === 'accept' ? 'accepted' : 'declined';
      } else if (step.waitFor !== undefined) {
        await waitFor(step.waitFor);
      } else if (step.hold) {
        if (hold) await hold();
      } else if (step.raw !== undefined) {
        send(String(step.raw));
      } else if (step.binary !== undefined) {
        socket.send(Buffer.from(String(step.binary)), { binary: true });
      } else if (step.drop) {
        socket.terminate();
        return 'ended';
      }
    }
    return 'played';
  }

  const handlers = {
    initialize: () => ({ userAgent: 'fake-agent-server', capabilities: agent().harness ? { harness: true } : {} }),
    'thread/start': (params) => {
      const id = `thread-${++state.threads}`;
      state.turns.set(id, []);
      notePolicy(id, params);
      if (typeof params?.language === 'string') state.languages?.set(id, params.language);
      return { thread: { id } };
    },
    'thread/resume': (params) => {
      notePolicy(params?.threadId, params);
      if (typeof params?.language === 'string' && typeof params?.threadId === 'string') state.languages?.set(params.threadId, params.language);
      const answer = () => ({ thread: { id: params?.threadId, turns: state.turns.get(params?.threadId) ?? [] } });
      if (agent().resume === 'missing') return undefined;
      if (agent().resume === 'slow') return new Promise((resolve) => setTimeout(() => resolve(answer()), agent().resumeDelayMs ?? 20_000));
      return answer();
    },
    // Closing unloads a thread; the agent keeps its turns, so a later thread/resume still has them.
    'thread/close': () => ({}),
    'thread/compact': (params) => {
      const threadId = params?.threadId;
      setImmediate(() => {
        send({ method: 'thread/compaction/started', params: { threadId } });
        send({ method: 'thread/compaction/completed', params: { threadId, tokens_saved: 100, new_token_count: 50 } });
      });
      return {};
    },
    'turn/start': (params) => {
      state.turnStarts += 1;
      if (state.turnStarts <= (agent().threadNotFound ?? 0)) return { error: agent().turnStartError ?? 'thread not found' };
      const threadId = params?.threadId;
      notePolicy(threadId, params);
      if (!state.turns.has(threadId)) state.turns.set(threadId, []);
      const turn = state.turnCount++;
      const lists = agent().turns;
      const language = typeof params?.language === 'string' ? params.language : state.languages?.get(threadId);
      const steps = matchedReply(agent().replies, params ?? {})
        ?? (compose ? compose(turnText(params ?? {}), language) : null)
        ?? (Array.isArray(lists) && lists.length > 0 ? lists[Math.min(turn, lists.length - 1)] : echoSteps(params ?? {}));
      setImmediate(() => void play(threadId, steps, (params?.input ?? []).filter((p) => p?.type === 'text'), turn));
      return { turn: { id: `turn-${turn}` } };
    },
    'turn/interrupt': () => ({}),
    mcp_server_refresh: () => ({}),
    ping: () => (agent().ping === 'missing' ? undefined : {}),
  };

  socket.on('message', async (data, isBinary) => {
    if (isBinary) {
      record({ binaryLength: data.length });
      return;
    }
    let message;
    try {
      message = JSON.parse(data.toString('utf8'));
    } catch {
      record({ raw: data.toString('utf8') });
      return;
    }
    record(message);
    if (message === null || typeof message !== 'object') return;
    if (message.method === undefined && message.id !== undefined) {
      const resolve = waiting.get(message.id);
      waiting.delete(message.id);
      resolve?.(message.result);
      return;
    }
    for (const w of waitingFor.filter((x) => x.method === message.method)) {
      waitingFor.splice(waitingFor.indexOf(w), 1);
      w.resolve(message);
    }
    if (message.id === undefined) return; // notifications (initialized) need no answer
    if (hold && Array.isArray(agent().holdAnswers) && agent().holdAnswers.includes(message.method)) await hold(message.method);
    const handler = handlers[message.method];
    if (!handler) {
      send({ id: message.id, error: { code: -32601, message: `unknown method ${message.method}` } });
      return;
    }
    const result = await handler(message.params ?? null);
    if (result === undefined) return;
    if (result && typeof result.error === 'string') send({ id: message.id, error: { message: result.error } });
    else send({ id: message.id, result });
  });
}
