// Asks before the active trading account changes: every feed, order and agent action follows it.
import { useRef } from 'react';
import { createPortal } from 'react-dom';
import { useI18n } from '../core/i18n/store';
import { LivePaperBadge } from '../core/widgets/LivePaperBadge';
import { useDialog, useModalRegistration } from '../core/window/modals';
import { venueDisplayName } from '../core/venues';
import { VenueLogo } from './VenueLogo';

export interface SwitchTarget {
  exchange: string;
  testnet?: boolean | null;
  accountId?: string | null;
  exchangeKey?: string | null;
  accountName?: string | null;
  broker?: string | null;
}

export interface SwitchConfirmDialogProps {
  target: SwitchTarget;
  onConfirm: () => void;
  onCancel: () => void;
}

export function SwitchConfirmDialog({ target, onConfirm, onCancel }: SwitchConfirmDialogProps) {
  const t = useI18n((s) => s.t);
  const panel = useRef<HTMLDivElement>(null);
  useModalRegistration(true);
  useDialog(true, onCancel, panel, 'confirm');
  const paper = Boolean(target.testnet);
  const venue = venueDisplayName(target.exchange, target);
  const name = target.accountName || venue;
  return createPortal(
    <div
      className="vorn-overlay-in fixed inset-0 layer-confirm flex items-center justify-center bg-black/75 p-4 backdrop-blur-sm"
      onClick={(event) => {
        if (event.target === event.currentTarget) onCancel();
      }}
    >
      <div ref={panel} role="dialog" aria-modal="true" className="w-full max-w-[448px] rounded-xl border border-line bg-bg-2 shadow-2xl" data-testid="switch-confirm">
        <div className="flex items-start gap-3 px-5 pt-4 pb-3">
          <div className="min-w-0 flex-1">
            <h2 className="text-base font-semibold text-fg-1">{t('exchange.switch_confirm_title', 'Switch Active Trading Account?')}</h2>
            <p className="mt-0.5 text-xs text-fg-3">{t('exchange.switch_confirm_sub', 'Confirm active account context change')}</p>
          </div>
          <button type="button" aria-label={t('app.close', 'Close')} className="rounded px-1.5 text-fg-3 hover:bg-bg-3 hover:text-fg-1" onClick={onCancel}>
            ✕
          </button>
        </div>
        <div data-dialog-body className="flex flex-col gap-3 border-t border-line px-5 pt-4 pb-5">
          <div className="flex items-center gap-3 rounded-lg border border-line bg-bg-1 p-3">
            <VenueLogo name={target.broker || target.exchange} size={28} />
            <div className="min-w-0 flex-1">
              <div className="truncate text-sm font-semibold text-fg-1">{name}</div>
              <div className="truncate text-xs text-fg-3">{venue}</div>
            </div>
            <LivePaperBadge live={!paper} />
          </div>
          <p className="text-sm text-fg-2">
            {t('exchange.switch_notice_text', 'Switching context will route all market feeds, order execution, chart positions, and AI agent actions to {name} ({mode}).', {
              name,
              mode: paper ? t('app.paper', 'PAPER') : t('app.live', 'LIVE'),
            })}
          </p>
          <div className="flex justify-end gap-2">
            <button type="button" className="rounded-md px-3 py-1.5 text-sm text-fg-2 hover:bg-bg-3" onClick={onCancel}>
              {t('exchange.cancel', 'Cancel')}
            </button>
            <button type="button" className="rounded-md bg-accent px-3 py-1.5 text-sm font-semibold text-black hover:bg-accent/90" onClick={onConfirm}>
              {t('exchange.confirm_switch_btn', 'Confirm & Switch Context')}
            </button>
          </div>
        </div>
      </div>
    </div>,
    document.body,
  );
}
