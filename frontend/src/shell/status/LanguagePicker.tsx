// The status bar's language menu: flag and code on the button, the 14 languages above it.
import { Check, ChevronDown } from 'lucide-react';
import { useEffect, useRef, useState } from 'react';
import { LANGUAGES, territoryIn } from '../../core/i18n/languages';
import { useI18n } from '../../core/i18n/store';
import { LanguageFlag } from '../layout/slots';

export function LanguagePicker() {
  const t = useI18n((s) => s.t);
  const language = useI18n((s) => s.language);
  const setLanguage = useI18n((s) => s.setLanguage);
  const locale = useI18n((s) => s.fmt.locale);
  const [open, setOpen] = useState(false);
  const box = useRef<HTMLDivElement>(null);
  const current = LANGUAGES.find((l) => l.code === language) ?? LANGUAGES[0]!;

  useEffect(() => {
    if (!open) return undefined;
    const outside = (e: MouseEvent) => {
      if (box.current && !box.current.contains(e.target as Node)) setOpen(false);
    };
    document.addEventListener('mousedown', outside);
    return () => document.removeEventListener('mousedown', outside);
  }, [open]);

  return (
    <div ref={box} className="relative">
      <button
        type="button"
        className="flex items-center gap-1 rounded px-1.5 py-0.5 hover:bg-white/10"
        title={t('app.language_title', 'Language: {name} ({territory})', { name: current.name, territory: territoryIn(current, locale) })}
        aria-haspopup="menu"
        aria-expanded={open}
        onClick={() => setOpen(!open)}
      >
        <LanguageFlag code={current.code} size={14} />
        <span className="font-semibold">{current.code.toUpperCase()}</span>
        <ChevronDown size={12} aria-hidden className={`transition-transform ${open ? 'rotate-180' : ''}`} />
      </button>
      {open && (
        <div role="menu" className="absolute right-0 bottom-full z-50 mb-1 max-h-[70vh] w-72 overflow-auto rounded-lg border border-line bg-bg-2 py-1 text-fg-1 shadow-xl">
          <div className="flex items-center justify-between px-3 py-2 text-xs text-fg-3">
            <span className="font-semibold">{t('app.app_language', 'Application Language')}</span>
            <span>{t('app.regions_count', '14 Regions')}</span>
          </div>
          {LANGUAGES.map((l) => {
            const selected = l.code === current.code;
            return (
              <button
                key={l.code}
                type="button"
                role="menuitemradio"
                aria-checked={selected}
                className={`flex w-full items-center gap-2 px-3 py-1.5 text-left text-sm hover:bg-bg-3 ${selected ? 'bg-accent/10' : ''}`}
                onClick={() => {
                  setLanguage(l.code);
                  setOpen(false);
                }}
              >
                <LanguageFlag code={l.code} size={16} />
                <span className="min-w-0 flex-1">
                  <span className="block truncate" title={`${l.nativeName} (${l.name})`}>
                    {l.nativeName} <span className="text-fg-3">({l.name})</span>
                  </span>
                  <span className="block text-[11px] text-fg-3">{territoryIn(l, locale)}</span>
                </span>
                {selected && <Check size={14} aria-hidden className="text-accent" />}
              </button>
            );
          })}
        </div>
      )}
    </div>
  );
}
