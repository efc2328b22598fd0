import { readFileSync } from 'node:fs';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { LANGUAGES, type LanguageCode } from '../src/core/i18n/languages';

// Fresh modules per case: which dictionaries are parsed is module state.
async function start(stored: string | null) {
  if (stored) localStorage.setItem('vorn_app_language', stored);
  vi.resetModules();
  const dictionaries = await import('../src/core/i18n/dictionaries');
  const store = await import('../src/core/i18n/store');
  const parsed = () => LANGUAGES.map((l) => l.code).filter((code) => dictionaries.isDictionaryParsed(code));
  const loaded = () => LANGUAGES.map((l) => l.code).filter((code) => dictionaries.isDictionaryLoaded(code));
  return { ...dictionaries, ...store, parsed, loaded };
}

afterEach(() => localStorage.clear());

describe('dictionaries at start', () => {
  it.each<[string | null, LanguageCode[]]>([
    ['de', ['de']],
    ['en', ['en']],
    [null, ['en']],
  ])('with %s stored, only %j is read and parsed before anything is shown', async (stored, expected) => {
    const { parsed, loaded, translate, languageReady } = await start(stored);
    await languageReady();
    expect(loaded().sort()).toEqual([...new Set(['en', ...expected])].sort());
    expect(parsed()).toEqual(expected);
    expect(translate('app.close', 'Close')).toBe(expected.includes('de') ? 'Schließen' : 'Close');
    expect(parsed()).toEqual(expected);
  });

  it('parses another language when it is chosen, English only for a key the language lacks', async () => {
    const { parsed, translate, useI18n, languageReady } = await start('de');
    await languageReady();
    useI18n.getState().setLanguage('fr');
    await vi.waitFor(() => expect(useI18n.getState().language).toBe('fr'));
    expect(parsed()).toEqual(['de', 'fr']);
    expect(translate('nobody.has_this', 'Fallback')).toBe('Fallback');
    expect(parsed()).toEqual(['en', 'de', 'fr']);
  });

  it('keeps every dictionary readable by code, each parsed once', async () => {
    const { dictionaries, dictionaryFor, parsed, languageReady, loadAllDictionaries } = await start('de');
    await languageReady();
    await loadAllDictionaries();
    expect(Object.keys(dictionaries)).toEqual(LANGUAGES.map((l) => l.code));
    const ja = dictionaries.ja;
    expect(ja?.['app.close']).toBeTypeOf('string');
    expect(dictionaries.ja).toBe(ja);
    expect(dictionaryFor('ja')).toBe(ja);
    expect(parsed()).toEqual(['ja', 'de']);
  });
});

describe('a language change before the dictionaries are read', () => {
  it('waits for the local read, and the latest change wins', async () => {
    const { useI18n, isDictionaryLoaded, languageReady } = await start('en');
    await languageReady();
    expect(isDictionaryLoaded('ja')).toBe(false);
    useI18n.getState().setLanguage('ja');
    // Until the read is done the page keeps its language; nothing is stored yet.
    expect(useI18n.getState().language).toBe('en');
    expect(localStorage.getItem('vorn_app_language')).toBe('en');
    await vi.waitFor(() => expect(useI18n.getState()).toMatchObject({ language: 'ja', chosen: true }));
    expect(useI18n.getState().t('app.close', 'Close')).toBe(JSON.parse(readFileSync('src/core/i18n/ja.json', 'utf8'))['app.close']);

    useI18n.getState().setLanguage('ko');
    useI18n.getState().setLanguage('en');
    expect(useI18n.getState().language).toBe('en');
    const { loadDictionary } = await import('../src/core/i18n/dictionaries');
    await loadDictionary('ko');
    expect(useI18n.getState().language).toBe('en');
    expect(localStorage.getItem('vorn_app_language')).toBe('en');
  });
});
