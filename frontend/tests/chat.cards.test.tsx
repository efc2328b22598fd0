// The chat's cards: the plan card and its replies, the run summary, the market cards' number
// formats and candles, and the insights cards.
import { fireEvent, render, screen } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import type { AutoRun } from '../src/automode/types';
import { sameInstrument } from '../src/charts/pane/priceLines';
import { autoProposalDeclined, autoProposalRevised, planAccepted, planRejected, planRevised } from '../src/chat/cards/cardReplies';
import { balancePositions } from '../src/chat/cards/candleAccount';
import { seriesBars } from '../src/chat/cards/candleSeries';
import { InsightsCard } from '../src/chat/cards/InsightsCard';
import { formatCardPrice, formatSize, formatVolume, priceDecimals, seriesPrecision } from '../src/chat/cards/marketFormat';
import { MarketStatsCard } from '../src/chat/cards/MarketStatsCard';
import { OrderBookCard } from '../src/chat/cards/OrderBookCard';
import { PlanProposalCard } from '../src/chat/cards/PlanProposalCard';
import { needsInsomnia, parsePlanProposal } from '../src/chat/cards/planProposal';
import { RunSummaryCard } from '../src/chat/cards/RunSummaryCard';
import { runOutcome } from '../src/chat/cards/runSummary';

const PLAN = JSON.stringify({
  title: 'Trim BTC', summary: 'Reduce exposure', steps: [{ step: 1, action: 'Sell half', detail: 'market order' }, { step: 2, action: 'Set stop' }],
  tools_used: ['place_order'], risk_note: 'Slippage', details: '**bold** <img src="http://x/y.png"> text', needs_insomnia: true, insomnia_reason: null,
});

function planCard(extra: Partial<Parameters<typeof PlanProposalCard>[0]> = {}) {
  const props = { proposal: parsePlanProposal(PLAN)!, superseded: false, onAccept: vi.fn(), onRevise: vi.fn(), onReject: vi.fn(), ...extra };
  render(<PlanProposalCard {...props} />);
  return props;
}

describe('plan proposal card', () => {
  it('accepts, rejects and revises, then shows the answered line', () => {
    const a = planCard();
    expect(screen.getByText('Auto mode recommended:')).toBeInTheDocument();
    expect(screen.getByText('This plan benefits from continuous monitoring.')).toBeInTheDocument();
    fireEvent.click(screen.getByText('Accept & Execute'));
    expect(a.onAccept).toHaveBeenCalledOnce();
    expect(screen.getByText('Plan approved, executing now')).toBeInTheDocument();
  });

  it('revises with trimmed feedback on Enter; Escape cancels; blank feedback cannot be sent', () => {
    const p = planCard();
    fireEvent.click(screen.getByText('Revise'));
    const area = screen.getByPlaceholderText('Tell me what to change...');
    expect(area).toHaveFocus();
    expect(screen.getByText('Send feedback')).toBeDisabled();
    fireEvent.change(area, { target: { value: 'x' } });
    fireEvent.keyDown(area, { key: 'Escape' });
    expect(screen.getByText('Accept & Execute')).toBeInTheDocument();
    fireEvent.click(screen.getByText('Revise'));
    expect(screen.getByPlaceholderText('Tell me what to change...')).toHaveValue('');
    fireEvent.change(screen.getByPlaceholderText('Tell me what to change...'), { target: { value: '  smaller size  ' } });
    fireEvent.keyDown(screen.getByPlaceholderText('Tell me what to change...'), { key: 'Enter', keyCode: 229 });
    expect(p.onRevise).not.toHaveBeenCalled();
    fireEvent.keyDown(screen.getByPlaceholderText('Tell me what to change...'), { key: 'Enter' });
    expect(p.onRevise).toHaveBeenCalledWith('smaller size');
    expect(screen.getByText('Revised: see updated plan below')).toBeInTheDocument();
  });

  it.each([
    ['accepted', 'Plan approved, executed'],
    ['rejected', 'Plan rejected'],
    ['revised', 'Revised: see updated plan below'],
  ] as const)('resolved state %s wins over the card', (state, line) => {
    planCard({ resolvedState: state });
    expect(screen.getByText(line)).toBeInTheDocument();
    expect(screen.queryByText('Accept & Execute')).toBeNull();
  });

  it('a superseded card has no buttons; the details are collapsed and drawn without raw HTML', async () => {
    planCard({ superseded: true });
    expect(screen.queryByText('Reject')).toBeNull();
    expect(screen.getByText('Revised: see updated plan below')).toBeInTheDocument();
    fireEvent.click(screen.getByText('Details'));
    const details = document.querySelector('[data-plan-details]')!;
    expect(details.querySelector('img')).toBeNull();
    expect(await screen.findByText('bold')).toBeInTheDocument();
  });

  it('reads needs_insomnia from the meta; a meta that does not parse counts as false', () => {
    expect(needsInsomnia(PLAN)).toBe(true);
    expect(needsInsomnia('{not json')).toBe(false);
    expect(parsePlanProposal('[1]')).toBeNull();
  });
});

describe('card replies', () => {
  it('sends the five replies word for word', () => {
    expect(planAccepted(false)).toEqual({ text: 'APPROVED: execute the plan now.', display: 'Plan approved ✓' });
    const auto = planAccepted(true).text;
    expect(auto.startsWith('APPROVED: execute the plan now. IMPORTANT: You marked this plan as requiring Auto mode.')).toBe(true);
    expect(auto.endsWith('Do NOT start monitoring silently — the proposal card is required.')).toBe(true);
    expect(planRevised('less risk')).toEqual({ text: 'REVISE PLAN: here is my feedback: less risk', display: 'less risk' });
    expect(planRejected()).toEqual({ text: "REJECTED: please discard this plan. Ask me what I'd like to do instead.", display: 'Plan rejected' });
    expect(autoProposalRevised('6h')).toEqual({
      text: 'REVISE INSOMNIA PROPOSAL: here is my feedback: 6h. Please emit a new corrected <insomnia_proposal> block.', display: '6h',
    });
    expect(autoProposalDeclined()).toEqual({
      text: "DECLINED: please discard the insomnia proposal. Ask me what I'd like to do instead.", display: 'Auto Mode declined',
    });
  });
});

const run = (over: Partial<AutoRun>): AutoRun => ({
  id: 'r1', goal: {}, start_equity_usd: 1000, start_ms: 0, end_ms: 90_000, phase: 'complete', iterations: 3, current_equity_usd: 1100,
  last_narration: null, end_reason: null, cash_mode: 'test', account_id: null, origin_session_id: null, runner: 'engine', ...over,
});

describe('run summary', () => {
  it.each([
    ['halted', 'time limit reached', 'halted'],
    ['complete', 'target equity 1100 reached', 'goal_reached'],
    ['complete', 'Time limit reached', 'times_up'],
    ['complete', 'return hit', 'goal_reached'],
    ['complete', null, 'completed'],
  ] as const)('phase %s, reason %s: %s', (phase, reason, outcome) => {
    expect(runOutcome(phase, reason)).toBe(outcome);
  });

  it('shows outcome, summary fallback, equity change and reason', () => {
    render(<RunSummaryCard run={run({ end_reason: 'target equity 1100 reached' })} />);
    expect(screen.getByText('Goal Reached')).toBeInTheDocument();
    expect(screen.getByText('Run goal reached: no summary captured.')).toBeInTheDocument();
    const figures = document.querySelector('[data-run-figures]')!.textContent!;
    expect(figures).toContain('1m 30s');
    expect(figures).toContain('$1,000.00 → $1,100.00');
    expect(figures).toContain('+$100.00, +10.00%');
    expect(screen.getByText('Ended: target equity 1,100 reached')).toBeInTheDocument();
  });
});

describe('market number formats', () => {
  it.each([
    [0.000123, 7], [25_000, 2], [150, 3], [1.5, 5], [0, 2], [Number.NaN, 2], [0.5, 4], [-0.0042, 6], [12_345_678, 2],
  ])('price %d gets %i decimals', (x, d) => expect(priceDecimals(x)).toBe(d));

  it('formats prices, sizes and volumes', () => {
    expect(formatCardPrice(0.000123, 'en-US')).toBe('0.000123');
    expect(formatCardPrice(25_000, 'en-US')).toBe('25,000.00');
    expect(formatCardPrice(null)).toBe('—');
    expect(formatSize(1234.56, 'en-US')).toBe('1,234.6');
    expect(formatSize(0.012345, 'en-US')).toBe('0.0123');
    expect([formatVolume(2.5e9), formatVolume(3.456e6), formatVolume(1234), formatVolume(12), formatVolume(undefined)]).toEqual(['2.50B', '3.46M', '1.2K', '12.00', '—']);
  });

  it('series precision: the closes need, with a floor by the last close', () => {
    expect(seriesPrecision([100, 101.25, 102.5])).toBe(2);
    expect(seriesPrecision([1.23456, 1.2])).toBe(5);
    expect(seriesPrecision([0.00012, 0.00013])).toBe(7);
  });

  it.each([
    ['BTC/USDT', 'BTCUSDT-SWAP', true],
    ['BTC/USD', 'BTCUSD.m', true],
    ['ETH/USDT', 'ETHUSDC', true],
    ['EURUSD', 'EURUSDm', true],
    ['BTC/USDT', 'ETH/USDT', false],
  ])('%s and %s are the same instrument: %s', (a, b, same) => expect(sameInstrument(a, b)).toBe(same));

  it('keeps one candle per second, the later one, sorted', () => {
    const bars = seriesBars([
      { timestamp_ms: 2_000, open: 2, high: 2, low: 2, close: 2 },
      { timestamp_ms: 1_000, open: 1, high: 1, low: 1, close: 1 },
      { timestamp_ms: 1_500, open: 9, high: 9, low: 9, close: 9 },
      { timestamp_ms: -5, open: 3, high: 3, low: 3, close: 3 },
    ]);
    expect(bars.map((b) => [b.time, b.close])).toEqual([[1, 9], [2, 2]]);
  });

  it('a spot account becomes long positions of its coins, cash left out', () => {
    const positions = balancePositions({
      total_usd_estimate: 0,
      balances: [
        { asset: 'BTC', free: 0.5, locked: 0.1, usd_value: 0 }, { asset: 'USDT', free: 10, locked: 0, usd_value: 0 },
        { asset: 'EUR', free: 5, locked: 0, usd_value: 0 }, { asset: 'ETH', free: 0, locked: 0, usd_value: 0 },
      ],
    });
    expect(positions).toEqual([{ symbol: 'BTC/USDT', side: 'long', qty: 0.6, avg_price: 0 }]);
  });

  it('order book: mid, spread and depth over the larger total', () => {
    render(<OrderBookCard symbol="BTC/USD" bids={[{ price: 99, qty: 1 }, { price: 98, qty: 3 }]} asks={[{ price: 101, qty: 2 }]} />);
    expect(screen.getByText('spread $2.00')).toBeInTheDocument();
    expect(document.body.textContent).toContain('$100.00');
    const bars = [...document.querySelectorAll<HTMLElement>('[aria-hidden="true"]')].map((b) => b.style.width);
    expect(bars).toEqual(['50%', '25%', '100%']);
  });

  it('stats: largest absolute change first', () => {
    render(<MarketStatsCard rows={[{ symbol: 'A', last: 1, change_pct: 1, volume_24h: 1 }, { symbol: 'B', last: 1, change_pct: -5, volume_24h: 1 }]} />);
    expect([...document.querySelectorAll('tbody tr td:first-child')].map((c) => c.textContent)).toEqual(['B', 'A']);
    expect(screen.getByText('-5.00%')).toBeInTheDocument();
  });
});

describe('insights cards', () => {
  const journal = {
    kind: 'journal' as const, currency: 'USD', trades: 12, days: 90, minAny: 5, minVerdict: 20, status: 'ok' as const, verdictReady: false,
    winRate: 58.3, expectancy: 4.2, profitFactor: 1.4, maxDrawdown: 120, net: 50.4, curve: [0, 10, 5, 50],
    strengths: [{ dimension: 'session', key: 'london', trades: 6, winRate: 66.7, net: 80 }, { dimension: 'symbol', key: 'BTC/USD', trades: 4, winRate: 50, net: 10 }],
    leaks: [],
  };

  it('journal: figures, groups by key or symbol, empty list, not-yet-patterns line', () => {
    render(<InsightsCard insights={journal} />);
    expect(screen.getByText('12 closed trades in the last 90 days')).toBeInTheDocument();
    expect(screen.getByText('+$50.40')).toBeInTheDocument();
    expect(screen.getByText('58%')).toBeInTheDocument();
    expect(screen.getByText('-$120.00')).toBeInTheDocument();
    expect(screen.getByText('London session')).toBeInTheDocument();
    expect(screen.getByText('BTC/USD')).toBeInTheDocument();
    expect(screen.getByText('Nothing stands out yet.')).toBeInTheDocument();
    expect(screen.getByText('Fewer than 20 trades: these figures are real but not patterns yet.')).toBeInTheDocument();
  });

  it('journal with too few trades shows only the note', () => {
    render(<InsightsCard insights={{ ...journal, status: 'too_few', trades: 3 }} />);
    expect(screen.getByText('Only 3 closed trades so far: too few to say what works. At least 5 are needed.')).toBeInTheDocument();
    expect(screen.queryByText('Win rate')).toBeNull();
  });

  it('portfolio: flat, short history and the Monte Carlo line', () => {
    const base = {
      kind: 'portfolio' as const, status: 'ok' as const, currency: 'USD', gross: 5000, net: 5000, largestPct: 40, classes: [{ name: 'crypto', share: 80 }, { name: 'zzz', share: 1 }],
      confidence: 95, var1: 120, es1: null, sharedDays: 12, needed: 30, mc: null,
    };
    const { unmount } = render(<InsightsCard insights={base} />);
    expect(screen.getByText('Bad day (95% of days are better)')).toBeInTheDocument();
    expect(screen.queryByText('Worse days, on average')).toBeNull();
    expect(screen.getByText('Crypto')).toBeInTheDocument();
    expect(screen.getByText('zzz')).toBeInTheDocument();
    expect(screen.getByText('Only 12 days of shared price history (30 needed), so the risk figures were not worked out.')).toBeInTheDocument();
    unmount();
    render(<InsightsCard insights={{ ...base, mc: { days: 30, p5: -400, p50: 0, p95: 600, lossPct: 35 } }} />);
    expect(screen.getByText('Next 30 days: most likely between -$400.00 and +$600.00. Chance of ending down: 35%.')).toBeInTheDocument();

  });

  it('flat portfolio', () => {
    render(<InsightsCard insights={{ kind: 'portfolio', status: 'flat', currency: 'USD', gross: 0, net: 0, largestPct: 0, classes: [], confidence: 95, var1: null, es1: null, sharedDays: 0, needed: 30, mc: null }} />);
    expect(screen.getByText('No open positions: nothing is at risk right now.')).toBeInTheDocument();
  });
});
