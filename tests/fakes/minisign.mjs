#!/usr/bin/env node
// Signs update packages the way the release process does, with a key pair made for the test:
// Ed25519 over the BLAKE2b-512 digest of the file ("ED"), and a global signature over the signature
// and its trusted comment, which names the release's version.
//
// As a program: `node minisign.mjs <package> <version> <out dir>` makes a fresh key pair and writes
// `<out dir>/pubkey.txt` (the public key in the updater's base64 form) and `<out dir>/<package>.sig`
// (the signature in the manifest's base64 form). The secret key is never written.
import { createHash, generateKeyPairSync, randomBytes, sign } from 'node:crypto';
import { createReadStream } from 'node:fs';
import { mkdir, writeFile } from 'node:fs/promises';
import { basename, join } from 'node:path';
import { realpathSync } from 'node:fs';
import { fileURLToPath } from 'node:url';

const b64 = (bytes) => Buffer.from(bytes).toString('base64');

async function blake2b512(path) {
  const hash = createHash('blake2b512');
  for await (const chunk of createReadStream(path)) hash.update(chunk);
  return hash.digest();
}

/** A fresh key pair; `keyId` is 8 random bytes. */
export function makeSigningKey() {
  const { publicKey, privateKey } = generateKeyPairSync('ed25519');
  const raw = Buffer.from(publicKey.export({ format: 'jwk' }).x, 'base64url');
  const keyId = randomBytes(8);
  const keyIdText = Buffer.from(keyId).reverse().toString('hex').toUpperCase();
  const publicKeyText = `untrusted comment: minisign public key ${keyIdText}\n${b64(Buffer.concat([Buffer.from('Ed'), keyId, raw]))}\n`;

  /**
   * The signature file's text, base64-encoded, for a file at `path`.
   * `trustedComment` defaults to a timestamp, the file name and `version:{version}`.
   */
  async function signFile(path, version, { trustedComment } = {}) {
    const signature = sign(null, await blake2b512(path), privateKey);
    const comment = trustedComment ?? `timestamp:${Math.floor(Date.now() / 1000)}\tfile:${basename(path)}\tversion:${version}`;
    const global = sign(null, Buffer.concat([signature, Buffer.from(comment, 'utf8')]), privateKey);
    const text =
      'untrusted comment: signature from minisign secret key\n' +
      `${b64(Buffer.concat([Buffer.from('ED'), keyId, signature]))}\n` +
      `trusted comment: ${comment}\n${b64(global)}\n`;
    return b64(text);
  }

  return { keyIdText, publicKeyText, publicKey: b64(publicKeyText), signFile };
}

async function main([pkg, version, outDir]) {
  if (!pkg || !version || !outDir) throw new Error('usage: minisign.mjs <package> <version> <out dir>');
  const key = makeSigningKey();
  await mkdir(outDir, { recursive: true });
  await writeFile(join(outDir, 'pubkey.txt'), `${key.publicKey}\n`);
  await writeFile(join(outDir, `${basename(pkg)}.sig`), `${await key.signFile(pkg, version)}\n`);
}

if (process.argv[1] && realpathSync(process.argv[1]) === realpathSync(fileURLToPath(import.meta.url))) {
  main(process.argv.slice(2)).catch((err) => {
    process.stderr.write(`minisign: ${err.message}\n`);
    process.exit(1);
  });
}
