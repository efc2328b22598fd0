// The bar countdown's label on the price axis.
import { describe, expect, it, vi } from 'vitest';
import { createCountdownPrimitive } from '../src/charts/pane/countdownPrimitive';

describe('the bar countdown', () => {
  it('is a label of the price axis right under the last price, laid out with the others, redrawn only on a change', () => {
    const countdown = createCountdownPrimitive();
    const requestUpdate = vi.fn();
    const series = { priceToCoordinate: (price: number) => (price === 100 ? 240 : null) };
    countdown.attached!({ series, requestUpdate } as never);
    const [view] = countdown.priceAxisViews!();
    expect(view!.visible!()).toBe(false);
    countdown.show({ price: 100, text: '12:04', color: '#22c55e' });
    // Under the last price's own label: the chart moves the labels below it out of the way
    // (no fixed place, which would draw over them).
    expect(view!.coordinate()).toBe(241);
    expect(view!.fixedCoordinate).toBeUndefined();
    expect([view!.visible!(), view!.text(), view!.backColor(), view!.tickVisible!()]).toEqual([true, '12:04', '#22c55e', false]);
    countdown.show({ price: 100, text: '12:04', color: '#22c55e' });
    expect(requestUpdate).toHaveBeenCalledTimes(1);
    countdown.show({ price: 100, text: '12:03', color: '#22c55e' });
    expect(requestUpdate).toHaveBeenCalledTimes(2);
    countdown.show(null);
    expect(view!.visible!()).toBe(false);
  });
});
