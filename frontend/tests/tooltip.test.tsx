import { act, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { placeTooltip, Tooltip, type Rect, type TooltipSide } from '../src/core/Tooltip';

const view = { width: 1000, height: 800 };
const bubble = { width: 240, height: 40 };

function rect(left: number, top: number, width = 100, height = 20): Rect {
  return { left, top, width, height, right: left + width, bottom: top + height };
}

describe('placeTooltip', () => {
  it.each<[string, Rect, TooltipSide, { top: number; left: number; side: TooltipSide }]>([
    ['above, centred', rect(400, 300), 'top', { top: 254, left: 330, side: 'top' }],
    ['at the very top it opens below', rect(400, 10), 'top', { top: 36, left: 330, side: 'bottom' }],
    ['at the bottom edge it opens above', rect(400, 770), 'bottom', { top: 724, left: 330, side: 'top' }],
    ['left side with room', rect(400, 300), 'left', { top: 290, left: 154, side: 'left' }],
    ['left side without room flips right', rect(20, 300), 'left', { top: 290, left: 126, side: 'right' }],
    ['right side without room flips left', rect(880, 300), 'right', { top: 290, left: 634, side: 'left' }],
    // Pushed back so the right edge stays 8 px inside the window.
    ['clamped at the right edge', rect(900, 300), 'top', { top: 254, left: 752, side: 'top' }],
    ['clamped at the left edge', rect(0, 300, 20), 'bottom', { top: 326, left: 8, side: 'bottom' }],
    // The flipped side is not checked again: a tall bubble is clamped instead.
    ['flipped once, then clamped', rect(400, 10, 100, 780), 'top', { top: 752, left: 330, side: 'bottom' }],
  ])('%s', (_case, r, side, expected) => {
    expect(placeTooltip(r, bubble, view, side)).toEqual(expected);
  });
});

describe('Tooltip', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it('without content renders the children alone', () => {
    const { container } = render(<Tooltip content="">{<button>Go</button>}</Tooltip>);
    expect(container.innerHTML).toBe('<button>Go</button>');
  });

  it('opens after the delay, restarts it on re-entry and closes at once on leave', () => {
    render(<Tooltip content="Refresh balances"><button>Refresh</button></Tooltip>);
    const wrapper = screen.getByRole('button').parentElement as HTMLElement;
    fireEvent.mouseEnter(wrapper);
    act(() => vi.advanceTimersByTime(149));
    fireEvent.mouseLeave(wrapper);
    fireEvent.mouseEnter(wrapper);
    act(() => vi.advanceTimersByTime(149));
    expect(screen.queryByRole('tooltip')).toBeNull();
    act(() => vi.advanceTimersByTime(1));
    const tip = screen.getByRole('tooltip');
    expect(tip).toHaveTextContent('Refresh balances');
    expect(tip.parentElement).toBe(document.body);
    fireEvent.mouseLeave(wrapper);
    expect(screen.queryByRole('tooltip')).toBeNull();
  });

  it('opens on focus with its own delay and follows the element while scrolling', () => {
    render(<Tooltip content="Hint" delayMs={0} position="bottom"><input aria-label="field" /></Tooltip>);
    const wrapper = screen.getByLabelText('field').parentElement as HTMLElement;
    let top = 100;
    vi.spyOn(wrapper, 'getBoundingClientRect').mockImplementation(() => ({ ...rect(300, top), x: 300, y: top, toJSON: () => ({}) }));
    fireEvent.focus(screen.getByLabelText('field'));
    act(() => vi.advanceTimersByTime(0));
    const tip = screen.getByRole('tooltip');
    expect(tip.style.top).toBe('126px');
    top = 50;
    act(() => {
      document.dispatchEvent(new Event('scroll'));
    });
    expect(tip.style.top).toBe('76px');
    fireEvent.blur(screen.getByLabelText('field'));
    expect(screen.queryByRole('tooltip')).toBeNull();
  });
});
