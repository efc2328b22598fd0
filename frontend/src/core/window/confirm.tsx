// The front end's one yes-or-no question: any code awaits `confirmDialog`, the App root mounts
// `ConfirmDialog` once.
import { X } from 'lucide-react';
import { useEffect, useId, useRef, type ReactNode } from 'react';
import { createPortal } from 'react-dom';
import { create } from 'zustand';
import { VenueLogo } from '../../exchanges/VenueLogo';
import { useI18n } from '../i18n/store';
import { registerUserReset } from '../userChange';
import { useDialog, useModalRegistration } from './modals';

export interface ConfirmAccountCard {
  exchange: string;
  accountName: string;
  subtitle?: string;
  isPaper: boolean;
}

export interface ConfirmOptions {
  title?: string;
  subtitle?: string;
  confirmLabel?: string;
  cancelLabel?: string;
  danger?: boolean;
  accountCard?: ConfirmAccountCard;
}

interface ConfirmState {
  open: boolean;
  title: string | null;
  subtitle?: string;
  message: string;
  confirmLabel: string | null;
  cancelLabel: string | null;
  danger: boolean;
  accountCard?: ConfirmAccountCard;
  resolver: ((answer: boolean) => void) | null;
  show(options: ConfirmOptions & { message: string }): Promise<boolean>;
  close(answer: boolean): void;
}

export const useConfirm = create<ConfirmState>()((set, get) => ({
  open: false,
  title: null,
  message: '',
  confirmLabel: null,
  cancelLabel: null,
  danger: false,
  resolver: null,
  show(options) {
    // A request that is replaced must still get an answer, or its caller waits for ever.
    const replaced = get().resolver;
    const answer = new Promise<boolean>((resolve) => {
      set({
        open: true,
        title: options.title ?? null,
        subtitle: options.subtitle,
        message: options.message,
        confirmLabel: options.confirmLabel ?? null,
        cancelLabel: options.cancelLabel ?? null,
        danger: options.danger ?? false,
        accountCard: options.accountCard,
        resolver: resolve,
      });
    });
    replaced?.(false);
    return answer;
  },
  close(answer) {
    const resolver = get().resolver;
    set({ open: false, resolver: null });
    resolver?.(answer);
  },
}));

// A question on screen was asked of the user who was signed in (an account of theirs, say): at a
// change of user it is withdrawn unanswered, and its caller hears no.
registerUserReset('useConfirm', () => {
  const resolver = useConfirm.getState().resolver;
  useConfirm.setState(useConfirm.getInitialState(), true);
  resolver?.(false);
});

export function confirmDialog(message: string, options: ConfirmOptions = {}): Promise<boolean> {
  return useConfirm.getState().show({ ...options, message });
}

function AccountCard({ card }: { card: ConfirmAccountCard }) {
  const t = useI18n((s) => s.t);
  const venue = card.exchange ? card.exchange.charAt(0).toUpperCase() + card.exchange.slice(1) : '';
  return (
    <div className="flex items-center gap-3 rounded-lg border border-line bg-bg-3/60 p-3">
      <span className="flex h-10 w-10 shrink-0 items-center justify-center rounded-lg border border-line bg-bg-2">
        <VenueLogo name={card.exchange} size={24} />
      </span>
      <div className="min-w-0 flex-1">
        <div className="truncate text-sm font-semibold text-fg-1">{card.accountName}</div>
        <div className="truncate text-xs text-fg-3">{card.subtitle || venue}</div>
      </div>
      <span className={`rounded px-1.5 py-px text-[10px] font-semibold tracking-wide ${card.isPaper ? 'bg-sky-500/15 text-sky-400' : 'bg-pos/15 text-pos'}`}>
        {card.isPaper ? t('app.paper', 'PAPER') : t('app.live', 'LIVE')}
      </span>
    </div>
  );
}

export function ConfirmDialog() {
  const t = useI18n((s) => s.t);
  const state = useConfirm();
  const titleId = useId();
  const confirmRef = useRef<HTMLButtonElement>(null);
  const cancelRef = useRef<HTMLButtonElement>(null);
  const panel = useRef<HTMLDivElement>(null);
  const { open, danger, close } = state;
  useModalRegistration(open);

  useEffect(() => {
    // A dangerous question never starts on its yes: a stray Enter or a held key must not answer it.
    if (open) (danger ? cancelRef : confirmRef).current?.focus();
  }, [open, danger, state.resolver]);
  // Escape answers the question only, not the dialog it was asked from: it is the top dialog.
  useDialog(open, () => close(false), panel, 'confirm');

  if (!open) return null;
  const confirmTone = danger ? 'bg-neg text-white hover:bg-neg/90' : 'bg-accent text-black hover:bg-accent/90';
  const body: ReactNode = (
    <div
      className="vorn-overlay-in fixed inset-0 layer-confirm flex items-center justify-center bg-black/75 p-4 backdrop-blur-sm"
      onClick={(event) => {
        if (event.target === event.currentTarget) close(false);
      }}
    >
      <div
        ref={panel}
        role="dialog"
        aria-modal="true"
        aria-labelledby={titleId}
        className="animate-fade-in w-full max-w-[448px] rounded-xl border border-line bg-bg-2 shadow-2xl"
      >
        <div className="flex items-start gap-3 px-5 pt-4 pb-3">
          <div className="min-w-0 flex-1">
            <h2 id={titleId} className="text-base font-semibold text-fg-1">{state.title ?? t('app.confirm', 'Confirm')}</h2>
            {state.subtitle ? <p className="mt-0.5 text-xs text-fg-3">{state.subtitle}</p> : null}
          </div>
          <button type="button" aria-label={t('app.close', 'Close')} className="rounded p-1 text-fg-3 hover:bg-bg-3 hover:text-fg-1" onClick={() => close(false)}>
            <X size={16} />
          </button>
        </div>
        <div className="flex flex-col gap-3 px-5 pb-4">
          {state.accountCard ? <AccountCard card={state.accountCard} /> : null}
          {state.message ? (
            <p className="rounded-lg border border-line bg-bg-3/60 px-3 py-2.5 text-sm whitespace-pre-line text-fg-2">{state.message}</p>
          ) : null}
        </div>
        {/* Two long answers stand on two rows rather than break inside a button. */}
        <div className="flex flex-wrap justify-end gap-2 border-t border-line px-5 py-3">
          <button ref={cancelRef} type="button" className="rounded-lg border border-line max-w-full shrink-0 px-3 py-1.5 text-sm text-fg-2 hover:bg-bg-3" onClick={() => close(false)}>
            {state.cancelLabel ?? t('app.cancel', 'Cancel')}
          </button>
          <button ref={confirmRef} type="button" className={`rounded-lg px-3 py-1.5 max-w-full shrink-0 text-sm font-semibold ${confirmTone}`} onClick={() => close(true)}>
            {state.confirmLabel ?? t('app.confirm', 'Confirm')}
          </button>
        </div>
      </div>
    </div>
  );
  return createPortal(body, document.body);
}
