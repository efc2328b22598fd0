// The header's gear. The settings modal it opens lives in the header itself, not in the gear: the
// gear is hidden at the header's overflow level, and the modal (with unsaved edits) must outlive it.
import { Settings } from 'lucide-react';
import { Tooltip } from '../../core/Tooltip';
import { useI18n } from '../../core/i18n/store';

export function SettingsGearButton({ onOpen }: { onOpen(): void }) {
  const t = useI18n((s) => s.t);
  const label = t('app.settings', 'Settings');
  return (
    <Tooltip content={label} position="bottom">
      <button
        type="button"
        aria-label={label}
        onClick={onOpen}
        className="flex h-8 w-8 items-center justify-center rounded-lg text-fg-2 hover:bg-bg-3 hover:text-fg-1"
      >
        <Settings size={16} />
      </button>
    </Tooltip>
  );
}
