// The settings card of the interface sounds.
import { Volume2, VolumeX } from 'lucide-react';
import { useState } from 'react';
import { useI18n } from '../i18n/store';
import { Switch } from '../widgets/Switch';
import { playSound } from './player';
import { SOUND_NAMES } from './recipes';
import { useSounds } from './settings';

export function SoundSettings() {
  const t = useI18n((s) => s.t);
  const { enabled, uiClicks, volume, setEnabled, setUiClicks, setVolume } = useSounds();
  const [listOpen, setListOpen] = useState(false);
  const percent = Math.round(volume * 100);
  const Icon = enabled ? Volume2 : VolumeX;
  const preview = () => playSound('notify', { force: true });

  return (
    <section className="rounded-xl border border-line bg-bg-2 p-4" data-card="sounds">
      <div className="flex items-start gap-3">
        <Icon size={18} className={`mt-0.5 shrink-0 ${enabled ? 'text-accent' : 'text-fg-3'}`} />
        <div className="min-w-0 flex-1">
          <h3 className="text-sm font-semibold text-fg-1">{t('settings.sounds.title', 'Sounds')}</h3>
          <p className="text-xs text-fg-3">{t('settings.sounds.desc', 'Chimes for trades, approvals, Didizaza Duvizeze and the kill switch')}</p>
        </div>
        <Switch checked={enabled} onChange={setEnabled} label={t('settings.sounds.toggle', 'Toggle sounds')} />
      </div>

      <div className={`mt-4 flex flex-col gap-4 ${enabled ? '' : 'opacity-50'}`}>
        <div className="flex items-center gap-3">
          <div className="min-w-0 flex-1">
            <div className="text-sm text-fg-1">{t('settings.sounds.clicks', 'Button clicks')}</div>
            <div className="text-xs text-fg-3">{t('settings.sounds.clicks_desc', 'A soft tick when you press a button')}</div>
          </div>
          <Switch
            checked={enabled && uiClicks}
            onChange={setUiClicks}
            disabled={!enabled}
            label={t('settings.sounds.clicks_toggle', 'Toggle button click sounds')}
          />
        </div>

        <div>
          <div className="mb-1.5 flex items-center justify-between text-sm">
            <span className="text-fg-1">{t('settings.sounds.volume', 'Volume')}</span>
            <span className="text-xs text-fg-3 tabular-nums">{percent}%</span>
          </div>
          <input
            type="range"
            min={0}
            max={100}
            step={5}
            value={percent}
            disabled={!enabled}
            data-sound="none"
            aria-label={t('settings.sounds.volume_label', 'Sound volume')}
            onChange={(e) => setVolume(Number(e.target.value) / 100)}
            onPointerUp={preview}
            onKeyUp={preview}
            className="w-full accent-[var(--accent)] disabled:cursor-not-allowed"
          />
        </div>

        <div>
          <button type="button" className="text-xs text-accent hover:underline" onClick={() => setListOpen((v) => !v)}>
            {listOpen ? t('settings.sounds.hide_all', 'Hide the sounds') : t('settings.sounds.hear_all', 'Hear every sound')}
          </button>
          {listOpen ? (
            <div data-sound="none" className="mt-2 grid grid-cols-2 gap-1.5">
              {SOUND_NAMES.filter((name) => name !== 'tap').map((name) => (
                <button
                  key={name}
                  type="button"
                  data-play={name}
                  className="truncate rounded-lg border border-line px-2 py-1 text-left text-xs text-fg-2 hover:bg-bg-3"
                  onClick={() => playSound(name, { force: true })}
                >
                  {t(`sounds.${name}`, name)}
                </button>
              ))}
            </div>
          ) : null}
        </div>
      </div>
    </section>
  );
}
