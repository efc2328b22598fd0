// A large Markdown table in an answer: drawn as parts of one table, each part laid out alone, with
// the same cells as one parse of the whole table.
import { act, render, waitFor, within } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { Block, columnWidths, MarkdownRenderer } from '../src/chat/markdownRenderer';

const rowsOf = (count: number, pair = 'BTC') => Array.from({ length: count }, (_, i) => `| ${i} | **${pair}** \\| USDT | ${i % 7 === 0 ? 'a much longer note' : 'ok'} |`);
const tableOf = (count: number, pair?: string) => ['| # | Pair | Note |', '|---:|:---|---|', ...rowsOf(count, pair)].join('\n');

describe('a large table', () => {
  it('holds every row and cell of one parse, under one table role with its header', async () => {
    const text = tableOf(260);
    const { container } = render(<MarkdownRenderer text={`Fills:\n\n${text}\n\nDone.`} />);
    await waitFor(() => expect(container.querySelector('[data-rows-pending]')).toBeNull());
    const whole = render(<Block text={text} />).container;
    const cells = (root: Element) => [...root.querySelectorAll('tr')].map((row) => [...row.querySelectorAll('th, td')].map((cell) => cell.innerHTML));
    expect(cells(container)).toEqual(cells(whole));
    const table = within(container as HTMLElement).getByRole('table');
    expect(within(table).getAllByRole('columnheader').map((h) => h.textContent)).toEqual(['#', 'Pair', 'Note']);
    expect(within(table).getAllByRole('row')).toHaveLength(261);
    expect(container.querySelector('.chat-markdown')!.firstChild!.textContent).toBe('Fills:');
    expect(container.querySelector('.chat-markdown')!.lastChild!.textContent).toBe('Done.');
    // Every part has the same fixed columns, so the parts line up.
    const widths = [...container.querySelectorAll('table')].map((t) => [...t.querySelectorAll('col')].map((c) => c.style.width).join(' '));
    expect(new Set(widths).size).toBe(1);
    expect(container.querySelectorAll('table').length).toBe(1 + Math.ceil(260 / 50));
  });

  it('keeps its column widths while rows arrive: they come from the header and the first rows', () => {
    const head = '| # | Pair | Note |\n|---:|:---|---|';
    const early = columnWidths(head, rowsOf(60));
    expect(columnWidths(head, [...rowsOf(50), '| 1 | x | a very very very very long note that arrives late |'])).toEqual(early);
    expect(early.reduce((a, b) => a + b, 0)).toBeCloseTo(100, 1);
    expect(early[2]).toBeGreaterThan(early[0]!);
  });

  it.each([['an ordinary table', 20], ['a table drawn as parts', 260]])('%s keeps each column\'s alignment from the delimiter row', async (_name, count) => {
    // '|---:|:---|---|': the number column right, the pair left, the note as the reader's default.
    const { container } = render(<MarkdownRenderer text={tableOf(count)} />);
    await waitFor(() => expect(container.querySelector('[data-rows-pending]')).toBeNull());
    const rows = [...container.querySelectorAll('tr')];
    expect(rows).toHaveLength(count + 1);
    for (const row of rows) {
      expect([...row.querySelectorAll('th, td')].map((cell) => (cell as HTMLElement).style.textAlign)).toEqual(['right', 'left', '']);
    }
  });

  it('stays one ordinary table up to 200 rows', () => {
    const { container } = render(<MarkdownRenderer text={tableOf(200)} />);
    expect(container.querySelectorAll('table')).toHaveLength(1);
    expect(container.querySelector('[role]')).toBeNull();
    expect(container.querySelectorAll('tbody tr')).toHaveLength(200);
  });

  it('streamed past 200 rows, gives the rows drawn while it was small their roles in the parts', async () => {
    // Rows of their own: no other case has drawn them.
    const { container, rerender } = render(<MarkdownRenderer text={tableOf(190, 'ETH')} />);
    rerender(<MarkdownRenderer text={tableOf(230, 'ETH')} />);
    // The parts are tables of no role, so each row and cell must name its own.
    const table = within(container as HTMLElement).getByRole('table');
    // The 200 rows drawn while it was small stay drawn as it becomes parts; the new ones follow.
    expect(table.querySelectorAll('tr')[200]!.textContent).toContain('199');
    await waitFor(() => expect(table.querySelectorAll('td')).toHaveLength(230 * 3));
    expect(table.querySelectorAll('tr:not([role="row"]), td:not([role="cell"]), th:not([role="columnheader"])')).toHaveLength(0);
    rerender(<MarkdownRenderer text={tableOf(150)} />);
    expect(container.querySelector('[role]')).toBeNull();
  });

  describe('given whole (a stored conversation, an answer in one piece)', () => {
    afterEach(() => vi.useRealTimers());

    it('draws its first rows at once and the rest a group a task, in order, each held by a box till then', () => {
      vi.useFakeTimers();
      const { container } = render(<MarkdownRenderer text={tableOf(2_000, 'SOL')} />);
      const drawn = () => [...container.querySelectorAll('tbody tr')].map((row) => row.firstChild!.textContent);
      const pending = () => container.querySelectorAll('[data-rows-pending]').length;
      expect([drawn().length, pending()]).toEqual([50, 39]);
      act(() => vi.runOnlyPendingTimers());
      expect([drawn().length, pending()]).toEqual([100, 38]);
      for (let step = 0; step < 40 && pending() > 0; step += 1) act(() => vi.runOnlyPendingTimers());
      expect(pending()).toBe(0);
      expect(drawn()).toEqual(Array.from({ length: 2_000 }, (_, i) => String(i)));
    });
  });
});
