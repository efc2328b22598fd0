// A tool server, faked: what the frozen bundle (vorn-mcp/vorn-mcp) and `uv run` (bin/uv) run.
//   FAKE_MCP_RECORD    a folder; each run writes <name>.json there ("warm.json" for a warm-up):
//                      {name, argv, cwd, env, pid}
//   FAKE_MCP_SCENARIO  a JSON file: {warm: "exit" (default) | "sleep", fail: [names that exit at once]}
// A tool server answers the MCP `initialize` request (newline-delimited JSON-RPC on standard input)
// and `tools/list` with no tools, and ends when its standard input closes.
import { mkdirSync, readFileSync, renameSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { createInterface } from 'node:readline';

function scenario() {
  const file = process.env.FAKE_MCP_SCENARIO;
  return file ? JSON.parse(readFileSync(file, 'utf8')) : {};
}

function record(name) {
  const dir = process.env.FAKE_MCP_RECORD;
  if (!dir) return;
  mkdirSync(dir, { recursive: true });
  const entry = { name, argv: process.argv.slice(2), cwd: process.cwd(), env: { ...process.env }, pid: process.pid };
  // Whole or not at all: a reader polling the folder never sees half a record.
  const file = join(dir, `${name}.json`);
  writeFileSync(`${file}.part`, JSON.stringify(entry));
  renameSync(`${file}.part`, file);
}

export function runWarmUp() {
  record('warm');
  if (scenario().warm === 'sleep') setInterval(() => {}, 1 << 30);
}

export function runToolServer(name) {
  record(name);
  if ((scenario().fail ?? []).includes(name)) process.exit(1);
  const send = (message) => process.stdout.write(`${JSON.stringify(message)}\n`);
  const lines = createInterface({ input: process.stdin });
  lines.on('line', (line) => {
    let message;
    try {
      message = JSON.parse(line);
    } catch {
      return;
    }
    if (message.id === undefined) return; // notifications
    if (message.method === 'initialize') {
      send({
        jsonrpc: '2.0',
        id: message.id,
        result: {
          protocolVersion: message.params?.protocolVersion ?? '2025-06-18',
          capabilities: { tools: {} },
          serverInfo: { name: `vorn-${name}`, version: '0.0.0' },
        },
      });
    } else if (message.method === 'tools/list') {
      send({ jsonrpc: '2.0', id: message.id, result: { tools: [] } });
    } else {
      send({ jsonrpc: '2.0', id: message.id, error: { code: -32601, message: `unknown method ${message.method}` } });
    }
  });
  lines.on('close', () => process.exit(0));
}
