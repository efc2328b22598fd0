// npx vitest bench --run tests/agentText.bench.ts (from frontend/); figures in bench/README.md.
// What one streamed delta costs when the message holds a long run without a paragraph break: plain
// words, one word without spaces, and a run of dashes (each rule sees the whole run again).
import { bench, describe } from 'vitest';
import { StreamingText } from '../src/agent/streamingText';

const SIZE = 100_000;
const WORDS = 'the market opened flat and drifted lower into the close while volume stayed thin ';
const CASES: Array<[string, string, string]> = [
  ['100,000 characters of plain words', WORDS.repeat(Math.ceil(SIZE / WORDS.length)).slice(0, SIZE), 'and more '],
  ['one 100,000-character word', 'a'.repeat(SIZE), 'aaaaaaaaaaaa'],
  ['a 20,000-character run of "-----"', '-'.repeat(20_000), '------------'],
];

for (const [name, base, delta] of CASES) {
  describe(`one delta on ${name}`, () => {
    let streamed = new StreamingText(base);
    bench('append', () => {
      streamed.append(delta);
    }, { iterations: 5, time: 0, warmupIterations: 1, setup: () => void (streamed = new StreamingText(base)) });
  });
}
