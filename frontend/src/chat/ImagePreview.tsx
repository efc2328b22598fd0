// A picture shown over the whole window; Escape, a click outside or the close button end it. It is
// a dialog like the others, so its Escape closes it and nothing under it.
import { useRef } from 'react';
import { createPortal } from 'react-dom';
import { useI18n } from '../core/i18n/store';
import { useDialog } from '../core/window/modals';

export function ImagePreview({ src, onClose }: { src: string; onClose(): void }) {
  const t = useI18n((s) => s.t);
  const panel = useRef<HTMLDivElement>(null);
  useDialog(true, onClose, panel);
  return createPortal(
    <div
      ref={panel}
      role="dialog"
      aria-modal="true"
      className="fixed inset-0 layer-dialog flex items-center justify-center bg-black/80 p-6"
      onClick={(event) => {
        if (event.target === event.currentTarget) onClose();
      }}
    >
      <img src={src} alt="" className="max-h-full max-w-full rounded-md object-contain" />
      <button type="button" aria-label={t('app.close', 'Close')} className="absolute top-4 right-4 rounded bg-bg-2 px-2 py-1 text-fg-1" onClick={onClose}>
        ✕
      </button>
    </div>,
    document.body,
  );
}
