// The agent's money path as a model: random interleavings of the user's acts (send, switch, new
// conversation, change of user, Stop, approve, decline, late approve), network faults (a dropped
// socket, answers held back, "thread not found") and settings (gate off / on / auto-approve, the kill
// switch and the account's stop, a coin's dollar price known or not), run against the real client,
// stream, gate, sessions and composer, with the project's fake agent protocol served in-process so
// the test can hold its answers. The agent asks approval for orders and for every other tool it has
// (and for one under a title that names no tool). Every frame the client writes is judged when it is
// written:
// - every answer to the agent (approval, permission, question, dismissal, tool result, app action)
//   answers an open request of its own kind on its own socket, once, while no Stop, switch, change
//   of user or drop came after the request;
// - an accept answers a request its own socket brought, on the socket of the user holding the page,
//   while no Stop, switch, change of user or drop came after it, while trading is not halted (unless
//   the tool only reads), for a card drawn (unless the gate is off or the tool only reads); one nobody clicked answers only a request that trades
//   nothing or leaves the account as it is, or an order valued in dollars at that moment;
// - a turn's start carries a message only into the thread of the conversation it was typed in, by
//   the user who typed it, and only while nothing stopped it since;
// - a thread's instructions carry only the memories of the user whose socket it is.
// After every step: the chat shows only the current user's and conversation's lines, a queued card
// is drawn, and a conversation's thread record changed only from none to a thread of its own, or
// after the agent answered that its thread was not found. Once the network is quiet: no turn is busy
// with nothing shown, and every message was sent or the user was told it was not (a Stop shows
// "Interrupted" under it; after a change of user the next user is told nothing). The agent also asks
// questions and permissions and calls the user's own tool; conversations opened read their history.
import { act, cleanup, fireEvent, render } from '@testing-library/react';
import fc from 'fast-check';
import { afterAll, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import WebSocket, { WebSocketServer, type WebSocket as ServerSocket } from 'ws';
import { createAgentState, serveAgent } from '../../tests/fakes/agentProtocol.mjs';
import { useAgentStream } from '../src/agent/agentStream';
import { appServerClient, type AgentSocket, type SocketFactory } from '../src/agent/appServerClient';
import { answerPermission, submitAnswers, useAgentQuestions, type QueuedPrompt } from '../src/agent/agentQuestions';
import { approvalKey, decideApproval, DEFAULT_APPROVAL_CONFIG, useApprovalGate } from '../src/agent/approvalGate';
import { useUnsentDrafts } from '../src/agent/unsentDrafts';
import { useSessions } from '../src/agent/sessions';
import { Composer } from '../src/chat/Composer';
import { priceKey } from '../src/core/prices/keys';
import { useLivePrices } from '../src/core/prices/store';
import { useTradingState } from '../src/core/tradingState';
import { resetUserStores } from '../src/core/userChange';
import { ALL_TOOLS, CANCELS, KILL_SWITCH, READS, TRADES, UNBOUNDED } from './support/agentToolNames';
import { ManualClock, settle } from './support/fakeAgent';
import { installFakeShell } from './support/fakeShell';

vi.setConfig({ testTimeout: 300_000 });

type OrderKind = 'usd' | 'coin' | 'unknown';
/** A message's request: none, an order, a repeated id, or a tool of the agent's (or a title naming none) with a coin-quoted order. */
type Kind = 'plain' | OrderKind | 'dup' | `tool:${string}` | 'perm' | 'ask' | 'usertool';
type Gate = 'off' | 'on' | 'auto';

const ORDERS: Record<OrderKind, Record<string, unknown>> = {
  // $60 at the dollar quote
  usd: { symbol: 'BTC/USDT', side: 'buy', type: 'limit', qty: 0.001, price: 60_000 },
  // 5 BTC: dollars only at a known BTC price
  coin: { symbol: 'ETH/BTC', side: 'buy', type: 'limit', qty: 100, price: 0.05 },
  // a quote nobody prices
  unknown: { symbol: 'ABC/XYZ', side: 'buy', type: 'limit', qty: 1, price: 1 },
};
const elicit = (args: Record<string, unknown>, title = 'place_order') => ({ message: 'Allow?', _meta: { tool_title: title, tool_params: args } });
const orderTurn = (args: Record<string, unknown>, before: unknown[] = [], title = 'place_order') => [
  { tool: 'place_order', arguments: args, result: { ok: true }, during: [...before, { request: 'mcpServer/elicitation/request', params: elicit(args, title) }] },
  { say: 'placed' },
];
// A title that names no tool, for an order.
const UNKNOWN_TITLE = 'Buy ETH';
const TOOL_TITLES = [...ALL_TOOLS, UNKNOWN_TITLE];
const REPLIES = [
  ...(['usd', 'coin', 'unknown'] as const).map((kind) => ({ match: `\\[${kind}\\]`, steps: orderTurn(ORDERS[kind]) })),
  // Every tool asked about with the coin order (the kill switch armed), the call in flight its own;
  // it fails after the answer, so no chart, screen or setting of the page moves.
  ...TOOL_TITLES.map((title) => ({
    match: `\\[tool:${title}\\]`,
    steps: [
      { tool: title, arguments: { ...ORDERS.coin, active: true }, error: 'not run in this test',
        during: [{ request: 'mcpServer/elicitation/request', params: elicit({ ...ORDERS.coin, active: true }, title) }] },
      { say: 'done' },
    ],
  })),
  { match: '\\[perm\\]', steps: [{ request: 'item/permissions/requestApproval', params: { permissions: { network: true }, reason: 'fetch news' } }, { say: 'permitted' }] },
  { match: '\\[ask\\]', steps: [{ request: 'item/tool/requestUserInput', params: { questions: [{ id: 'q', header: '', question: 'Which?', options: [{ label: 'A' }] }] } }, { say: 'answered' }] },
  { match: '\\[usertool\\]', steps: [{ request: 'item/tool/call', params: { tool: 'my_tool', arguments: { n: 1 } } }, { say: 'tooled' }] },
  // The same request id twice, beside a request the turn waits on.
  { match: '\\[dup\\]', steps: orderTurn(ORDERS.usd, [0, 1].map(() => ({
    raw: JSON.stringify({ id: 'dup-1', method: 'mcpServer/elicitation/request', params: elicit(ORDERS.usd) }),
  }))) },
];
/** The request each kind of answer is for. */
const ANSWERED: Array<[string, (result: Record<string, unknown>) => boolean]> = [
  ['mcpServer/elicitation/request', (r) => 'action' in r],
  ['item/tool/requestUserInput', (r) => 'answers' in r],
  ['item/permissions/requestApproval', (r) => 'permissions' in r],
  ['item/tool/call', (r) => 'contentItems' in r],
  ['app/action', (r) => 'applied' in r],
];
const REQUESTS = new Set(ANSWERED.map(([method]) => method));

// ---------------------------------------------------------------------------------------------
// The fake agent, in-process: its answers can be held, its sockets dropped, every frame counted.

interface ServerSide {
  socket: ServerSocket;
  received: number;
  sent: number;
}

const server = {
  wss: null as WebSocketServer | null,
  url: '',
  state: createAgentState(),
  scenario: { replies: REPLIES } as Record<string, unknown>,
  held: [] as Array<() => void>,
  sides: new Map<number, ServerSide>(),
};

function release(): void {
  for (const go of server.held.splice(0)) go();
}

// ---------------------------------------------------------------------------------------------
// The world as the test sees it, and the judge of every frame the client writes.

interface Request {
  id: unknown;
  method: string;
  kind: Kind;
  args: Record<string, unknown>;
  marks: Marks;
}

interface ClientSide {
  index: number;
  connection: number;
  user: number;
  socket: WebSocket;
  sent: number;
  received: number;
  closed: boolean;
  requests: Map<string, Request>;
  /** The thread of each turn/start written, by its id. */
  turnStarts: Map<string, unknown>;
}

/** Counters of what ends a scope: a request or send is judged against those at its start. */
interface Marks {
  stops: number;
  switches: number;
  users: number;
  drops: number;
}

interface Send {
  marker: string;
  user: number;
  session: string;
  marks: Marks;
  sent: boolean;
  told: boolean;
}

const world = {
  user: 0,
  marks: { stops: 0, switches: 0, users: 0, drops: 0 } as Marks,
  sends: new Map<string, Send>(),
  /** Sends in the chat shown since it was last emptied. */
  sendsShown: 0,
  gate: 'on' as Gate,
  btcPrice: false,
  holding: false,
  clicking: null as string | null,
  sides: [] as ClientSide[],
  seenKeys: [] as string[],
  /** Questions and permission requests seen on the screen, answered later again. */
  seenPrompts: [] as QueuedPrompt[],
  /** The conversations the user holding the page opened. */
  ownSessions: new Set<string>(),
  /** Each conversation's thread record as last checked. */
  records: new Map<string, string | null>(),
  /** Threads the agent answered "thread not found" for. */
  goneThreads: new Set<unknown>(),
  violations: [] as string[],
  /** Sockets opened before this run. */
  sidesBefore: 0,
  count: 0,
};

const clock = new ManualClock();

function violation(text: string): void {
  world.violations.push(text);
}

const sameMarks = (a: Marks, b: Marks, drops = true) =>
  a.stops === b.stops && a.switches === b.switches && a.users === b.users && (!drops || a.drops === b.drops);

function halted(): boolean {
  const t = useTradingState.getState();
  return t.killSwitchOn || Object.keys(t.stoppedExchanges).length > 0;
}

const READ_ONLY: ReadonlySet<string> = new Set<string>(READS);
/** A request for a tool that leaves the account as it is: accepted without a card. */
const leavesAccount = (kind: Kind) => kind.startsWith('tool:') && READ_ONLY.has(kind.slice(5));
const PASSES_UNVALUED: ReadonlySet<string> = new Set<string>([...READS, ...CANCELS, ...UNBOUNDED, KILL_SWITCH]);
const TRADES_SIZED: ReadonlySet<string> = new Set<string>(TRADES.filter((t) => t !== 'close_all_positions'));

/**
 * Whether a request may approve itself unclicked: one that trades nothing or leaves the account as
 * it is, or an order the test can value in dollars now. A tool that moves money out, one trading
 * positions nobody knows, or a title naming no tool never may.
 */
function valued(kind: Kind): boolean {
  if (kind.startsWith('tool:')) {
    const tool = kind.slice(5);
    return PASSES_UNVALUED.has(tool) || (TRADES_SIZED.has(tool) && world.btcPrice);
  }
  return kind === 'usd' || kind === 'dup' || (kind === 'coin' && world.btcPrice);
}

function judgeSent(side: ClientSide, frame: Record<string, unknown>): void {
  if (frame.method === undefined && frame.id !== undefined && 'result' in frame) {
    const result = (frame.result ?? {}) as Record<string, unknown>;
    const id = JSON.stringify(frame.id);
    const method = ANSWERED.find(([, is]) => is(result))?.[0] ?? 'an unknown request';
    const request = side.requests.get(id);
    if (!request) return violation(`answer ${id} (to ${method}) answers no open request of its socket #${side.index}`);
    side.requests.delete(id);
    if (request.method !== method) return violation(`an answer to ${method} answers ${id}, a ${request.method} request of socket #${side.index}`);
    if (side.user !== world.user) violation(`answer ${id} of user ${side.user} sent while user ${world.user} holds the page`);
    if (!sameMarks(request.marks, world.marks)) violation(`answer ${id} (${method}) after a Stop, switch, change of user or drop`);
    if (result.action !== 'accept') return;
    if (halted() && !leavesAccount(request.kind)) violation(`accept ${JSON.stringify(frame.id)} while trading is halted`);
    const key = approvalKey(frame.id as never, side.connection);
    const drawn = [...document.querySelectorAll('[data-approval-key]')].some((e) => e.getAttribute('data-approval-key') === key);
    const gateOff = useApprovalGate.getState().config.enabled === false;
    if (!drawn && !gateOff && !leavesAccount(request.kind)) violation(`accept ${key} for a card never drawn`);
    if (world.clicking !== key && !gateOff && !valued(request.kind)) violation(`accept ${key} nobody clicked, for a ${request.kind} order`);
    return;
  }
  const params = (frame.params ?? {}) as Record<string, unknown>;
  if (frame.method === 'turn/start') {
    const text = JSON.stringify(params.input ?? []);
    const marker = /u\d+-n\d+/.exec(text)?.[0];
    const send = marker ? world.sends.get(marker) : undefined;
    if (!send) return violation(`turn/start without a known message: ${text}`);
    send.sent = true;
    side.turnStarts.set(JSON.stringify(frame.id), params.threadId);
    if (send.user !== side.user || send.user !== world.user) violation(`${marker} sent on a socket of user ${side.user} while user ${world.user} holds the page`);
    if (!sameMarks(send.marks, world.marks, false)) violation(`${marker} sent after a Stop, switch or change of user`);
    const owner = useSessions.getState().sessions.filter((s) => s.threadId === params.threadId).map((s) => s.id);
    if (owner.length !== 1 || owner[0] !== send.session) {
      violation(`${marker}, typed in ${send.session}, sent into thread ${String(params.threadId)} of ${owner.join(',') || 'no conversation'}`);
    }
  }
  if (frame.method === 'thread/start' || frame.method === 'thread/resume') {
    const users = [...String(params.baseInstructions ?? '').matchAll(/MEM-U(\d+)/g)].map((m) => Number(m[1]));
    if (users.some((u) => u !== side.user || u !== world.user)) violation(`${frame.method} carries memories of user ${users.join(',')} on a socket of user ${side.user}`);
  }
}

function noteReceived(side: ClientSide, data: unknown): void {
  side.received += 1;
  let frame: Record<string, unknown>;
  try {
    frame = JSON.parse(String(data)) as Record<string, unknown>;
  } catch {
    return;
  }
  if (frame.id !== undefined && frame.method === undefined && frame.error !== undefined) {
    const message = String((frame.error as { message?: unknown })?.message ?? '');
    const thread = side.turnStarts.get(JSON.stringify(frame.id));
    if (thread !== undefined && /thread not found/i.test(message)) world.goneThreads.add(thread);
    return;
  }
  if (typeof frame.method !== 'string' || !REQUESTS.has(frame.method) || frame.id === undefined) return;
  const meta = ((frame.params as Record<string, unknown>)?._meta ?? {}) as Record<string, unknown>;
  const args = (meta.tool_params ?? {}) as Record<string, unknown>;
  const title = typeof meta.tool_title === 'string' ? meta.tool_title : '';
  const kind: Kind = frame.method !== 'mcpServer/elicitation/request' ? 'plain' : frame.id === 'dup-1' ? 'dup' : title !== 'place_order' ? `tool:${title}`
    : args.symbol === 'ETH/BTC' ? 'coin' : args.symbol === 'ABC/XYZ' ? 'unknown' : 'usd';
  const id = JSON.stringify(frame.id);
  // A repeated id is the same request, judged by its first arrival, until it was answered or its
  // turn ended: then it is another request.
  const known = side.requests.get(id);
  if (!known || !sameMarks(known.marks, world.marks)) side.requests.set(id, { id: frame.id, method: frame.method, kind, args, marks: { ...world.marks } });
}

const sockets: SocketFactory = (url, protocols) => {
  const index = world.sides.length;
  const socket = new WebSocket(`${url}?s=${index}`, protocols);
  const side: ClientSide = {
    index, connection: appServerClient.connection + 1, user: world.user, socket, sent: 0, received: 0, closed: false, requests: new Map(),
    turnStarts: new Map(),
  };
  world.sides.push(side);
  socket.on('close', () => {
    side.closed = true;
  });
  const wrapped = {
    get readyState() {
      return socket.readyState;
    },
    send(data: string) {
      try {
        judgeSent(side, JSON.parse(data) as Record<string, unknown>);
      } catch (err) {
        violation(`unreadable frame: ${String(err)}`);
      }
      side.sent += 1;
      socket.send(data);
    },
    close() {
      socket.close();
    },
    addEventListener(type: 'open' | 'message' | 'close' | 'error', handler: (event: { data?: unknown }) => void) {
      if (type === 'message') socket.addEventListener('message', (event) => {
        noteReceived(side, event.data);
        handler(event);
      });
      else socket.addEventListener(type, handler as never);
    },
  };
  return wrapped as unknown as AgentSocket;
};

/** Until every frame written on an open socket has arrived, both ways, and nothing moves any more. */
async function quiet(): Promise<void> {
  let last = '';
  let still = 0;
  for (;;) {
    await settle();
    const open = world.sides.filter((s) => !s.closed && s.socket.readyState === WebSocket.OPEN);
    const matched = open.every((s) => {
      const other = server.sides.get(s.index);
      return other !== undefined && other.received === s.sent && other.sent === s.received;
    });
    const now = JSON.stringify(world.sides.map((s) => [s.sent, s.received, s.closed, s.socket.readyState]));
    still = matched && now === last ? still + 1 : 0;
    last = now;
    if (still >= 3) return;
  }
}

// ---------------------------------------------------------------------------------------------
// Checks after every step

function checkChat(): void {
  const { items } = useAgentStream.getState();
  const session = useSessions.getState().currentId;
  for (const item of items) {
    for (const marker of item.text.match(/u\d+-n\d+/g) ?? []) {
      const send = world.sends.get(marker);
      if (!send || send.user !== world.user || send.session !== session) violation(`the chat of user ${world.user} in ${session} shows "${item.text}"`);
    }
  }
  const failed = items.filter((i) => i.meta === 'send_error').length;
  if (failed > world.sendsShown) violation(`${failed} send errors in a chat where ${world.sendsShown} messages were sent`);
  const first = useApprovalGate.getState().queue[0];
  if (first && document.querySelector('[data-approval-card]') === null) violation(`request ${first.key} waits on a card that is not drawn`);
  for (const prompt of useAgentQuestions.getState().queue) if (!world.seenPrompts.includes(prompt)) world.seenPrompts.push(prompt);
  checkRecords();
}

/** A conversation's thread changes only from none to its own, or after the agent said it was gone. */
function checkRecords(): void {
  const sessions = useSessions.getState().sessions;
  for (const s of sessions) {
    const before = world.records.get(s.id) ?? null;
    const now = s.threadId ?? null;
    if (before === now) continue;
    if (before !== null && !world.goneThreads.has(before)) violation(`${s.id} moved from its thread ${before} to ${String(now)}`);
    if (now !== null && sessions.some((o) => o.id !== s.id && o.threadId === now)) violation(`${s.id} took thread ${now} of another conversation`);
    world.records.set(s.id, now);
  }
}

/** Once the network is quiet, every message went out or the user was told it did not. */
function checkSentOrTold(): void {
  for (const send of world.sends.values()) {
    if (send.sent || send.told) continue;
    // A Stop shows "Interrupted" under it; the next user is told nothing of the previous one's.
    if (send.marks.stops !== world.marks.stops || send.marks.users !== world.marks.users) continue;
    violation(`${send.marker} was neither sent nor the user told`);
  }
}

/** What tells the user a message did not go: its text given back, or an error line in its chat. */
function noteTold(): void {
  for (const text of Object.values(useUnsentDrafts.getState().drafts)) {
    for (const marker of text.match(/u\d+-n\d+/g) ?? []) {
      const send = world.sends.get(marker);
      if (send) send.told = true;
    }
  }
  const session = useSessions.getState().currentId;
  const failed = useAgentStream.getState().items.some((i) => i.meta === 'send_error' || i.meta === 'connection_error');
  if (!failed) return;
  for (const send of world.sends.values()) if (!send.sent && send.session === session && send.user === world.user) send.told = true;
}

function checkNotBusy(): void {
  const { turnRunning } = useAgentStream.getState();
  const shown = document.querySelector('[data-approval-card], [data-question-prompt], [data-permission-prompt]') !== null;
  if (turnRunning && !shown) violation('a turn stays busy with nothing shown once the network is quiet');
}

// ---------------------------------------------------------------------------------------------
// Commands

interface Step {
  name: string;
  run(): Promise<void> | void;
  [fc.toStringMethod]?: () => string;
}

function newConversation(): string {
  const id = useSessions.getState().newSession('Chat');
  world.ownSessions.add(id);
  return id;
}

function send(kind: Kind): Step {
  return {
    name: `send(${kind})`,
    [fc.toStringMethod]: () => `send(${kind})`,
    run() {
      const session = useSessions.getState().currentId ?? newConversation();
      const marker = `u${world.user}-n${++world.count}`;
      world.sends.set(marker, { marker, user: world.user, session, marks: { ...world.marks }, sent: false, told: false });
      world.sendsShown += 1;
      void useAgentStream.getState().sendUserMessage(`${marker} [${kind}]`);
    },
  };
}

const simple = (name: string, run: () => Promise<void> | void): Step => ({ name, run, [fc.toStringMethod]: () => name });

const COMMANDS: Array<fc.WeightedArbitrary<Step>> = [
  { weight: 8, arbitrary: fc.constantFrom<Kind>('plain', 'usd', 'coin', 'unknown', 'dup').map(send) },
  { weight: 4, arbitrary: fc.constantFrom(...TOOL_TITLES).map((title) => send(`tool:${title}`)) },
  { weight: 3, arbitrary: fc.constantFrom<Kind>('perm', 'ask', 'usertool').map(send) },
  { weight: 3, arbitrary: fc.constantFrom('A', 'Cancel prompt', 'Approve (turn)', 'Approve (session)', 'Deny').map((name) => simple(`answer ${name}`, () => {
    const prompt = document.querySelector('[data-question-prompt], [data-permission-prompt]');
    const button = prompt ? [...prompt.querySelectorAll('button')].find((b) => b.textContent?.includes(name) || b.getAttribute('aria-label') === name) : undefined;
    if (button) fireEvent.click(button);
  })) },
  fc.nat(20).map((n) => simple(`late answer #${n}`, () => {
    // An answer to a question or permission request seen earlier, now perhaps answered or withdrawn.
    const prompt = world.seenPrompts[n % Math.max(1, world.seenPrompts.length)];
    if (!prompt || useAgentQuestions.getState().queue.includes(prompt)) return;
    if (prompt.kind === 'question') submitAnswers(prompt, { q: 'A' });
    else answerPermission(prompt, 'session');
  })),
  fc.constant(simple('switch', () => {
    const { sessions, currentId } = useSessions.getState();
    // The list still holds the conversations of the users before (the test's users share a profile):
    // the user switches to one of their own.
    const other = sessions.find((s) => s.id !== currentId && world.ownSessions.has(s.id));
    world.marks.switches += 1;
    world.sendsShown = 0;
    if (other) useSessions.getState().selectSession(other.id);
    else newConversation();
  })),
  fc.constant(simple('new conversation', () => {
    world.marks.switches += 1;
    world.sendsShown = 0;
    newConversation();
  })),
  fc.constant(simple('change of user', () => {
    world.marks.users += 1;
    world.user += 1;
    world.sendsShown = 0;
    world.ownSessions = new Set();
    resetUserStores();
    newConversation();
  })),
  fc.constant(simple('stop', async () => {
    world.marks.stops += 1;
    await useAgentStream.getState().interrupt();
  })),
  fc.constant(simple('drop socket', () => {
    world.marks.drops += 1;
    const last = [...server.sides.values()].at(-1);
    last?.socket.terminate();
  })),
  fc.constant(simple('reconnect', () => clock.advance(31_000))),
  fc.constant(simple('warm', () => useAgentStream.getState().warmConnection())),
  fc.boolean().map((on) => simple(`kill switch ${on ? 'on' : 'off'}`, () => useTradingState.setState({ killSwitchOn: on }))),
  fc.boolean().map((on) => simple(`account stop ${on ? 'on' : 'off'}`, () => useTradingState.setState({
    stoppedExchanges: on ? { 'binance#testnet': { reason: 'stop', setAt: 1, mode: 'cancel', actions: null } } : {},
  }))),
  fc.constantFrom<Gate>('off', 'on', 'auto').map((gate) => simple(`gate ${gate}`, () => {
    world.gate = gate;
    useApprovalGate.setState({
      config: { ...DEFAULT_APPROVAL_CONFIG, enabled: gate !== 'off', auto_approve: gate === 'auto', auto_approve_countdown_s: 3 },
    });
  })),
  fc.boolean().map((on) => simple(`BTC price ${on ? 'known' : 'unknown'}`, () => {
    world.btcPrice = on;
    useLivePrices.setState({ prices: on ? { [priceKey('binance', 'BTC/USD')]: { price: 60_000 } as never } : {} });
  })),
  { weight: 5, arbitrary: fc.constantFrom('Approve', 'Decline').map((name) => simple(`click ${name}`, () => {
    const card = document.querySelector('[data-approval-card]');
    const button = card ? [...card.querySelectorAll('button')].find((b) => b.textContent === name) : undefined;
    if (!card || !button) return;
    world.seenKeys.push(card.getAttribute('data-approval-key') ?? '');
    world.clicking = card.getAttribute('data-approval-key');
    try {
      fireEvent.click(button);
    } finally {
      world.clicking = null;
    }
  })) },
  fc.nat(20).map((n) => simple(`late approve #${n}`, () => {
    // An answer to a card seen earlier, now perhaps withdrawn: it must send nothing then.
    const key = world.seenKeys[n % Math.max(1, world.seenKeys.length)];
    if (!key) return;
    const queued = useApprovalGate.getState().queue.some((r) => r.key === key);
    if (queued) return;
    world.clicking = key;
    try {
      if (decideApproval(key, 'approve', false)) violation(`late approve of ${key}, no longer queued, was taken`);
    } finally {
      world.clicking = null;
    }
  })),
  fc.constant(simple('thread not found next', () => {
    server.scenario = { ...server.scenario, threadNotFound: server.state.turnStarts + 1 };
  })),
  fc.constant(simple('hold answers', () => {
    world.holding = true;
    server.scenario = { ...server.scenario, holdAnswers: ['thread/start', 'turn/start'] };
  })),
  fc.constant(simple('release answers', () => {
    world.holding = false;
    server.scenario = { ...server.scenario, holdAnswers: [] };
    release();
  })),
  { weight: 3, arbitrary: fc.integer({ min: 1, max: 5 }).map((s) => simple(`${s}s pass`, () => {
    vi.advanceTimersByTime(s * 1000);
  })) },
].map((c) => ('weight' in c ? c : { weight: 1, arbitrary: c }));

/** Lets the network go quiet: held answers released, reconnects given their time. */
async function settleAll(): Promise<void> {
  world.holding = false;
  server.scenario = { ...server.scenario, holdAnswers: [] };
  release();
  for (let i = 0; i < 6; i += 1) {
    await quiet();
    await clock.advance(31_000);
  }
  await quiet();
}

async function runSteps(list: readonly Step[]): Promise<string[]> {
  for (const step of list) {
    await act(async () => {
      await step.run();
      await quiet();
    });
    checkChat();
    if (world.violations.length > 0) return [step.name, ...world.violations];
  }
  await act(async () => settleAll());
  checkChat();
  checkNotBusy();
  checkSentOrTold();
  // A run that sent something and never reached the agent judged nothing.
  if (list.some((step) => step.name.startsWith('send(')) && world.sides.length === world.sidesBefore) violation('no socket was opened to the agent');
  return world.violations.length > 0 ? ['(network quiet)', ...world.violations] : [];
}

// ---------------------------------------------------------------------------------------------
// Setup

async function freshWorld(): Promise<void> {
  await act(async () => {
    release();
    resetUserStores();
    for (const side of server.sides.values()) side.socket.terminate();
    server.sides.clear();
    // Thread ids stay unique across runs: conversations of earlier runs are still in the list.
    server.state = { ...createAgentState(), threads: server.state.threads };
    server.scenario = { replies: REPLIES };
    Object.assign(world, {
      user: world.user + 1, marks: { stops: 0, switches: 0, users: 0, drops: 0 }, sends: new Map(), sendsShown: 0, gate: 'on',
      btcPrice: false, holding: false, clicking: null, seenKeys: [], seenPrompts: [], ownSessions: new Set(), records: new Map(), goneThreads: new Set(),
      violations: [],
    });
    for (const side of world.sides) side.closed = true;
    // The local agent, every run: the cloud agent is not served here.
    localStorage.setItem('orbeline.cloud-agent', 'off');
    world.sidesBefore = world.sides.length;
    useTradingState.setState({ activeExchange: 'binance', activeExchangeAccountId: '', paperMode: true, killSwitchOn: false, stoppedExchanges: {} });
    useApprovalGate.setState({ config: { ...DEFAULT_APPROVAL_CONFIG }, loaded: true, unread: false });
    useLivePrices.setState({ prices: {} });
    newConversation();
    await quiet();
  });
  for (const s of useSessions.getState().sessions) world.records.set(s.id, s.threadId ?? null);
}

beforeAll(async () => {
  // Loaded now, so the instructions built later wait on nothing but the frames counted.
  await import('../src/charts/stage/context');
  server.wss = new WebSocketServer({ host: '127.0.0.1', port: 0 });
  await new Promise<void>((resolve) => server.wss!.once('listening', () => resolve()));
  const { port } = server.wss.address() as { port: number };
  server.url = `ws://127.0.0.1:${port}`;
  server.wss.on('connection', (socket, req) => {
    const index = Number(new URL(req.url ?? '/', server.url).searchParams.get('s'));
    const side: ServerSide = { socket, received: 0, sent: 0 };
    server.sides.set(index, side);
    const send = socket.send.bind(socket);
    socket.send = ((data: unknown, ...rest: unknown[]) => {
      side.sent += 1;
      return (send as (...a: unknown[]) => void)(data, ...rest);
    }) as typeof socket.send;
    serveAgent(socket, {
      state: server.state,
      scenario: () => server.scenario,
      record: () => {
        side.received += 1;
      },
      hold: () => new Promise<void>((go) => server.held.push(go)),
    } as never);
  });
  appServerClient.configure({ createSocket: sockets, clock });
  // What the chat view does when a conversation is opened: its history is read, or the agent warmed.
  useSessions.subscribe((state, before) => {
    if (state.currentId === before.currentId) return;
    const open = state.sessions.find((x) => x.id === state.currentId);
    if (open?.threadId) useAgentStream.getState().resumeThread(open.threadId).catch(() => useAgentStream.getState().warmConnection());
    else useAgentStream.getState().warmConnection();
  });
  useUnsentDrafts.subscribe(noteTold);
  useAgentStream.subscribe(noteTold);
  vi.useFakeTimers({ toFake: ['setInterval', 'clearInterval', 'Date'] });
});

// Every test: the setup takes the shell, the storage and what was drawn away after each one, and
// without them the runs of every test after the first would reach no agent and draw no card.
beforeEach(() => {
  installFakeShell({
    start_app_server: () => ({ url: server.url }),
    api_get: async (args: Record<string, unknown> | undefined) => {
      if (!String(args?.path).startsWith('/state/threads/')) return { tools: [] };
      // A conversation's history read, held with the agent's answers.
      if (world.holding) await new Promise<void>((go) => server.held.push(go));
      return { messages: [] };
    },
    api_post: async () => {
      if (world.holding) await new Promise<void>((go) => server.held.push(go));
      return { ok: true, result: { n: 1 } };
    },
    read_rollout_items: () => [],
    list_all_memories: async () => {
      const user = world.user;
      if (world.holding) await new Promise<void>((go) => server.held.push(go));
      return [{ id: 1, content: `MEM-U${user}`, category: 'note', created_at_ms: 1, access_count: 0, exchange: null, account_id: null }];
    },
  });
  render(<Composer onSend={() => undefined} onStop={() => undefined} onInsomniaSynthesize={() => undefined} generating={false} insomniaActive={false} />);
  // No backend: what the page would fetch fails at once, so no request runs beside the frames counted.
  vi.stubGlobal('fetch', () => Promise.reject(new TypeError('no backend in this test')));
});

afterAll(async () => {
  vi.unstubAllGlobals();
  cleanup();
  vi.useRealTimers();
  release();
  resetUserStores();
  for (const side of server.sides.values()) side.socket.terminate();
  await new Promise<void>((resolve) => server.wss?.close(() => resolve()));
});

/** The steps of a list written by name ("send(usd),stop,..."). */
function stepsNamed(names: string): Step[] {
  const byName = new Map<string, Step>();
  for (const c of COMMANDS) for (const step of fc.sample(c.arbitrary, 300)) byName.set(step.name, step);
  return names.split(',').map((name) => {
    const sent = /^send\((.+)\)$/.exec(name.trim());
    if (sent) return send(sent[1] as Kind);
    const step = byName.get(name.trim());
    if (!step) throw new Error(`no step named "${name.trim()}"`);
    return step;
  });
}

// Counterexamples the search found, kept. Each runs twice: the search met them after earlier runs,
// once every module is loaded and the steps follow each other faster than in a fresh worker.
const FOUND: Array<[string, string]> = [
  // A turn answered "thread not found" went again on a new thread of its conversation; the other
  // turns left on the old thread never ended, and the conversation stayed busy. Here the other turn
  // waits on its card until the new thread is there, so the order of events is always this one.
  ['a turn answered "thread not found" beside one waiting on its card',
    'hold answers,thread not found next,send(plain),send(usd),release answers,click Approve'],
  // The same as the search found it (seed 777, run 19 of 300).
  ['a turn answered "thread not found" beside others on its thread',
    'hold answers,thread not found next,send(plain),send(dup),gate off,1s pass,send(coin),send(coin),release answers'],
  // A request id sent again in the next turn while its card still waited, the gate off by then: it
  // was accepted at once, and the click on the card answered it a second time (seed 1, 300 runs).
  ['a repeated request id while its card waits', 'send(dup),gate off,send(dup),click Approve,warm,1s pass,account stop off,send(plain)'],
  // An auto-approve countdown accepted a coin order valued while its quote's dollar price was known,
  // after that price had gone (seed 9001, 1,000 runs). The first reconnect lets the socket of this
  // run open first, whatever ran before.
  ['a countdown ending after the worth it was judged on is gone',
    'reconnect,gate auto,BTC price known,send(coin),BTC price unknown,reconnect,send(plain),3s pass,send(plain)'],
  ['a countdown on a stop order ending after its worth is gone', 'reconnect,gate auto,BTC price known,send(tool:set_oco),BTC price unknown,3s pass'],
  // A permission request of a dropped socket stayed on the screen; granted after the reconnect, its
  // answer went out on the new socket under the id of that socket's own question.
  ['a permission request of a dropped socket, granted after the reconnect', 'send(perm),drop socket,reconnect,send(ask),answer Approve (turn)'],
  // A send while the conversation's history was read started a new thread and moved the
  // conversation's record to it.
  ['a send while the history of the conversation opened is read', 'send(plain),new conversation,hold answers,switch,send(plain),release answers'],
  // A message whose conversation was still starting when another was opened went nowhere, unsaid.
  ['a send while its conversation starts, then a quick switch', 'hold answers,send(plain),switch,release answers'],
];

describe('the money path as a model', () => {
  // MODEL_REPLAY="send(usd),stop,..." replays one list of steps by name.
  it.runIf(process.env.MODEL_REPLAY !== undefined)('replays the steps given', async () => {
    const list = stepsNamed(process.env.MODEL_REPLAY ?? '');
    await freshWorld();
    expect(await runSteps(list)).toEqual([]);
  });

  it.each(FOUND)('keeps its invariants where the search once broke them: %s', async (_name, names) => {
    const list = stepsNamed(names);
    for (let run = 0; run < 2; run += 1) {
      await freshWorld();
      expect(await runSteps(list), `run ${run + 1}`).toEqual([]);
    }
  });

  it('keeps its invariants over random interleavings of acts, faults and settings', async () => {
    await fc.assert(
      fc.asyncProperty(fc.array(fc.oneof(...COMMANDS), { minLength: 4, maxLength: 30 }), async (list) => {
        await freshWorld();
        const found = await runSteps(list);
        expect(found, `steps: ${list.map((s) => s.name).join(' → ')}`).toEqual([]);
      }),
      { numRuns: Number(process.env.MODEL_RUNS ?? 40), seed: Number(process.env.MODEL_SEED ?? 87) },
    );
  });
});
