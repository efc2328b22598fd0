import { fireEvent, render, screen } from '@testing-library/react';
import { useState } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { useI18n } from '../src/core/i18n/store';
import { copyText } from '../src/core/widgets/clipboard';
import { DecimalInput } from '../src/core/widgets/DecimalInput';
import { MoneyText, RollingMoney, RollingNumber, splitCents } from '../src/core/widgets/figures';
import { LivePaperBadge } from '../src/core/widgets/LivePaperBadge';
import { memoryMatchesAccount } from '../src/core/widgets/memories';
import { installFakeShell } from './support/fakeShell';

describe('splitCents and MoneyText', () => {
  it.each([
    ['$1,234.56', { whole: '$1,234', cents: '.56', after: '' }],
    ['12.5%', { whole: '12.5%', cents: '', after: '' }],
    ['1.234,56 €', { whole: '1.234', cents: ',56', after: ' €' }],
    ['-$0.07', { whole: '-$0', cents: '.07', after: '' }],
    ['$1.234', { whole: '$1.234', cents: '', after: '' }],
    ['', { whole: '', cents: '', after: '' }],
  ])('%j', (text, expected) => {
    expect(splitCents(text)).toEqual(expected);
  });

  it('draws the cents and the tail smaller', () => {
    const { container } = render(<MoneyText text="1.234,56 €" />);
    expect(container.textContent).toBe('1.234,56 €');
    expect([...container.querySelectorAll('.opacity-80')].map((e) => e.textContent)).toEqual([',56', ' €']);
  });
});

function boxes(container: HTMLElement) {
  return [...container.querySelectorAll('span.inline-block')] as HTMLElement[];
}

function reducedMotion(reduce: boolean) {
  vi.spyOn(window, 'matchMedia').mockImplementation((query: string) => ({
    matches: query === '(prefers-reduced-motion: reduce)' ? reduce : false,
    media: query, onchange: null,
    addEventListener: () => undefined, removeEventListener: () => undefined,
    addListener: () => undefined, removeListener: () => undefined, dispatchEvent: () => false,
  }));
}

describe('rolling figures', () => {
  let animate: ReturnType<typeof vi.fn>;
  beforeEach(() => {
    reducedMotion(false);
    animate = vi.fn(() => ({ id: '', cancel: vi.fn() }));
    Object.assign(HTMLElement.prototype, { animate, getAnimations: () => [] });
  });
  afterEach(() => {
    vi.restoreAllMocks();
    delete (HTMLElement.prototype as Partial<HTMLElement>).animate;
    delete (HTMLElement.prototype as Partial<HTMLElement>).getAnimations;
  });

  it('neither rolls nor glows on the first render', () => {
    const { container } = render(<RollingNumber text="100.25" value={100.25} />);
    expect(container.querySelector('.vorn-roll-up, .vorn-roll-down')).toBeNull();
    expect(animate).not.toHaveBeenCalled();
  });

  it('replaces only the changed digit boxes, rolls them up and glows in the positive colour', () => {
    const { container, rerender } = render(<RollingNumber text="100.25" value={100.25} glow />);
    const before = boxes(container);
    rerender(<RollingNumber text="100.31" value={100.31} glow />);
    const after = boxes(container);
    expect(after.slice(0, 4)).toEqual(before.slice(0, 4));
    expect(after.slice(4).every((b, i) => b !== before[4 + i])).toBe(true);
    expect(after.map((b) => b.className.includes('vorn-roll-up'))).toEqual([false, false, false, false, true, true]);
    expect(animate).toHaveBeenCalledTimes(1);
    const [frames, timing] = animate.mock.calls[0] as [Keyframe[], KeyframeAnimationOptions];
    expect(frames[0]).toMatchObject({ color: 'var(--pos)' });
    expect(String(frames[0]?.textShadow)).toContain('14px');
    expect(timing).toMatchObject({ duration: 900, easing: 'ease-out' });
  });

  it('a growing number keeps its units in place and adds a box at the front', () => {
    const { container, rerender } = render(<RollingNumber text="99.5" value={99.5} />);
    const before = boxes(container);
    rerender(<RollingNumber text="100.5" value={100.5} />);
    const after = boxes(container);
    expect(after.map((b) => b.textContent).join('')).toBe('100.5');
    expect(after.slice(3)).toEqual(before.slice(2));
    expect(after.slice(0, 3).map((b) => b.className.includes('vorn-roll-up'))).toEqual([true, true, true]);
  });

  it('rolls down on a fall, and a value turning into nothing keeps the direction without a glow', () => {
    const { container, rerender } = render(<RollingMoney text="$10.50" value={10.5} />);
    rerender(<RollingMoney text="$10.40" value={10.4} />);
    expect(container.querySelector('.vorn-roll-down')?.textContent).toBe('4');
    const [frames] = animate.mock.calls[0] as [Keyframe[]];
    expect(frames[0]).toMatchObject({ color: 'var(--neg)' });
    expect(frames[0]?.textShadow).toBeUndefined();
    rerender(<RollingMoney text="$10.30" value={undefined} />);
    expect(container.querySelector('.vorn-roll-down')?.textContent).toBe('3');
    expect(animate).toHaveBeenCalledTimes(1);
  });

  it('under reduced motion nothing rolls and the glow lasts 1 ms', () => {
    reducedMotion(true);
    const { container, rerender } = render(<RollingNumber text="1" value={1} />);
    rerender(<RollingNumber text="2" value={2} />);
    expect(container.querySelector('.vorn-roll-up')).toBeNull();
    expect(animate.mock.calls[0]?.[1]).toMatchObject({ duration: 1 });
  });
});

describe('LivePaperBadge', () => {
  it('says LIVE in the positive colour or PAPER in the info colour', () => {
    const { rerender } = render(<LivePaperBadge live />);
    expect(screen.getByText('LIVE')).toHaveClass('text-pos');
    rerender(<LivePaperBadge live={false} />);
    expect(screen.getByText('PAPER')).toHaveClass('text-info');
  });
});

describe('DecimalInput', () => {
  afterEach(() => useI18n.getState().setLanguage('en'));

  function Field({ initial = 0, onValue }: { initial?: number; onValue: (n: number) => void }) {
    const [value, setValue] = useState(initial);
    return <DecimalInput value={value} onChange={(n) => { onValue(n); setValue(n); }} />;
  }

  function type(text: string) {
    fireEvent.change(screen.getByRole('textbox'), { target: { value: text } });
  }

  it.each([
    ['refuses a negative number', 'en', ['-5'], '', []],
    ['shows a lone minus without calling back', 'en', ['-'], '-', []],
    ['reads grouping in English', 'en', ['1,000'], '1,000', [1000]],
    ['reads a decimal comma in German', 'de', ['0,5'], '0,5', [0.5]],
    ['reads three decimals after a comma in German', 'de', ['2,345'], '2,345', [2.345]],
    ['reads the same text as grouping in English', 'en', ['2,345'], '2,345', [2345]],
    ['keeps a trailing separator while typing', 'en', ['1', '1.'], '1.', [1, 1]],
    ['an empty text calls back with 0', 'en', ['7', ''], '', [7, 0]],
  ])('%s', (_case, language, typed, shown, calls) => {
    useI18n.getState().setLanguage(language);
    const onValue = vi.fn();
    render(<Field onValue={onValue} />);
    for (const t of typed) type(t);
    expect(screen.getByRole('textbox')).toHaveValue(shown);
    expect(onValue.mock.calls.map((c) => c[0])).toEqual(calls);
  });

  it('on leaving: letters empty the field and call back with 0; numbers take their plain form', () => {
    const onValue = vi.fn();
    render(<Field onValue={onValue} />);
    type('abc');
    fireEvent.blur(screen.getByRole('textbox'));
    expect(screen.getByRole('textbox')).toHaveValue('');
    expect(onValue).toHaveBeenLastCalledWith(0);
    type('007.50');
    fireEvent.blur(screen.getByRole('textbox'));
    expect(screen.getByRole('textbox')).toHaveValue('7.5');
  });

  it('shows the value from outside, empty for 0, with the decimal keyboard hint', () => {
    const { rerender } = render(<DecimalInput value={0} onChange={() => undefined} placeholder="Amount" />);
    const input = screen.getByPlaceholderText('Amount');
    expect(input).toHaveValue('');
    expect(input).toHaveAttribute('inputmode', 'decimal');
    rerender(<DecimalInput value={2.25} onChange={() => undefined} placeholder="Amount" />);
    expect(input).toHaveValue('2.25');
  });
});

describe('copyText', () => {
  afterEach(() => vi.restoreAllMocks());

  function pageClipboard(write: (text: string) => Promise<void>) {
    Object.defineProperty(navigator, 'clipboard', { configurable: true, value: { writeText: vi.fn(write) } });
    return navigator.clipboard.writeText as ReturnType<typeof vi.fn>;
  }

  it('uses the shell clipboard on the desktop', async () => {
    const shell = installFakeShell({ 'plugin:clipboard-manager|write_text': () => null });
    const page = pageClipboard(async () => undefined);
    expect(await copyText('0xabc')).toBe(true);
    expect(shell.calls).toEqual([{ command: 'plugin:clipboard-manager|write_text', args: { text: '0xabc' } }]);
    expect(page).not.toHaveBeenCalled();
  });

  it.each([
    ['the shell fails and the page clipboard works', true, async () => undefined, true],
    ['the page clipboard works in a browser', false, async () => undefined, true],
    ['both fail', true, async () => Promise.reject(new Error('denied')), false],
  ])('%s', async (_case, desktop, write, expected) => {
    if (desktop) installFakeShell();
    pageClipboard(write);
    await expect(copyText('x')).resolves.toBe(expected);
  });
});

describe('memoryMatchesAccount', () => {
  const live = { isPaper: false, accountId: '42', exchange: 'Binance' };
  it.each([
    ['no account', { account_id: '42' }, null, false],
    ['a paper memory never matches a live account', { category: 'PAPER:risk', account_id: '42' }, live, false],
    ['a live memory with the same id', { category: 'live:risk', account_id: '42' }, live, true],
    ['ids decide when both have one', { account_id: '43', exchange: 'binance' }, live, false],
    ['else exchanges, ignoring case', { exchange: 'binance' }, { isPaper: false, exchange: 'BINANCE' }, true],
    ['nothing to compare', { category: 'general' }, { isPaper: true }, false],
  ])('%s', (_case, memory, account, expected) => {
    expect(memoryMatchesAccount(memory, account)).toBe(expected);
  });
});
