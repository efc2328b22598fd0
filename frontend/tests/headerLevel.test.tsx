import { act, render, screen } from '@testing-library/react';
import { useState } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { HEADER_LEVELS, HeaderOverflowWatcher, useHeaderCollapsed, useHeaderLevel } from '../src/core/headerLevel';

// A header whose content is `need(level)` pixels wide in a box of `width` pixels.
function fakeHeader(header: HTMLElement, geometry: { width: number; need: (level: number) => number }) {
  Object.defineProperty(header, 'clientWidth', { configurable: true, get: () => geometry.width });
  Object.defineProperty(header, 'scrollWidth', {
    configurable: true,
    get: () => Math.max(geometry.width, geometry.need(useHeaderLevel.getState().level)),
  });
}

let resizeCallbacks: Array<() => void> = [];
class FakeResizeObserver {
  constructor(private readonly callback: () => void) {
    resizeCallbacks.push(() => this.callback());
  }
  observe() {}
  disconnect() {}
}

function Header({ geometry, chips = 1 }: { geometry: { width: number; need: (level: number) => number }; chips?: number }) {
  const [el, setEl] = useState<HTMLElement | null>(null);
  return (
    <header
      ref={(node) => {
        if (node && node !== el) {
          fakeHeader(node, geometry);
          setEl(node);
        }
      }}
    >
      <HeaderOverflowWatcher header={el} />
      {Array.from({ length: chips }, (_, i) => <span key={i}>chip {i}</span>)}
    </header>
  );
}

describe('header compaction', () => {
  beforeEach(() => {
    resizeCallbacks = [];
    vi.stubGlobal('ResizeObserver', FakeResizeObserver);
    useHeaderLevel.getState().setLevel(0);
  });
  afterEach(() => vi.unstubAllGlobals());

  it.each([
    ['fits at level 0 and stays there', 800, () => 700, 0],
    ['climbs to the first level that fits', 800, (l: number) => 1100 - l * 100, 3],
    ['stays at 5 when nothing fits', 800, () => 2000, 5],
  ])('%s', (_case, width, need, expected) => {
    render(<Header geometry={{ width, need }} />);
    expect(useHeaderLevel.getState().level).toBe(expected);
  });

  it('a width change resets to 0 and the climb finds the new level', () => {
    const geometry = { width: 800, need: (l: number) => 1100 - l * 100 };
    render(<Header geometry={geometry} />);
    expect(useHeaderLevel.getState().level).toBe(3);
    geometry.width = 950;
    act(() => resizeCallbacks.forEach((cb) => cb()));
    expect(useHeaderLevel.getState().level).toBe(2);
  });

  it('a chip appearing resets the level and the climb starts again', async () => {
    const geometry = { width: 800, need: (l: number) => 1100 - l * 100 };
    const { rerender } = render(<Header geometry={geometry} />);
    expect(useHeaderLevel.getState().level).toBe(3);
    // Without the reset the level would stay at 3, which still fits.
    geometry.need = (l) => 1000 - l * 100;
    rerender(<Header geometry={geometry} chips={2} />);
    await act(async () => {});
    expect(useHeaderLevel.getState().level).toBe(2);
  });

  it('clamps the level and tells each element whether it is compact', () => {
    function Chip() {
      return <span>{useHeaderCollapsed(HEADER_LEVELS.sentinel) ? 'compact' : 'full'}</span>;
    }
    render(<Chip />);
    act(() => useHeaderLevel.getState().setLevel(9));
    expect(useHeaderLevel.getState().level).toBe(5);
    expect(screen.getByText('compact')).toBeInTheDocument();
    act(() => useHeaderLevel.getState().setLevel(1));
    expect(screen.getByText('full')).toBeInTheDocument();
    act(() => useHeaderLevel.getState().setLevel(-3));
    expect(useHeaderLevel.getState().level).toBe(0);
  });
});
