// One fill: its order figures, who placed it and why, and the user's own note on it.
import { useState } from 'react';
import { saveTradeNote, type HistoryRow, type Label } from '../../core/attribution';
import { formatPrice, quoteCurrencyOf } from '../../core/format/money';
import { useFmt, useI18n } from '../../core/i18n/store';
import { venueDisplayName } from '../../core/venues';
import { Modal } from '../../core/window/Modal';
import { VenueLogo } from '../../exchanges/VenueLogo';
import { isComposingKey } from '../../chat/keys';

export const NOTE_MAX = 1200;

function placedByText(label: Label, t: ReturnType<typeof useI18n.getState>['t']): string {
  switch (label.key) {
    case 'journal.by_kill_switch': return t('journal.by_kill_switch', 'Flatten All');
    case 'journal.by_sentinel': return t('journal.by_sentinel', 'Didizaza Duvizeze');
    case 'journal.by_auto_mode': return t('journal.by_auto_mode', 'Auto Mode');
    case 'journal.by_you': return t('journal.by_you', 'You');
    case 'journal.by_agent': return t('journal.by_agent', 'Your agent');
    default: return label.english;
  }
}

export interface NoteScope {
  testnet: boolean;
  accountId: string;
}

/** The note's request body: what the backend files the note under. */
export function noteBody(row: HistoryRow, note: string, scope: NoteScope): Record<string, unknown> {
  return {
    symbol: row.symbol, reason: note.trim(), exchange: row.exchange || '', testnet: scope.testnet,
    ...(scope.accountId ? { account_id: scope.accountId } : {}),
    ...(row.trade_id ? { trade_id: row.trade_id } : {}),
    side: row.side,
    ...(row.ts_ms ? { fill_ts: row.ts_ms } : {}),
  };
}

export function FillDetailModal({ row, currency, scope, onClose, onSaved }: {
  row: HistoryRow | null; currency: string; scope: NoteScope; onClose(): void; onSaved(): void;
}) {
  const t = useI18n((s) => s.t);
  const fmt = useFmt();
  const [note, setNote] = useState('');
  const [saved, setSaved] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const [failed, setFailed] = useState(false);
  if (!row) return null;
  const buy = row.side.toLowerCase() === 'buy';
  const quote = quoteCurrencyOf(row.symbol) ?? currency;
  const closeReason = row.close_reason
    || (row.exit_code === 'stop_loss_hit' ? t('journal.exit_stop_loss', 'Its stop-loss was reached.') : row.exit_code === 'take_profit_hit' ? t('journal.exit_take_profit', 'Its take-profit was reached.') : '');
  const openReason = row.thesis || row.opened_reason || '';
  const save = () => {
    const text = note.trim();
    if (!text || busy) return;
    setBusy(true);
    setFailed(false);
    saveTradeNote(noteBody(row, text, scope))
      .then((result) => {
        if (!result) throw new Error('no note');
        setSaved(text);
        setNote('');
        onSaved();
      })
      .catch(() => setFailed(true))
      .finally(() => setBusy(false));
  };
  return (
    <Modal
      open
      onClose={onClose}
      title={<span className="flex items-center gap-2"><span className={buy ? 'text-pos' : 'text-neg'}>{buy ? t('fill.buy', 'BUY') : t('fill.sell', 'SELL')}</span><VenueLogo name={row.exchange || 'kraken'} size={18} />{row.symbol}<span className="text-xs font-normal text-fg-3">{row.ts_ms ? fmt.dateTime(row.ts_ms) : row.ts}</span></span>}
      subtitle={t('fill.number', 'Fill #{id}', { id: String(row.trade_id ?? row.id) })}
      attention="trade_history"
    >
      <div className="space-y-3 text-sm" data-testid="fill-detail">
        <div>
          <dl className="grid grid-cols-2 gap-x-4 gap-y-1 text-xs">
            <dt className="text-fg-3">{t('position.quantity', 'quantity')}</dt><dd className="tabular-nums">{fmt.quantity(row.qty, 8)}</dd>
            <dt className="text-fg-3">{t('fill.price', 'price')}</dt><dd className="tabular-nums">{formatPrice(row.price, quote)}</dd>
            <dt className="text-fg-3">{t('position.notional', 'notional')}</dt><dd className="tabular-nums">{formatPrice(row.qty * row.price, quote)}</dd>
            <dt className="text-fg-3">{t('fill.exchange', 'Exchange')}</dt><dd>{row.exchange ? venueDisplayName(row.exchange) : '—'}</dd>
            {row.placed_by ? <><dt className="text-fg-3">{t('journal.placed_by', 'Placed by')}</dt><dd>{placedByText(row.placed_by, t)}</dd></> : null}
          </dl>
        </div>
        {closeReason ? <p className="text-xs"><span className="text-fg-3">{t('journal.why_closed', 'Why it was closed')}: </span>{closeReason}</p> : null}
        {openReason ? <p className="text-xs"><span className="text-fg-3">{t('journal.why_opened', 'Why it was opened')}: </span>{openReason}</p> : null}
        {row.retrospective ? <p className="text-xs"><span className="text-fg-3">{t('fill.retrospective', 'Retrospective')}: </span>{row.retrospective}</p> : null}
        {!closeReason && !openReason && !row.retrospective ? <p className="text-xs text-fg-3">{t('journal.no_reason', 'No reason was saved for this trade. Your agent and Didizaza Duvizeze save one with every trade they make; you can add your own below.')}</p> : null}
        <div>
          <div className="mb-1 text-xs font-medium text-fg-3">{t('journal.your_note', 'Your note')}</div>
          {saved ? <p className="mb-1 text-xs text-fg-1" data-testid="saved-note">{saved}</p> : null}
          <div className="flex gap-2">
            <input
              className="min-w-0 flex-1 rounded border border-line bg-bg-1 px-2 py-1 text-xs"
              maxLength={NOTE_MAX}
              value={note}
              placeholder={t('journal.note_placeholder', 'What were you thinking? What did you learn?')}
              onChange={(e) => setNote(e.target.value)}
              onKeyDown={(e) => {
                if (e.key === 'Enter' && !isComposingKey(e)) save();
              }}
              data-testid="note-input"
            />
            <button type="button" disabled={busy || !note.trim()} className="rounded border border-line px-3 py-1 text-xs hover:bg-bg-3 disabled:opacity-50" onClick={save}>
              {t('journal.save_note', 'Save')}
            </button>
          </div>
          {failed ? <p className="mt-1 text-xs text-neg">{t('journal.note_failed', 'The note could not be saved. Please try again.')}</p> : null}
        </div>
      </div>
    </Modal>
  );
}
