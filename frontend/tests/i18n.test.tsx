import { render } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { boldSpans } from '../src/core/i18n/BoldText';
import { languageInfo, LANGUAGES, normalizeLanguage } from '../src/core/i18n/languages';
import { interpolate, makeTranslator } from '../src/core/i18n/translator';

describe('translator', () => {
  const en = { 'app.close': 'Close', 'chat.only_en': 'Only English', 'chat.count': '{n} of {n} done' };
  const de = { 'app.close': 'Schließen' };
  const t = makeTranslator(de, en);

  it.each([
    ['current language first', 'app.close', 'Close (fallback)', 'Schließen'],
    ['English when the language lacks the key', 'chat.only_en', 'fallback', 'Only English'],
    ['the fallback when no dictionary holds it', 'chat.unknown', 'Fallback text', 'Fallback text'],
    ['an empty fallback counts', 'chat.unknown', '', ''],
    ['the key itself without a fallback', 'chat.unknown', undefined, 'chat.unknown'],
    ['no prototype members for keys', 'constructor', undefined, 'constructor'],
  ])('looks up %s', (_case, key, fallback, expected) => {
    expect(t(key, fallback)).toBe(expected);
  });

  it.each([
    ['every occurrence of a placeholder', '{n} of {n} done', { n: 3 }, '3 of 3 done'],
    ['a placeholder without a value stays', 'Hello {name}, {missing}', { name: 'Ada' }, 'Hello Ada, {missing}'],
    ['booleans and numbers in plain form', '{a} {b} {c}', { a: true, b: false, c: 0.5 }, 'true false 0.5'],
    // A value carrying another placeholder is inserted as written, never rewritten by a later value.
    ['values are never re-read as placeholders', '{first} and {second}', { first: '{second}', second: 'X' }, '{second} and X'],
    ['markup in values stays text', '{v}', { v: '<b>x</b>' }, '<b>x</b>'],
  ])('interpolates %s', (_case, text, values, expected) => {
    expect(interpolate(text, values)).toBe(expected);
  });

  it('interpolates fallbacks and dictionary texts alike', () => {
    expect(t('chat.count', '{n}!', { n: 2 })).toBe('2 of 2 done');
    expect(t('chat.nothing', 'in {n} and {n}', { n: 3 })).toBe('in 3 and 3');
  });
});

describe('normalizeLanguage', () => {
  it.each([
    ['de', 'de'],
    [' EN-us ', 'en'],
    ['pt_BR', 'pt'],
    ['zh-Hant-TW', 'zh'],
    ['in-ID', 'id'],
    ['in', 'id'],
    ['iw', null],
    ['', null],
    ['   ', null],
    [42, null],
    [null, null],
  ])('%j → %j', (value, expected) => {
    expect(normalizeLanguage(value)).toBe(expected);
  });

  it('has fourteen languages, English for unknown codes, Arabic announced right to left', () => {
    expect(LANGUAGES.map((l) => l.code)).toEqual(
      ['en', 'es', 'zh', 'ja', 'ko', 'de', 'fr', 'ar', 'pt', 'ru', 'tr', 'vi', 'hi', 'id'],
    );
    expect(languageInfo('xx').code).toBe('en');
    expect(languageInfo('ar')).toMatchObject({ locale: 'ar-AE', direction: 'rtl', flag: '🇦🇪' });
  });
});

// A fresh store, with every dictionary read as the page has them shortly after its first paint.
async function freshStore() {
  vi.resetModules();
  const store = await import('../src/core/i18n/store');
  await (await import('../src/core/i18n/dictionaries')).loadAllDictionaries();
  return store;
}

function browserLanguages(languages: string[], language: string) {
  vi.spyOn(navigator, 'languages', 'get').mockReturnValue(languages);
  vi.spyOn(navigator, 'language', 'get').mockReturnValue(language);
}

describe('language at start-up', () => {
  afterEach(() => {
    vi.restoreAllMocks();
    document.documentElement.removeAttribute('lang');
    document.documentElement.removeAttribute('data-lang-dir');
  });

  it.each([
    ['a stored choice wins', 'de', ['fr-FR'], 'fr-FR', 'de', true],
    ['a stored tag is normalised', 'pt_BR', [], 'en', 'pt', true],
    ['a broken stored value falls to the browser', 'klingon', ['ko-KR'], 'ko-KR', 'ko', false],
    ['the first supported browser language', null, ['xx-YY', 'in-ID', 'fr'], 'en-US', 'id', false],
    ["the browser's single language last", null, ['xx'], 'ja-JP', 'ja', false],
    ['English when nothing fits', null, ['xx'], 'iw', 'en', false],
  ])('%s', async (_case, stored, languages, language, expected, chosen) => {
    if (stored !== null) localStorage.setItem('vorn_app_language', stored);
    browserLanguages(languages, language);
    const { useI18n } = await freshStore();
    expect(useI18n.getState()).toMatchObject({ language: expected, chosen });
    expect(document.documentElement.lang).toBe(languageInfo(expected).locale);
  });

  it('treats blocked storage as empty', async () => {
    vi.spyOn(Storage.prototype, 'getItem').mockImplementation(() => {
      throw new Error('blocked');
    });
    browserLanguages(['es-MX'], 'es-MX');
    const { useI18n } = await freshStore();
    expect(useI18n.getState().language).toBe('es');
  });
});

describe('choosing a language', () => {
  afterEach(() => vi.restoreAllMocks());

  it('stores the choice, marks the page and rebuilds the translator and formatter', async () => {
    browserLanguages(['en-US'], 'en-US');
    const { useI18n } = await freshStore();
    const before = useI18n.getState();
    useI18n.getState().setLanguage('ar');
    const after = useI18n.getState();
    expect(after).toMatchObject({ language: 'ar', chosen: true });
    expect(after.t).not.toBe(before.t);
    expect(after.fmt.locale).toBe('ar-AE');
    expect(localStorage.getItem('vorn_app_language')).toBe('ar');
    expect(document.documentElement.lang).toBe('ar-AE');
    expect(document.documentElement.getAttribute('data-lang-dir')).toBe('rtl');
    expect(document.documentElement.hasAttribute('dir')).toBe(false);
  });

  it('takes exact codes only', async () => {
    browserLanguages(['en-US'], 'en-US');
    const { useI18n } = await freshStore();
    useI18n.getState().setLanguage('DE');
    useI18n.getState().setLanguage('de-DE');
    expect(useI18n.getState()).toMatchObject({ language: 'en', chosen: false });
    expect(localStorage.getItem('vorn_app_language')).toBeNull();
  });

  it('calls the change hook on every choice, ignores its failure, and a newer hook replaces it', async () => {
    browserLanguages(['en-US'], 'en-US');
    const { useI18n, setLanguageChangeHook } = await freshStore();
    const failing = vi.fn(() => Promise.reject(new Error('offline')));
    setLanguageChangeHook(failing);
    useI18n.getState().setLanguage('fr');
    useI18n.getState().setLanguage('fr');
    expect(failing).toHaveBeenCalledTimes(2);
    expect(useI18n.getState().language).toBe('fr');

    const throwing = vi.fn(() => {
      throw new Error('sync failure');
    });
    setLanguageChangeHook(throwing);
    expect(() => useI18n.getState().setLanguage('es')).not.toThrow();
    expect(failing).toHaveBeenCalledTimes(2);
    expect(useI18n.getState().language).toBe('es');
  });

  it('adopts the account language only while nothing was chosen, without calling the hook', async () => {
    browserLanguages(['in-ID'], 'in-ID');
    const { useI18n, setLanguageChangeHook, hasStoredLanguage } = await freshStore();
    const hook = vi.fn(() => Promise.resolve());
    setLanguageChangeHook(hook);
    expect(useI18n.getState()).toMatchObject({ language: 'id', chosen: false });
    expect(hasStoredLanguage()).toBe(false);

    useI18n.getState().adoptAccountLanguage('bogus');
    expect(useI18n.getState().chosen).toBe(false);
    useI18n.getState().adoptAccountLanguage('EN-us');
    expect(useI18n.getState()).toMatchObject({ language: 'en', chosen: true });
    expect(hasStoredLanguage()).toBe(true);
    useI18n.getState().adoptAccountLanguage('de');
    expect(useI18n.getState().language).toBe('en');
    expect(hook).not.toHaveBeenCalled();
  });

  it('a user pick makes a later account language irrelevant', async () => {
    browserLanguages(['in-ID'], 'in-ID');
    const { useI18n } = await freshStore();
    useI18n.getState().setLanguage('tr');
    useI18n.getState().adoptAccountLanguage('ja');
    expect(useI18n.getState().language).toBe('tr');
  });
});

describe('bold spans', () => {
  it('turns **spans** into strong elements and keeps markup as text', () => {
    const { container } = render(<p>{boldSpans('Open **API Management** then <img src=x onerror=alert(1)> and **keys**')}</p>);
    expect([...container.querySelectorAll('strong')].map((s) => s.textContent)).toEqual(['API Management', 'keys']);
    expect(container.querySelector('img')).toBeNull();
    expect(container.textContent).toContain('<img src=x onerror=alert(1)>');
  });

  it('leaves an unpaired marker as written', () => {
    const { container } = render(<p>{boldSpans('a **b** c **d')}</p>);
    expect(container.querySelectorAll('strong')).toHaveLength(1);
    expect(container.textContent).toBe('a b c **d');
  });
});
