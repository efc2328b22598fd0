// The market-session bands' names on the chart: one line per session, and no name drawn into the
// one before it on its line, however close a narrow pane puts one session's days.
import { describe, expect, it } from 'vitest';
import { createSessionsPrimitive } from '../src/charts/pane/sessionsPrimitive';

const NAMES = { sydney: 'Sydney', tokyo: 'Tokyo', london: 'London', new_york: 'New York' } as const;
const CHAR_PX = 6;

// Draws the bands of `days` days up to a Wednesday on a pane `width` pixels wide, times placed
// linearly, and gives the names drawn with their extent.
function namesDrawn(days: number, width: number) {
  const to = Date.UTC(2026, 11, 16, 23, 0) / 1000;
  const from = to - days * 86_400;
  const timeScale = {
    getVisibleRange: () => ({ from, to }),
    getVisibleLogicalRange: () => ({ from: 0, to: 100 }),
    width: () => width,
    timeToCoordinate: (t: number) => ((t - from) / (to - from)) * width,
  };
  const primitive = createSessionsPrimitive();
  primitive.attached?.({ chart: { timeScale: () => timeScale }, requestUpdate: () => {} } as never);
  primitive.configure({ enabled: true, dark: true, names: { ...NAMES } });
  const drawn: Array<{ name: string; x: number; y: number; end: number }> = [];
  const context = {
    save() {}, restore() {}, fillRect() {}, font: '', textBaseline: '', fillStyle: '',
    measureText: (text: string) => ({ width: text.length * CHAR_PX }),
    fillText(name: string, x: number, y: number) { drawn.push({ name, x, y, end: x + name.length * CHAR_PX }); },
  };
  const target = { useMediaCoordinateSpace: (draw: (scope: unknown) => void) => draw({ context, mediaSize: { width, height: 300 } }) };
  const view = primitive.paneViews!()[0]!;
  view.renderer()!.drawBackground!(target as never);
  return drawn;
}

describe('session names on the chart', () => {
  it.each([
    ['4h bars in a quarter of a split window: 30 days on 280 px', 30, 280],
    ['a month on a wide pane', 30, 1400],
    ['two days on a wide pane', 2, 1400],
  ])('%s: no name runs into another on its line, each session named', (_case, days, width) => {
    const drawn = namesDrawn(days, width);
    for (const name of Object.values(NAMES)) expect(drawn.some((d) => d.name === name)).toBe(true);
    const lines = new Map<number, typeof drawn>();
    for (const d of drawn) lines.set(d.y, [...(lines.get(d.y) ?? []), d]);
    expect(lines.size).toBe(4);
    for (const line of lines.values()) {
      const sorted = [...line].sort((a, b) => a.x - b.x);
      for (let i = 1; i < sorted.length; i += 1) expect(sorted[i]!.x).toBeGreaterThanOrEqual(sorted[i - 1]!.end);
    }
  });

  it('names every band when the bands are wide enough for them', () => {
    // Two days on 1400 px: each session's band is hundreds of pixels wide.
    const drawn = namesDrawn(2, 1400);
    expect(drawn.filter((d) => d.name === 'London').length).toBeGreaterThanOrEqual(2);
  });
});
