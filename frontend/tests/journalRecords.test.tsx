// The weekly journal drawn from answers it can only partly read: the readable trades are listed and
// counted, and a very long week neither hangs the window nor loses its totals.
import { render, screen, within } from '@testing-library/react';
import { loadDictionary } from '../src/core/i18n/dictionaries';
import { useI18n } from '../src/core/i18n/store';
import type { LanguageCode } from '../src/core/i18n/languages';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import JournalModal from '../src/markets/journal/JournalModal';
import { journalCache, setJournalRequest, useJournalData } from '../src/markets/journal/data';
import { useJournal, weekStart } from '../src/markets/journal/store';
import { WAIT } from './support/wait';

const MONDAY = weekStart(Date.now());
const nested = (depth: number): unknown => (depth === 0 ? 'x' : { deeper: nested(depth - 1) });
const trade = (symbol: string, pnl: unknown, extra: object = {}) => ({ symbol, pnl, close_ts: MONDAY + 3_600_000, who: 'you', direction: 'long', entry: 1, exit: 2, ...extra });

function answer(trades: unknown): unknown {
  return { ok: true, in_progress: true, account_key: 'okx||paper', accounts: [{ key: 'okx||paper', label: 'OKX', exchange: 'okx', testnet: true }], report: { week_start: MONDAY, trades, active: true, fills: 3 } };
}

beforeEach(() => {
  journalCache.clear();
  useJournal.setState(useJournal.getInitialState(), true);
  useJournalData.setState(useJournalData.getInitialState(), true);
});
afterEach(() => {
  setJournalRequest(async () => null);
  useI18n.getState().setLanguage('en');
});

describe('the weekly journal on trades it cannot fully read', () => {
  // trades sent, rows listed, the closed-count line, the note on a cut list
  it.each([
    ['null items, wrong types, deep nesting and extra members',
      [null, 7, 'BTC', [trade('ETH/USDT', 5)], trade('BTC/USDT', '12.5', { extra: nested(400), why_open: nested(50) }), trade('SOL/USDT', -2, { who: 9, entry: 'n/a' })], 2, '2 closed, 1 won, 1 lost', null],
    ['50,000 trades', Array.from({ length: 50_000 }, (_, i) => trade(`M${i % 7}/USDT`, i % 2 === 0 ? 1 : -1)), 500, '50,000 closed, 25,000 won, 25,000 lost',
      'Showing the first 500 of 50,000 trades; the figures above count them all.'],
  ])('%s', async (_name, trades, rows, counted, note) => {
    setJournalRequest(async () => answer(trades));
    useJournal.getState().open(undefined, 'okx||paper');
    render(<JournalModal />);
    const table = await screen.findByTestId('journal-trades', {}, WAIT);
    expect(within(table).getAllByRole('row').length - 1).toBe(rows);
    expect(screen.getByText(counted)).toBeInTheDocument();
    expect(screen.queryByTestId('journal-rows-limited')?.textContent ?? null).toBe(note);
  });
});

// The journal's counts are written in the user's figures, its day strip and source cards with the
// journal's own word for a closed trade.
describe("the journal's counts in the user's language", () => {
  it.each<[LanguageCode, string, string]>([
    ['en', '1 trade', '1 closed, 1 won, 0 lost'],
    ['de', '1 Trade', '1 geschlossen, 1 gewonnen, 0 verloren'],
    ['ru', '1 сделка', 'Закрыто 1: прибыльных 1, убыточных 0'],
  ])('%s', async (language, day, line) => {
    await loadDictionary(language);
    useI18n.getState().setLanguage(language);
    setJournalRequest(async () => answer([trade('ETH/USDT', 5)]));
    useJournal.getState().open(undefined, 'okx||paper');
    render(<JournalModal />);
    const days = await screen.findByTestId('journal-days', {}, WAIT);
    expect(days.querySelector('[data-day="0"]')?.lastElementChild?.textContent).toBe(day);
    expect(screen.getByText(line)).toBeInTheDocument();
    expect(screen.getByTestId('journal-report').querySelector('[data-source=you]')?.textContent).toContain(day);
  });
});
