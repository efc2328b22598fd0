// npx vitest bench --run tests/agentText.bench.ts (from frontend/); figures in bench/README.md.
// What one streamed delta costs when the message holds a long run without a paragraph break, so
// the whole message is cleaned again on each delta: plain words, one word without spaces, a run of
// dashes, a config-file name over and over, opening tags never closed, and a bulleted list; and at
// 200,000 characters, fenced blocks (with a file name or without) whose paragraph breaks lie inside
// the fences.
import { bench, describe } from 'vitest';
import { StreamingText } from '../src/agent/streamingText';

const SIZE = 100_000;
const WORDS = 'the market opened flat and drifted lower into the close while volume stayed thin ';
const BULLET = '- BTC_USDT_PERP: long 0.05 at `64,200`, stop 62,800\n';
const fill = (unit: string, size = SIZE) => unit.repeat(Math.ceil(size / unit.length)).slice(0, size);
const FENCED_NAME = 'Edit it:\n```toml\n# config.toml\n\nkey = 1\n```\n';
const FENCED_PLAIN = '```\nsome code\n\nmore code\n```\n\n';
const CASES: Array<[string, string, string]> = [
  ['100,000 characters of plain words', fill(WORDS), 'and more '],
  ['one 100,000-character word', 'a'.repeat(SIZE), 'aaaaaaaaaaaa'],
  ['a 20,000-character run of "-----"', '-'.repeat(20_000), '------------'],
  ['"config.toml " repeated to 100,000 characters', fill('config.toml '), 'config.toml '],
  ['"<plan_proposal>" repeated to 100,000 characters, never closed', fill('<plan_proposal>'), '<plan_proposal>'],
  ['a bulleted list of 100,000 characters', fill(BULLET), BULLET],
  ['200,000 characters of fenced blocks holding config.toml', fill(FENCED_NAME, 200_000), 'config.tom'],
  ['200,000 characters of fenced blocks without names', fill(FENCED_PLAIN, 200_000), 'more code '],
  ['200,000 characters of plain words', fill(WORDS, 200_000), 'and more '],
  ['a bulleted list of 200,000 characters', fill(BULLET, 200_000), BULLET],
  ['one 200,000-character word', 'a'.repeat(200_000), 'aaaaaaaaaaaa'],
  ['"config.toml " repeated to 200,000 characters', fill('config.toml ', 200_000), 'config.toml '],
];

for (const [name, base, delta] of CASES) {
  describe(`one delta on ${name}`, () => {
    let streamed = new StreamingText(base);
    bench('append', () => {
      streamed.append(delta);
    }, { iterations: 10, time: 0, warmupIterations: 1, setup: () => void (streamed = new StreamingText(base)) });
  });
}
