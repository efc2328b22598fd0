// The local agent server, faked: started as `app-server --listen ws://127.0.0.1:0 [-c key=value]…`,
// it listens on loopback, announces its address on standard error and speaks enough of the agent
// JSON-RPC for tests (agentProtocol.mjs; its turn scenario is read from the same file).
// FAKE_AGENT_SCENARIO names a JSON file of misbehaviours:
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
// mcpServers: {name: "starting" | "ready" | "failed"}, frames: every frame received, in order}; it is
// written again after each frame.
// Once listening it starts every [mcp_servers.*] entry of config.toml in its working directory with
// its command, args and env table, and tells every client mcpServer/startupStatus/updated
// {name, status} when the server answers MCP initialize ("ready") or ends or times out ("failed").
import { execFile, spawn } from 'node:child_process';
import { existsSync, readFileSync, readdirSync, readlinkSync, writeFileSync } from 'node:fs';
import { parse as parseToml } from 'smol-toml';
import { WebSocketServer } from 'ws';
import { createAgentState, serveAgent } from './agentProtocol.mjs';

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

// One connection: the tool servers that settled before this client came are reported first, then
// the agent protocol (agentProtocol.mjs) takes over.
function serveConnection(socket, state, scenario, recordFrame) {
  for (const [name, status] of Object.entries(state.mcpServers)) {
    if (status !== 'starting') socket.send(JSON.stringify({ method: 'mcpServer/startupStatus/updated', params: { name, status } }));
  }
  serveAgent(socket, { state: state.agent, scenario: () => scenario, record: recordFrame });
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

  const state = { agent: createAgentState(), mcpServers: {} };
  const server = new WebSocketServer({ host, port });
  await new Promise((resolve, reject) => {
    server.once('listening', resolve);
    server.once('error', reject);
  });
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
    frames: [],
  };
  const writeRecord = () => {
    if (process.env.FAKE_AGENT_RECORD) writeFileSync(process.env.FAKE_AGENT_RECORD, JSON.stringify(record));
  };
  writeRecord();
  server.on('connection', (socket) =>
    serveConnection(socket, state, scenario, (frame) => {
      record.frames.push(frame);
      writeRecord();
    }));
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

