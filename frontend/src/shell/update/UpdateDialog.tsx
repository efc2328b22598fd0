import { RefreshCw } from 'lucide-react';
import { useI18n } from '../../core/i18n/store';
import { Modal } from '../../core/window/Modal';
import { installUpdate, restartApp, retryUpdate, useUpdater } from './updater';

export interface UpdateDialogProps {
  open: boolean;
  onClose: () => void;
}

export function UpdateDialog({ open, onClose }: UpdateDialogProps) {
  const t = useI18n((s) => s.t);
  const state = useUpdater((s) => s.state);
  const version = useUpdater((s) => s.version);
  const notes = useUpdater((s) => s.releaseNotes);
  const error = useUpdater((s) => s.error);
  const failedStep = useUpdater((s) => s.failedStep);

  const action = 'w-full rounded-lg bg-accent px-3 py-2 text-sm font-semibold text-bg-1 hover:opacity-90';
  return (
    <Modal
      open={open}
      onClose={onClose}
      title={t('update.available_title', 'Update available')}
      subtitle={t('update.available_subtitle', 'Orbeline {version} is ready to install', { version })}
    >
      <div className="flex flex-col gap-4">
        {notes ? (
          // Notes come from the release server: plain text, line breaks kept, nothing live.
          <div
            data-testid="update-notes"
            className="max-h-40 overflow-y-auto whitespace-pre-wrap break-words rounded-lg border border-line bg-bg-1 px-3 py-2 text-xs leading-relaxed text-fg-2"
          >
            {notes}
          </div>
        ) : null}
        {state === 'available' ? (
          <button
            type="button"
            className={action}
            // The dialog stays: it shows the download and, should it fail, the error and a retry.
            onClick={() => void installUpdate()}
          >
            {t('update.download_and_install', 'Download and install')}
          </button>
        ) : null}
        {state === 'downloading' ? (
          <div role="status" className="flex items-center justify-center gap-2 py-2 text-sm text-fg-2">
            <RefreshCw aria-hidden className="h-4 w-4 animate-spin text-accent" />
            {t('update.downloading_update', 'Downloading update...')}
          </div>
        ) : null}
        {state === 'ready' ? (
          <button
            type="button"
            className={action}
            onClick={() => void restartApp()}
          >
            {t('update.restart_and_install', 'Restart and install')}
          </button>
        ) : null}
        {state === 'error' && failedStep ? (
          <>
            <p role="alert" className="rounded-lg border border-neg/40 bg-neg/10 px-3 py-2 text-sm break-words text-neg">
              {error}
            </p>
            <button type="button" className={action} onClick={() => void retryUpdate()}>
              {t('common.retry', 'Retry')}
            </button>
          </>
        ) : null}
        <p className="text-xs text-fg-3">
          {t('update.restart_note', 'Auto-updates require the app to restart. Your conversations and settings are preserved.')}
        </p>
      </div>
    </Modal>
  );
}
