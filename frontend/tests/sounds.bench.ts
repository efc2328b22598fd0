// npx vitest bench --run tests/sounds.bench.ts (from frontend/); figures in bench/README.md.
// What the warm-up costs the main thread: every sound rendered once at 44.1 kHz.
import { bench, describe } from 'vitest';
import { RECIPES, SOUND_NAMES } from '../src/core/sounds/recipes';
import { renderSound } from '../src/core/sounds/synth';

describe('rendering the sounds at 44.1 kHz', () => {
  bench('all 28 sounds', () => {
    for (const name of SOUND_NAMES) renderSound(RECIPES[name], 44_100);
  });
  for (const name of SOUND_NAMES) {
    bench(name, () => {
      renderSound(RECIPES[name], 44_100);
    });
  }
});
