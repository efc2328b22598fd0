// npx vitest bench --run tests/agentStream.bench.ts (from frontend/); figures in bench/README.md.
// What one streamed delta costs as the agent's message grows, cleaned whole (as each delta once
// was) and cleaned from the last safe paragraph break; and one whole clean of a text built to
// stress the rules.
import { bench, describe } from 'vitest';
import { cleanAgentText, StreamingText } from '../src/agent/streamingText';

const PARAGRAPHS = [
  'BTC is trading near 64,200 after a quiet Asian session; support at 62,800 held twice today.\n\n',
  'Your open exposure is 18 % of equity, under the limit. Set `max_position_pct` in Settings if you want it lower.\n\n',
  '| Level | Price |\n|---|---|\n| R1 | 65,400 |\n| S1 | 62,800 |\n\n',
  'I would wait for a retest of 63,000 before adding. A stop under 62,500 keeps the risk near 1 %.\n\n',
];

function message(bytes: number): string {
  let out = '';
  for (let i = 0; out.length < bytes; i += 1) out += PARAGRAPHS[i % PARAGRAPHS.length];
  return out.slice(0, bytes);
}

// No sentence ends, and every few words ask for a terminal: the sentence rule's worst case.
function stressText(bytes: number): string {
  const words = 'please run the install script in a terminal then open bash and type the command and run it again ';
  return words.repeat(Math.ceil(bytes / words.length)).slice(0, bytes);
}

// Deltas of 12 characters, continuing the paragraphs as the agent would.
const STREAM = PARAGRAPHS.join('').repeat(20);
const DELTA_SIZE = 12;
const ITERATIONS = 500;

for (const size of [1_000, 10_000, 50_000]) {
  describe(`one delta at ${size / 1000} KB of message text`, () => {
    const base = message(size);
    let at = 0;
    const next = () => {
      const delta = STREAM.slice(at, at + DELTA_SIZE);
      at = (at + DELTA_SIZE) % (STREAM.length - DELTA_SIZE);
      return delta;
    };
    let whole = base;
    bench('whole text cleaned again (before)', () => {
      whole += next();
      cleanAgentText(whole);
    }, { iterations: ITERATIONS, time: 0, warmupIterations: 100, setup: () => void ((whole = base), (at = 0)) });
    let streamed = new StreamingText(base);
    bench('tail after the last safe break cleaned (after)', () => {
      streamed.append(next());
    }, { iterations: ITERATIONS, time: 0, warmupIterations: 100, setup: () => void ((streamed = new StreamingText(base)), (at = 0)) });
  });
}

describe('a 50 KB text built to stress the rules', () => {
  const stress = stressText(50_000);
  bench('cleaned whole', () => {
    cleanAgentText(stress);
  });
});
