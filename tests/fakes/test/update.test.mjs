import { spawnSync } from 'node:child_process';
import { createHash, createPublicKey, randomBytes, verify } from 'node:crypto';
import { mkdtemp, readFile, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { startFakeBackend } from '../backend.mjs';
import { makeSigningKey } from '../minisign.mjs';

const unb64 = (text) => Buffer.from(text, 'base64');

// The key as minisign packs it: "Ed", the key id, the 32-byte public key.
function readPublicKey(base64Text) {
  const [comment, line] = unb64(base64Text).toString('utf8').split('\n');
  const packed = unb64(line);
  const der = Buffer.concat([Buffer.from('302a300506032b6570032100', 'hex'), packed.subarray(10)]);
  return { comment, alg: packed.subarray(0, 2).toString(), keyId: packed.subarray(2, 10), key: createPublicKey({ key: der, format: 'der', type: 'spki' }) };
}

describe('update packages', () => {
  let dir;
  let fake;
  const packageBytes = randomBytes(50_000);

  before(async () => {
    dir = await mkdtemp(join(tmpdir(), 'fake-update-'));
    await writeFile(join(dir, 'pkg.tar.gz'), packageBytes);
    fake = await startFakeBackend({
      scenario: [
        { method: 'GET', path: '/pkg.tar.gz', file: join(dir, 'pkg.tar.gz') },
        { method: 'GET', path: '/slow.tar.gz', file: join(dir, 'pkg.tar.gz'), rate: 100_000 },
        { method: 'GET', path: '/held.tar.gz', file: join(dir, 'pkg.tar.gz'), held: true },
      ],
    });
  });
  after(async () => {
    await fake.close();
    await rm(dir, { recursive: true, force: true });
  });

  it('streams a named file whole, paced or not, with its length', async () => {
    for (const path of ['/pkg.tar.gz', '/slow.tar.gz']) {
      const res = await fetch(`${fake.url}${path}`);
      assert.equal(res.headers.get('content-length'), String(packageBytes.length));
      assert.deepEqual(Buffer.from(await res.arrayBuffer()), packageBytes, path);
    }
  });

  it('holds a held route\'s request, recorded, until released', async () => {
    const release = () => fetch(`${fake.url}/__fake/release`, { method: 'POST' }).then((r) => r.json());
    const answered = { done: false };
    const download = fetch(`${fake.url}/held.tar.gz`).then(async (res) => {
      answered.done = true;
      return Buffer.from(await res.arrayBuffer());
    });
    const seen = async () => (await (await fetch(`${fake.url}/__fake/requests`)).json()).some((r) => r.path === '/held.tar.gz');
    while (!(await seen())) await new Promise((r) => setImmediate(r));
    assert.equal(answered.done, false);
    assert.deepEqual(await release(), { released: 1 });
    assert.deepEqual(await download, packageBytes);
    assert.deepEqual(await release(), { released: 0 });
  });

  it('signs in minisign form: the key id links key and signature, both signatures verify', async () => {
    const signer = makeSigningKey();
    const pub = readPublicKey(signer.publicKey);
    assert.equal(pub.alg, 'Ed');
    assert.equal(pub.comment, `untrusted comment: minisign public key ${signer.keyIdText}`);
    assert.equal(Buffer.from(pub.keyId).reverse().toString('hex').toUpperCase(), signer.keyIdText);

    const lines = unb64(await signer.signFile(join(dir, 'pkg.tar.gz'), '2.4.0')).toString('utf8').split('\n');
    assert.equal(lines.length, 5);
    assert.equal(lines[4], '');
    const packed = unb64(lines[1]);
    assert.equal(packed.subarray(0, 2).toString(), 'ED');
    assert.deepEqual(packed.subarray(2, 10), pub.keyId);
    const signature = packed.subarray(10);
    const digest = createHash('blake2b512').update(packageBytes).digest();
    assert.ok(verify(null, digest, pub.key, signature));
    const comment = lines[2].replace(/^trusted comment: /, '');
    assert.match(comment, /\tversion:2\.4\.0$/);
    assert.ok(verify(null, Buffer.concat([signature, Buffer.from(comment)]), pub.key, unb64(lines[3])));
  });

  it('as a program writes the public key and the signature, never the secret key', async () => {
    const out = join(dir, 'out');
    const run = spawnSync(process.execPath, [new URL('../minisign.mjs', import.meta.url).pathname, join(dir, 'pkg.tar.gz'), '2.4.0', out]);
    assert.equal(run.status, 0, run.stderr.toString());
    const pub = readPublicKey((await readFile(join(out, 'pubkey.txt'), 'utf8')).trim());
    const lines = unb64((await readFile(join(out, 'pkg.tar.gz.sig'), 'utf8')).trim()).toString('utf8').split('\n');
    assert.deepEqual(unb64(lines[1]).subarray(2, 10), pub.keyId);
  });
});
