// One position in detail, with the way to ask the agent to close it.
import { useState, type ReactNode } from 'react';
import { usePendingPrompt } from '../../chat/pendingPrompt';
import { formatMoney, formatPrice, quoteCurrencyOf } from '../../core/format/money';
import { getFmt, translate, useI18n } from '../../core/i18n/store';
import { venueDisplayName } from '../../core/venues/catalog';
import { unlessZero } from '../../core/format/fmt';
import { Modal } from '../../core/window/Modal';
import { VenueLogo } from '../../exchanges/VenueLogo';
import { usePrivacy } from './privacy';

export interface PositionDetail {
  exchange: string;
  symbol: string;
  qty: number;
  avgPrice: number;
  mark: number | null;
  openedAt: number;
  thesis: string | null;
}

/** The request the agent gets, in the composer, when the user confirms a close: the user's own words, in their language. */
export function closeRequestText(p: Pick<PositionDetail, 'exchange' | 'symbol' | 'qty'>): string {
  return translate('position.close_request', 'Close my {symbol} position on {venue} ({qty}) with a market order at the current bid.', {
    symbol: p.symbol, venue: venueDisplayName(p.exchange), qty: `${getFmt().quantity(Math.abs(p.qty), 6)} ${p.symbol}`,
  });
}

function signed(value: number, currency: string): string {
  const shown = unlessZero(value, 2);
  const text = formatMoney(Math.abs(shown), currency);
  return shown < 0 ? `−${text}` : shown > 0 ? `+${text}` : text;
}

/** Sets parts between a translated sentence's {qty} and {pnl} marks. */
function splitSentence(sentence: string, qty: ReactNode, pnl: ReactNode): ReactNode[] {
  const out: ReactNode[] = [];
  const parts = sentence.split(/(\{qty\}|\{pnl\})/);
  parts.forEach((part, i) => {
    if (part === '{qty}') out.push(<strong key={i}>{qty}</strong>);
    else if (part === '{pnl}') out.push(<span key={i}>{pnl}</span>);
    else if (part) out.push(part);
  });
  return out;
}

export function PositionDialog({ position, accountCurrency, onClose }: { position: PositionDetail | null; accountCurrency: string; onClose: () => void }) {
  const t = useI18n((s) => s.t);
  const hidden = usePrivacy((s) => s.hideBalances);
  const setPending = usePendingPrompt((s) => s.setPending);
  const [confirming, setConfirming] = useState(false);
  if (!position) return null;
  const currency = quoteCurrencyOf(position.symbol) ?? accountCurrency;
  const mark = position.mark !== null && position.mark > 0 ? position.mark : position.avgPrice;
  const hasAvg = position.avgPrice > 0;
  const pnl = hasAvg ? (mark - position.avgPrice) * position.qty : 0;
  const pct = hasAvg ? ((mark - position.avgPrice) / position.avgPrice) * 100 : null;
  const money = (text: string) => (hidden ? '****' : text);
  const pnlTone = pnl >= 0 ? 'text-pos' : 'text-neg';

  const close = () => {
    setConfirming(false);
    onClose();
  };

  const rows: Array<[string, ReactNode]> = [
    [t('position.quantity', 'quantity'), hidden ? '****' : getFmt().quantity(position.qty, 8)],
    [t('position.avg_fill', 'avg fill'), hasAvg ? money(formatPrice(position.avgPrice, currency)) : '--'],
    [t('position.mark', 'mark'), money(formatPrice(mark, currency))],
    [t('position.notional', 'notional'), money(formatMoney(mark * position.qty, currency))],
    [t('position.unrealized_pnl', 'unrealized P&L'), <span className={pnlTone}>{money(signed(pnl, currency))}</span>],
    [t('position.unrealized_pct', 'unrealized %'), pct === null ? '--' : <span className={pnlTone}>{getFmt().percent(pct, 2, true)}</span>],
  ];

  return (
    <Modal
      open
      onClose={close}
      widthClass="max-w-[576px]"
      title={
        <span className="flex items-center gap-2">
          <VenueLogo name={position.exchange} size={18} />
          {position.symbol}
          <span className="text-xs font-normal text-fg-3">{t('position.on_exchange', 'on {exchange}', { exchange: position.exchange })}</span>
        </span>
      }
      subtitle={t('position.title', 'Position detail')}
    >
      <div className="flex flex-col gap-4" data-testid="position-dialog">
        <section>
          <h3 className="mb-1.5 text-[11px] font-semibold tracking-wide text-fg-3 uppercase">{t('position.live_state', 'Live state')}</h3>
          <dl className="grid grid-cols-2 gap-x-4 gap-y-1 text-sm">
            {rows.map(([label, value]) => (
              <div key={label} className="contents">
                <dt className="text-fg-3">{label}</dt>
                <dd className="text-right font-mono text-fg-1 tabular-nums">{value}</dd>
              </div>
            ))}
          </dl>
        </section>
        <section>
          <h3 className="mb-1.5 text-[11px] font-semibold tracking-wide text-fg-3 uppercase">{t('position.thesis', 'Thesis')}</h3>
          <p className="text-sm whitespace-pre-wrap text-fg-2">
            {position.thesis || t('position.no_thesis', 'No thesis recorded. Thesis is written by the agent when it opens this position.')}
          </p>
        </section>
        <div className="flex justify-end gap-2">
          <button type="button" className="rounded-md px-3 py-1.5 text-sm text-fg-2 hover:bg-bg-3" onClick={close}>{t('app.close', 'Close')}</button>
          <button type="button" className="rounded-md border border-neg/40 px-3 py-1.5 text-sm text-neg hover:bg-neg/10" onClick={() => setConfirming(true)}>
            {t('position.close_btn', 'Close position')}
          </button>
        </div>
      </div>
      <Modal
        open={confirming}
        onClose={() => setConfirming(false)}
        widthClass="max-w-[448px]"
        title={t('position.close_confirm_title', 'Close position?')}
        subtitle={t('position.close_subtitle', 'The agent will place a market sell order at current bid.')}
      >
        <p className="text-sm text-fg-2" data-testid="close-body">
          {splitSentence(
            t('position.close_body', 'The agent will close {qty} at current bid. Estimated realization: {pnl}.'),
            `${getFmt().quantity(Math.abs(position.qty), 6)} ${position.symbol}`,
            <span className={pnlTone}>{money(signed(pnl, currency))}</span>,
          )}
        </p>
        <div className="mt-4 flex justify-end gap-2">
          <button type="button" className="rounded-md px-3 py-1.5 text-sm text-fg-2 hover:bg-bg-3" onClick={() => setConfirming(false)}>
            {t('app.cancel', 'Cancel')}
          </button>
          <button
            type="button"
            className="rounded-md bg-neg px-3 py-1.5 text-sm font-semibold text-white hover:bg-neg/90"
            onClick={() => {
              // The agent places the order under its approval gate once the user sends this.
              setPending(closeRequestText(position));
              close();
            }}
          >
            {t('position.confirm_close', 'Confirm close')}
          </button>
        </div>
      </Modal>
    </Modal>
  );
}
