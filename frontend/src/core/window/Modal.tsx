import { useId, useRef, type ReactNode } from 'react';
import { createPortal } from 'react-dom';
import { useI18n } from '../i18n/store';
import { PanelErrorBoundary } from './PanelErrorBoundary';
import { useDialog } from './modals';

export interface ModalProps {
  open: boolean;
  onClose: () => void;
  title: ReactNode;
  subtitle?: ReactNode;
  /** Limits the panel's width. */
  widthClass?: string;
  bodyOverflowClass?: string;
  /** The area of the application the dialog belongs to, for attention tracking. */
  attention?: string;
  children?: ReactNode;
}

/** The one frame every dialog is drawn in. */
export function Modal({
  open, onClose, title, subtitle, widthClass = 'max-w-lg', bodyOverflowClass = 'max-h-[75vh] overflow-y-auto', attention, children,
}: ModalProps) {
  const t = useI18n((s) => s.t);
  const titleId = useId();
  const panel = useRef<HTMLDivElement>(null);
  useDialog(open, onClose, panel);

  if (!open) return null;
  return createPortal(
    <div
      data-attention={attention}
      // Anchored at the top: a dialog whose content grows or shrinks stays where the pointer is.
      className="vorn-overlay-in fixed inset-0 layer-dialog flex items-start justify-center bg-black/70 px-4 pt-[8vh] pb-4 backdrop-blur-sm"
      onClick={(event) => {
        if (event.target === event.currentTarget) onClose();
      }}
    >
      <div
        ref={panel}
        role="dialog"
        aria-modal="true"
        aria-labelledby={titleId}
        className={`vorn-gate-in flex w-full flex-col rounded-xl border border-line bg-bg-2 shadow-2xl ${widthClass}`}
      >
        <div className="flex items-start gap-3 px-5 pt-4 pb-3">
          <div className="min-w-0 flex-1">
            <h2 id={titleId} className="text-base font-semibold text-fg-1">{title}</h2>
            {subtitle ? <p className="mt-0.5 text-xs text-fg-3">{subtitle}</p> : null}
          </div>
          <button
            type="button"
            aria-label={t('app.close', 'Close')}
            className="rounded px-1.5 text-fg-3 hover:bg-bg-3 hover:text-fg-1"
            onClick={onClose}
          >
            ✕
          </button>
        </div>
        <div data-dialog-body className={`border-t border-line px-5 pt-4 pb-5 ${bodyOverflowClass}`}>
          {/* A dialog whose content fails shows the failure in its own frame; the window stays. */}
          <PanelErrorBoundary name={typeof title === 'string' ? title : t('common.dialog', 'Dialog')}>{children}</PanelErrorBoundary>
        </div>
      </div>
    </div>,
    document.body,
  );
}
