// The local agent server, faked: started as `app-server --listen ws://127.0.0.1:0 [-c key=value]…`,
// it listens on loopback, announces its address on standard error and speaks enough of the agent
// JSON-RPC for tests. FAKE_AGENT_SCENARIO names a JSON file of misbehaviours:
//   exitAtOnce      exit with code 3 before printing anything
//   announce        "coloured" (default), "parens", "comma", "twice" or "none"
//   nonLoopbackFirst  print an address on 0.0.0.0 before the real one
//   ignoreSigterm   keep running on SIGTERM
//   grandchild      start a long-running child process in the same process group
//   exitAfterAnnounce  exit (code 0) right after announcing, leaving its group as it is
//   announceWhen    a file path: once the record is written, create "<path>.waiting", then announce
//                   only once the file at the path exists
// FAKE_AGENT_RECORD names a JSON file it writes once listening (and again after it got a token and
// whenever a tool server's start settles): {argv, cwd, env, pid, pgid, fds, token, grandchildPid,
// mcpServers: {name: "starting" | "ready" | "failed"}}.
// Once listening it starts every [mcp_servers.*] entry of config.toml in its working directory with
// its command, args and env table, and tells every client mcpServer/startupStatus/updated
// {name, status} when the server answers MCP initialize ("ready") or ends or times out ("failed").
import { execFile, spawn } from 'node:child_process';
import { existsSync, readFileSync, readdirSync, readlinkSync, writeFileSync } from 'node:fs';
import { parse as parseToml } from 'smol-toml';
import { WebSocketServer } from 'ws';

const PROVIDER = 'orbeline-gateway';

function readScenario() {
  const file = process.env.FAKE_AGENT_SCENARIO;
  return file ? JSON.parse(readFileSync(file, 'utf8')) : {};
}

function ownFds() {
  const fds = {};
  for (const fd of readdirSync('/proc/self/fd')) {
    try {
      fds[fd] = readlinkSync(`/proc/self/fd/${fd}`);
    } catch {
      // the directory listing's own descriptor is gone by now
    }
  }
  return fds;
}

function ownPgid() {
  const stat = readFileSync('/proc/self/stat', 'utf8');
  return Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[2]);
}

// Runs the gateway provider's auth command from config.toml, as the real server does for its token.
export function readGatewayToken(cwd) {
  return new Promise((resolve) => {
    let config;
    try {
      config = parseToml(readFileSync(`${cwd}/config.toml`, 'utf8'));
    } catch {
      return resolve(null);
    }
    const auth = config?.model_providers?.[PROVIDER]?.auth;
    if (!auth?.command) return resolve(null);
    execFile(auth.command, auth.args ?? [], { cwd: auth.cwd, timeout: auth.timeout_ms ?? 8000 }, (err, stdout) => {
      resolve(err ? null : stdout.trim());
    });
  });
}

// Starts one tool server and asks it to initialize; resolves "ready" or "failed".
function startToolServer(name, entry, cwd) {
  return new Promise((resolve) => {
    let settled = false;
    const settle = (status) => {
      if (settled) return;
      settled = true;
      clearTimeout(timer);
      resolve(status);
    };
    const timer = setTimeout(() => settle('failed'), (entry.startup_timeout_sec ?? 10) * 1000);
    let child;
    try {
      child = spawn(entry.command, entry.args ?? [], {
        cwd,
        env: { ...process.env, ...(entry.env ?? {}) },
        stdio: ['pipe', 'pipe', 'inherit'],
      });
    } catch {
      return settle('failed');
    }
    child.on('error', () => settle('failed'));
    child.on('exit', () => settle('failed'));
    child.stdin.on('error', () => settle('failed'));
    let buffered = '';
    child.stdout.on('data', (chunk) => {
      buffered += chunk;
      const lines = buffered.split('\n');
      buffered = lines.pop();
      for (const line of lines) {
        try {
          const message = JSON.parse(line);
          if (message.id === 1 && message.result) settle('ready');
        } catch {
          // not JSON-RPC: keep waiting
        }
      }
    });
    child.stdin.write(
      `${JSON.stringify({
        jsonrpc: '2.0',
        id: 1,
        method: 'initialize',
        params: { protocolVersion: '2025-06-18', capabilities: {}, clientInfo: { name: 'fake-agent-server', version: '0.0.0' } },
      })}\n`,
    );
  });
}

// The [mcp_servers.*] entries of config.toml in `cwd`, as the real server reads them.
function toolServerEntries(cwd) {
  try {
    return Object.entries(parseToml(readFileSync(`${cwd}/config.toml`, 'utf8')).mcp_servers ?? {});
  } catch {
    return [];
  }
}

function parseArgs(argv) {
  if (argv[0] !== 'app-server') throw new Error(`unknown command: ${argv[0]}`);
  const config = {};
  let listen = null;
  for (let i = 1; i < argv.length; i++) {
    if (argv[i] === '--listen') listen = argv[++i];
    else if (argv[i] === '-c') {
      const [key, ...value] = argv[++i].split('=');
      config[key] = parseToml(`v = ${value.join('=')}`).v;
    } else throw new Error(`unknown argument: ${argv[i]}`);
  }
  const url = new URL(listen ?? '');
  return { host: url.hostname, port: Number(url.port), config };
}

// One connection's JSON-RPC: answers requests and plays a short turn after turn/start.
function serveConnection(socket, state) {
  const send = (message) => socket.send(JSON.stringify(message));
  // Tool servers that settled before this client came are reported to it first.
  for (const [name, status] of Object.entries(state.mcpServers)) {
    if (status !== 'starting') send({ method: 'mcpServer/startupStatus/updated', params: { name, status } });
  }
  const notify = (method, params) => send({ method, params });
  const answer = (id, result) => send({ id, result });
  const handlers = {
    initialize: () => ({ userAgent: 'fake-agent-server', capabilities: {} }),
    'thread/start': () => {
      const id = `thread-${++state.threads}`;
      state.turns.set(id, []);
      return { thread: { id } };
    },
    'thread/resume': (params) => ({ thread: { id: params.threadId, turns: state.turns.get(params.threadId) ?? [] } }),
    'thread/close': (params) => {
      state.turns.delete(params.threadId);
      return {};
    },
    'thread/compact': (params) => {
      notify('thread/compaction/started', { threadId: params.threadId });
      setImmediate(() => notify('thread/compaction/completed', { threadId: params.threadId, tokens_saved: 100, new_token_count: 50 }));
      return {};
    },
    'turn/start': (params) => {
      const threadId = params.threadId;
      const turnId = `turn-${++state.turnCount}`;
      const itemId = `item-${state.turnCount}`;
      const reply = `echo: ${(params.input ?? []).filter((p) => p.type === 'text').map((p) => p.text).join(' ')}`;
      setImmediate(() => {
        notify('turn/started', { threadId, turnId });
        notify('item/started', { threadId, itemId, item: { id: itemId, type: 'agentMessage', text: '' } });
        notify('item/agentMessage/delta', { threadId, itemId, delta: reply });
        notify('item/completed', { threadId, itemId, item: { id: itemId, type: 'agentMessage', text: reply } });
        notify('turn/completed', { threadId, turnId });
        state.turns.get(threadId)?.push({ items: [{ id: itemId, type: 'agentMessage', text: reply }] });
      });
      return { turn: { id: turnId } };
    },
    'turn/interrupt': () => ({}),
    mcp_server_refresh: () => ({}),
    ping: () => ({}),
  };
  socket.on('message', (data) => {
    let message;
    try {
      message = JSON.parse(data.toString());
    } catch {
      return;
    }
    if (message.id === undefined) return; // notifications (initialized) need no answer
    const handler = handlers[message.method];
    if (!handler) return send({ id: message.id, error: { code: -32601, message: `unknown method ${message.method}` } });
    answer(message.id, handler(message.params ?? null));
  });
}

/** The program: tests/fakes/bin/orbeline runs it. */
export async function runAgentServer() {
  const scenario = readScenario();
  if (scenario.exitAtOnce) process.exit(3);
  const { host, port, config } = parseArgs(process.argv.slice(2));

  let grandchild = null;
  if (scenario.grandchild) {
    grandchild = spawn(process.execPath, ['-e', 'setInterval(() => {}, 1 << 30)'], { stdio: 'ignore' });
  }
  // The process group ends with this process: the tool servers it started do not outlive it.
  const endGroup = (code) => {
    try {
      process.kill(-ownPgid(), 'SIGKILL');
    } catch {
      process.exit(code);
    }
  };
  process.on('SIGTERM', () => {
    if (!scenario.ignoreSigterm) endGroup(0);
  });
  process.on('SIGINT', () => endGroup(0));
  process.on('SIGHUP', () => endGroup(0));

  const state = { threads: 0, turnCount: 0, turns: new Map(), mcpServers: {} };
  const server = new WebSocketServer({ host, port });
  await new Promise((resolve, reject) => {
    server.once('listening', resolve);
    server.once('error', reject);
  });
  server.on('connection', (socket) => serveConnection(socket, state));
  const address = `ws://${host}:${server.address().port}`;

  const record = {
    argv: process.argv.slice(2),
    config,
    cwd: process.cwd(),
    env: { ...process.env },
    pid: process.pid,
    pgid: ownPgid(),
    fds: ownFds(),
    token: null,
    grandchildPid: grandchild?.pid ?? null,
    mcpServers: state.mcpServers,
  };
  const writeRecord = () => {
    if (process.env.FAKE_AGENT_RECORD) writeFileSync(process.env.FAKE_AGENT_RECORD, JSON.stringify(record));
  };
  writeRecord();
  record.token = await readGatewayToken(process.cwd());
  writeRecord();

  for (const [name, entry] of toolServerEntries(process.cwd())) {
    state.mcpServers[name] = 'starting';
    startToolServer(name, entry, process.cwd()).then((status) => {
      state.mcpServers[name] = status;
      writeRecord();
      const message = JSON.stringify({ method: 'mcpServer/startupStatus/updated', params: { name, status } });
      for (const client of server.clients) client.send(message);
    });
  }
  writeRecord();

  const out = (line) => process.stderr.write(`${line}\n`);
  if (scenario.announceWhen) {
    writeFileSync(`${scenario.announceWhen}.waiting`, '');
    while (!existsSync(scenario.announceWhen)) await new Promise((resolve) => setTimeout(resolve, 10));
  }
  if (scenario.nonLoopbackFirst) out('INFO bound ws://0.0.0.0:9 first');
  switch (scenario.announce ?? 'coloured') {
    case 'none':
      break;
    case 'parens':
      out(`app-server ready (${address})`);
      break;
    case 'comma':
      out(`listening on ${address}, accepting connections now`);
      break;
    case 'twice':
      out(`\x1b[32mINFO\x1b[0m listening on ${address}, ready`);
      out('INFO also reachable at ws://127.0.0.1:1');
      break;
    default:
      out(`\x1b[32mINFO\x1b[0m listening on ${address}, ready`);
  }
  if (scenario.exitAfterAnnounce) process.stderr.write('', () => process.exit(0));
}

