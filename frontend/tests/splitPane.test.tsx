// Split panes (sizes, drag, reset, override, storage) and the panel error boundary.
import { fireEvent, render, screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { useState } from 'react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { PanelErrorBoundary } from '../src/core/window/PanelErrorBoundary';
import { SplitPane } from '../src/core/window/SplitPane';

const KEY = 'orbeline.split.main';

function split(props: { override?: number[]; minPx?: number } = {}) {
  const view = render(
    <SplitPane id="main" defaultSizes={[2, 1, 1]} {...props}>
      <div>a</div>
      <div>b</div>
      <div>c</div>
    </SplitPane>,
  );
  const box = view.container.querySelector('[data-split]') as HTMLElement;
  vi.spyOn(box, 'getBoundingClientRect').mockReturnValue({ x: 0, y: 0, left: 0, top: 0, width: 1000, height: 600, right: 1000, bottom: 600, toJSON: () => ({}) });
  return { ...view, box };
}

const stored = () => JSON.parse(localStorage.getItem(KEY) ?? 'null');
const tracks = (box: HTMLElement) => box.style.gridTemplateColumns;

function dragFirst(by: number) {
  const sep = screen.getAllByRole('separator')[0]!;
  fireEvent.pointerDown(sep, { clientX: 600, pointerId: 1 });
  fireEvent.pointerMove(sep, { clientX: 600 + by, pointerId: 1 });
  fireEvent.pointerUp(sep, { clientX: 600 + by, pointerId: 1 });
}

afterEach(() => vi.restoreAllMocks());

describe('split pane', () => {
  it('lays 2:1:1 out as 50/25/25 shares with 4 px separators and stores the defaults', () => {
    const { box } = split();
    expect(tracks(box)).toBe('50.0000fr 4px 25.0000fr 4px 25.0000fr');
    expect(stored()).toEqual([2, 1, 1]);
    const seps = screen.getAllByRole('separator');
    expect(seps).toHaveLength(2);
    expect(seps[0]).toHaveAttribute('aria-orientation', 'vertical');
    expect(seps[0]).toHaveAttribute('title', 'Drag to resize · double-click to reset');
  });

  it('a drag 600 px left with a 220 px minimum stops the first pane at the minimum; a double click resets', () => {
    const { box } = split({ minPx: 220 });
    dragFirst(-600);
    const [a, b, c] = stored() as number[];
    expect(a).toBeCloseTo(0.88);
    expect(b).toBeCloseTo(2.12);
    expect(c).toBe(1);
    expect(document.body.style.cursor).toBe('');
    fireEvent.doubleClick(screen.getAllByRole('separator')[0]!);
    expect(stored()).toEqual([2, 1, 1]);
    expect(tracks(box)).toBe('50.0000fr 4px 25.0000fr 4px 25.0000fr');
  });

  it('keeps the page cursor and selection off only while dragging, and the second minimum too', () => {
    split({ minPx: 100 });
    const sep = screen.getAllByRole('separator')[0]!;
    fireEvent.pointerDown(sep, { clientX: 500, pointerId: 1 });
    expect(document.body.style.cursor).toBe('col-resize');
    expect(document.body.style.userSelect).toBe('none');
    fireEvent.pointerMove(sep, { clientX: 1500, pointerId: 1 });
    fireEvent.pointerUp(sep, { pointerId: 1 });
    const [a, b] = stored() as number[];
    expect(b).toBeCloseTo(0.4);
    expect(a).toBeCloseTo(2.6);
    expect(document.body.style.userSelect).toBe('');
  });

  it.each([
    ['[1,0,1]', [1, 0, 1]],
    ['the wrong length', [1, 1]],
    ['not JSON', '{oops'],
    ['a text entry', [1, '2', 1]],
  ])('replaces a stored value with %s by the defaults', (_name, value) => {
    localStorage.setItem(KEY, typeof value === 'string' ? value : JSON.stringify(value));
    split();
    expect(stored()).toEqual([2, 1, 1]);
  });

  it('an override is shown but neither stored nor dragged; afterwards the stored sizes show again', () => {
    localStorage.setItem(KEY, JSON.stringify([1, 1, 2]));
    function Host() {
      const [override, setOverride] = useState<number[] | undefined>([1, 0.0001, 0.0001]);
      return (
        <>
          <button type="button" onClick={() => setOverride(undefined)}>end</button>
          <SplitPane id="main" defaultSizes={[2, 1, 1]} override={override}>
            <div>a</div>
            <div>b</div>
            <div>c</div>
          </SplitPane>
        </>
      );
    }
    const { container } = render(<Host />);
    const box = container.querySelector('[data-split]') as HTMLElement;
    expect(tracks(box)).toMatch(/^99\.98\d+fr 4px/);
    dragFirst(-300);
    fireEvent.doubleClick(screen.getAllByRole('separator')[0]!);
    expect(stored()).toEqual([1, 1, 2]);
    fireEvent.click(screen.getByText('end'));
    expect(tracks(box)).toBe('25.0000fr 4px 25.0000fr 4px 50.0000fr');
  });
});

describe('panel error boundary', () => {
  it('shows the name and the message, logs it, and Retry renders the panel again', async () => {
    const log = vi.spyOn(console, 'error').mockImplementation(() => {});
    let broken = true;
    function Panel() {
      if (broken) throw new Error('no quotes');
      return <div>quotes ok</div>;
    }
    render(<><PanelErrorBoundary name="Markets"><Panel /></PanelErrorBoundary><p>rest of window</p></>);
    expect(screen.getByRole('alert')).toHaveTextContent('Markets failed to render');
    expect(screen.getByRole('alert')).toHaveTextContent('no quotes');
    expect(screen.getByText('rest of window')).toBeInTheDocument();
    expect(log.mock.calls.some((c) => c[0] === '[ErrorBoundary:Markets]')).toBe(true);
    await userEvent.click(screen.getByRole('button', { name: 'Retry' }));
    expect(screen.getByRole('alert')).toHaveTextContent('no quotes');
    broken = false;
    await userEvent.click(screen.getByRole('button', { name: 'Retry' }));
    expect(screen.getByText('quotes ok')).toBeInTheDocument();
  });
});
