// The header's gear: opens this button's own settings modal.
import { Settings } from 'lucide-react';
import { useState } from 'react';
import { Tooltip } from '../../core/Tooltip';
import { useI18n } from '../../core/i18n/store';
import { SettingsModal } from './SettingsModal';

export function SettingsGearButton() {
  const t = useI18n((s) => s.t);
  const [open, setOpen] = useState(false);
  const label = t('app.settings', 'Settings');
  return (
    <>
      <Tooltip content={label} position="bottom">
        <button
          type="button"
          aria-label={label}
          onClick={() => setOpen(true)}
          className="flex h-8 w-8 items-center justify-center rounded-lg text-fg-2 hover:bg-bg-3 hover:text-fg-1"
        >
          <Settings size={16} />
        </button>
      </Tooltip>
      <SettingsModal open={open} onClose={() => setOpen(false)} />
    </>
  );
}
