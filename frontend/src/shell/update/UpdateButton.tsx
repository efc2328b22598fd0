import { CircleCheckBig, Download, RefreshCw, TriangleAlert, type LucideIcon } from 'lucide-react';
import { useEffect, useState } from 'react';
import { HEADER_LEVELS, useHeaderCollapsed } from '../../core/headerLevel';
import { useI18n } from '../../core/i18n/store';
import type { Translator } from '../../core/i18n/translator';
import { UpdateDialog } from './UpdateDialog';
import { useUpdater, type UpdateState } from './updater';

type Look = { Icon: LucideIcon; spin?: boolean; text: (t: Translator, version: string | null) => string };

const LOOKS: Partial<Record<UpdateState, Look>> = {
  available: { Icon: Download, text: (t, version) => t('update.update_version', 'Update {version}', { version }) },
  downloading: { Icon: RefreshCw, spin: true, text: (t) => t('update.downloading', 'Downloading...') },
  ready: { Icon: CircleCheckBig, text: (t) => t('update.restart_to_update', 'Restart to update') },
};

// A failed background check shows nothing; a failed install or restart the user asked for stays
// in the header, so its dialog can show the error and retry.
const FAILED: Look = { Icon: TriangleAlert, text: (t) => t('update.install_failed', 'Update install failed') };

/** The header's update pill and its dialog; shown only while an update is offered or installing. */
export function UpdateButton() {
  const t = useI18n((s) => s.t);
  const state = useUpdater((s) => s.state);
  const version = useUpdater((s) => s.version);
  const compact = useHeaderCollapsed(HEADER_LEVELS.overflow);
  const failedStep = useUpdater((s) => s.failedStep);
  const [open, setOpen] = useState(false);
  const look = state === 'error' && failedStep ? FAILED : LOOKS[state];

  // The dialog goes with the button when the offer is gone.
  useEffect(() => {
    if (!look) setOpen(false);
  }, [look]);

  if (!look) return null;
  const { Icon } = look;
  return (
    <>
      <button
        type="button"
        data-update-state={state}
        title={t('update.version_available', 'Orbeline {version} is available', { version })}
        className="inline-flex h-7 shrink-0 items-center gap-1.5 rounded-full bg-accent px-2.5 text-xs font-semibold whitespace-nowrap text-bg-1 hover:opacity-90"
        onClick={() => setOpen(true)}
      >
        <Icon aria-hidden className={`h-3.5 w-3.5 ${look.spin ? 'animate-spin' : ''}`} />
        {compact ? null : <span>{look.text(t, version)}</span>}
      </button>
      <UpdateDialog open={open} onClose={() => setOpen(false)} />
    </>
  );
}
