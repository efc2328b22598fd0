// Runs a fake as a program when its module is started directly: `--port N --scenario file.json`,
// prints "listening {url}" and closes on SIGTERM or SIGINT.
import { readFile, realpath } from 'node:fs/promises';
import { fileURLToPath } from 'node:url';
import { parseArgs } from 'node:util';

async function main(name, start) {
  const { values } = parseArgs({
    options: {
      port: { type: 'string', default: '0' },
      scenario: { type: 'string' },
    },
  });
  const port = Number(values.port);
  if (!Number.isInteger(port) || port < 0 || port > 65535) {
    throw new Error(`invalid --port: ${values.port}`);
  }
  const scenario = values.scenario ? JSON.parse(await readFile(values.scenario, 'utf8')) : {};
  const fake = await start({ port, scenario });
  process.stdout.write(`listening ${fake.url}\n`);

  const stop = () => {
    fake.close().then(() => process.exit(0));
  };
  process.on('SIGTERM', stop);
  process.on('SIGINT', stop);
}

/** `name` prefixes a start-up failure on standard error. */
export async function runWhenInvoked(moduleUrl, name, start) {
  const invokedDirectly =
    process.argv[1] !== undefined &&
    (await realpath(process.argv[1]).catch(() => null)) === (await realpath(fileURLToPath(moduleUrl)));
  if (!invokedDirectly) return;
  main(name, start).catch((err) => {
    process.stderr.write(`${name}: ${err.message}\n`);
    process.exit(1);
  });
}

// Pages served from another loopback port reach the fakes as the browser path reaches the service:
// across origins, with the bearer header. True when the request was a preflight, now answered.
export function answerCrossOrigin(req, res) {
  res.setHeader('access-control-allow-origin', '*');
  if (req.method !== 'OPTIONS') return false;
  res.writeHead(204, {
    'access-control-allow-methods': 'GET, POST, DELETE',
    'access-control-allow-headers': 'authorization, content-type, x-client-active',
    'access-control-max-age': '600',
  });
  res.end();
  return true;
}

// Idle kept-alive connections are closed by the client only. Node's server closes one after 5 s of
// quiet; a client held up about that long (a busy machine, a blocking call in a test) sends its next
// request on the connection it kept, just as the server closes it, and the request fails ("fetch
// failed", cause "other side closed").
export function closeIdleByClientOnly(server) {
  server.keepAliveTimeout = 0;
  return server;
}
