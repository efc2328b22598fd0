import type { Translator } from '../../core/i18n/translator';

export type TourPlacement = 'top' | 'bottom' | 'left' | 'right';

export interface TourStep {
  /** The `data-tour` mark of the element the step points at. */
  target: string;
  placement: TourPlacement;
  title(t: Translator): string;
  description(t: Translator): string;
}

export const TOUR_STEPS: readonly TourStep[] = [
  {
    target: 'agent-chat', placement: 'right',
    title: (t) => t('tour.agent_title', 'AI Quantitative Co-Pilot'),
    description: (t) => t('tour.agent_desc', 'Chat directly with the quantitative agent. Ask for real-time market scans, strategy formulation, backtesting, or precise order execution.'),
  },
  {
    target: 'dashboard', placement: 'left',
    title: (t) => t('tour.dashboard_title', 'Live Terminal Dashboard'),
    description: (t) => t('tour.dashboard_desc', 'Monitor real-time portfolio equity, open positions, resting limit orders, realized P&L, and interactive market charts.'),
  },
  {
    target: 'accounts', placement: 'bottom',
    title: (t) => t('tour.accounts_title', 'Connected Accounts & Mode'),
    description: (t) => t('tour.accounts_desc', 'Switch between connected crypto exchanges, stock brokers, MT5 terminals, or toggle paper trading mode with a single click.'),
  },
  {
    target: 'kill-switch', placement: 'bottom',
    title: (t) => t('tour.kill_switch_title', 'Emergency Kill Switch'),
    description: (t) => t('tour.kill_switch_desc', 'Instant circuit-breaker. Arm it to immediately halt new orders, cancel resting orders, or flatten open positions into cash.'),
  },
  {
    target: 'settings', placement: 'bottom',
    title: (t) => t('tour.settings_title', 'Risk Limits & Safety Caps'),
    description: (t) => t('tour.settings_desc', 'Fine-tune capital preservation bounds (daily loss caps, max order size, exposure limits), persistent memory, and trading preferences.'),
  },
];

export interface TargetRect {
  top: number;
  left: number;
  width: number;
  height: number;
}

export const CARD_WIDTH = 360;

export type CardPosition =
  | { kind: 'anchored'; top?: number; bottom?: number; left: number }
  | { kind: 'centred' };

/** Where the card goes for a placement against the target (window VW x VH). */
export function placeCard(placement: TourPlacement, rect: TargetRect | null, vw: number, vh: number): CardPosition {
  if (!rect) return { kind: 'centred' };
  const { top: T, left: L, width: W, height: H } = rect;
  const B = T + H;
  const R = L + W;
  const horizontalCentre = Math.max(16, Math.min(vw - 380, L + W / 2 - 180));
  const sideTop = Math.max(60, Math.min(vh - 240, T + 40));
  switch (placement) {
    case 'bottom':
      return { kind: 'anchored', top: Math.min(vh - 240, B + 16), left: horizontalCentre };
    case 'top':
      return { kind: 'anchored', bottom: vh - T + 16, left: horizontalCentre };
    case 'right':
      return { kind: 'anchored', top: sideTop, left: Math.min(vw - 380, R + 16) };
    case 'left':
      return { kind: 'anchored', top: sideTop, left: Math.max(16, L - CARD_WIDTH - 16) };
  }
}

export function findTarget(mark: string): Element | null {
  for (const element of document.querySelectorAll('[data-tour]')) {
    if (element.getAttribute('data-tour') === mark) return element;
  }
  return null;
}

export function measureTarget(mark: string): TargetRect | null {
  const element = findTarget(mark);
  if (!element) return null;
  const r = element.getBoundingClientRect();
  return { top: r.top, left: r.left, width: r.width, height: r.height };
}
