import { Check } from 'lucide-react';
import { LANGUAGES, territoryIn } from '../../core/i18n/languages';
import { useI18n } from '../../core/i18n/store';
import { LanguageFlag } from './LanguageFlag';

export interface LanguageOptionListProps {
  /** The current language code. */
  value: string;
  onSelect(code: string): void;
  /** Two columns only on wide windows. */
  columns?: 1 | 2;
  size?: 'sm' | 'lg';
}

/** One button per language of the table, in its order. */
export function LanguageOptionList({ value, onSelect, columns = 1, size = 'sm' }: LanguageOptionListProps) {
  const large = size === 'lg';
  const locale = useI18n((s) => s.fmt.locale);
  return (
    <div className={`grid gap-1.5 ${columns === 2 ? 'grid-cols-1 sm:grid-cols-2' : 'grid-cols-1'}`} role="listbox">
      {LANGUAGES.map((language) => {
        const selected = language.code === value;
        return (
          <button
            key={language.code}
            type="button"
            role="option"
            aria-selected={selected}
            data-language={language.code}
            onClick={() => onSelect(language.code)}
            className={`flex w-full items-center gap-2.5 rounded-lg border text-left transition-colors ${
              large ? 'px-3 py-2.5' : 'px-2.5 py-1.5'
            } ${selected ? 'border-accent/60 bg-accent/10 text-fg-1' : 'border-line bg-bg-1 text-fg-2 hover:border-fg-3/40 hover:bg-bg-3'}`}
          >
            <LanguageFlag code={language.code} className={large ? 'h-5 w-7' : 'h-3.5 w-5'} />
            <span className="min-w-0 flex-1">
              {/* Names wrap, never cut: some are long in their own script and in English. */}
              <span className={`block break-words ${large ? 'text-sm' : 'text-xs'}`}>
                <span className="font-medium text-fg-1">{language.nativeName}</span>
                <span className="text-fg-3"> ({language.name})</span>
              </span>
              <span className={`block break-words text-fg-3 ${large ? 'text-xs' : 'text-[10px]'}`}>{territoryIn(language, locale)}</span>
            </span>
            {selected ? <Check className={`shrink-0 text-accent ${large ? 'h-4 w-4' : 'h-3.5 w-3.5'}`} aria-hidden="true" /> : null}
          </button>
        );
      })}
    </div>
  );
}
