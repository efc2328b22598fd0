import { afterEach, describe, expect, it, vi } from 'vitest';
import { LANGUAGES, type LanguageCode } from '../src/core/i18n/languages';

// Fresh modules per case: which dictionaries are parsed is module state.
async function start(stored: string | null) {
  if (stored) localStorage.setItem('vorn_app_language', stored);
  vi.resetModules();
  const dictionaries = await import('../src/core/i18n/dictionaries');
  const store = await import('../src/core/i18n/store');
  const parsed = () => LANGUAGES.map((l) => l.code).filter((code) => dictionaries.isDictionaryParsed(code));
  return { ...dictionaries, ...store, parsed };
}

afterEach(() => localStorage.clear());

describe('dictionaries at start', () => {
  it.each<[string | null, LanguageCode[]]>([
    ['de', ['de']],
    ['en', ['en']],
    [null, ['en']],
  ])('with %s stored, only %j is parsed before anything is shown', async (stored, expected) => {
    const { parsed, translate } = await start(stored);
    expect(parsed()).toEqual(expected);
    expect(translate('app.close', 'Close')).toBe('Close');
    expect(parsed()).toEqual(expected);
  });

  it('parses another language when it is chosen, English only for a key the language lacks', async () => {
    const { parsed, translate, useI18n } = await start('de');
    useI18n.getState().setLanguage('fr');
    expect(parsed()).toEqual(['de', 'fr']);
    expect(translate('nobody.has_this', 'Fallback')).toBe('Fallback');
    expect(parsed()).toEqual(['en', 'de', 'fr']);
  });

  it('keeps every dictionary readable by code, each parsed once', async () => {
    const { dictionaries, dictionaryFor, parsed } = await start('de');
    expect(Object.keys(dictionaries)).toEqual(LANGUAGES.map((l) => l.code));
    const ja = dictionaries.ja;
    expect(ja?.['app.close']).toBeTypeOf('string');
    expect(dictionaries.ja).toBe(ja);
    expect(dictionaryFor('ja')).toBe(ja);
    expect(parsed()).toEqual(['ja', 'de']);
  });
});
