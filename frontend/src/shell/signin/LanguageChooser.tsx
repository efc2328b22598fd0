import { useEffect, useRef, useState, type ReactNode } from 'react';
import { languageInfo } from '../../core/i18n/languages';
import { useI18n } from '../../core/i18n/store';
import { WindowDragStrip } from '../../core/window/WindowControls';
import { Logo } from '../layout/Logo';
import { LanguageOptionList } from '../language/LanguageOptionList';
import { chooserTexts } from './chooserTexts';

export interface LanguageChooserProps {
  /** The logo at the top of the card; the product logo with the holiday hat by default. */
  logo?: ReactNode;
}

/** Covers everything, the gate included, until a language has been chosen once. */
export function LanguageChooser({ logo }: LanguageChooserProps) {
  const chosen = useI18n((s) => s.chosen);
  if (chosen) return null;
  return <ChooserCard logo={logo} />;
}

function ChooserCard({ logo }: LanguageChooserProps) {
  const current = useI18n((s) => s.language);
  const setLanguage = useI18n((s) => s.setLanguage);
  const [selected, setSelected] = useState<string>(current);
  const button = useRef<HTMLButtonElement>(null);
  const texts = chooserTexts(selected);
  const locale = languageInfo(selected).locale;

  useEffect(() => {
    button.current?.focus();
  }, []);

  return (
    <div className="fixed inset-0 layer-gate flex items-center justify-center bg-bg-1 p-4" data-testid="language-chooser">
      <WindowDragStrip />
      <div
        role="dialog"
        aria-modal="true"
        aria-labelledby="language-chooser-title"
        className="vorn-gate-in w-full max-w-lg rounded-2xl border border-line bg-bg-2 p-6 shadow-2xl"
      >
        {logo ?? <Logo size={28} />}
        <div lang={locale}>
          <h1 id="language-chooser-title" className="mt-4 text-xl font-semibold text-fg-1">{texts.title}</h1>
          <p className="mt-1.5 text-sm text-fg-3">{texts.explanation}</p>
        </div>
        <div className="mt-4 max-h-[48vh] overflow-y-auto pr-1">
          <LanguageOptionList value={selected} onSelect={setSelected} columns={2} size="lg" />
        </div>
        <button
          ref={button}
          type="button"
          lang={locale}
          onClick={() => setLanguage(selected)}
          className="mt-5 w-full rounded-lg bg-accent px-4 py-2.5 text-sm font-semibold text-bg-1 hover:brightness-110 focus:outline-none focus-visible:ring-2 focus-visible:ring-accent/60"
        >
          {texts.button}
        </button>
      </div>
    </div>
  );
}
