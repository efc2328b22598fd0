import { create } from 'zustand';
import { createFmt, type Fmt } from '../format/fmt';
import { readStorage, writeStorage } from '../storage';
import { dictionaryFor, isDictionaryLoaded, loadDictionary } from './dictionaries';
import {
  DEFAULT_LANGUAGE,
  isLanguageCode,
  languageInfo,
  normalizeLanguage,
  type LanguageCode,
} from './languages';
import { makeTranslator, type TranslateValues, type Translator } from './translator';

export const LANGUAGE_STORAGE_KEY = 'vorn_app_language';

export interface I18nState {
  language: LanguageCode;
  /** True once the user chose a language or one was adopted from the account. */
  chosen: boolean;
  t: Translator;
  fmt: Fmt;
  setLanguage(code: string): void;
  adoptAccountLanguage(value: unknown): void;
}

type ChangeHook = (code: LanguageCode) => Promise<unknown>;
let changeHook: ChangeHook | null = null;

/** One hook at a time (the account binding saves the choice to the account). */
export function setLanguageChangeHook(hook: ChangeHook | null): void {
  changeHook = hook;
}

export function hasStoredLanguage(): boolean {
  return normalizeLanguage(readStorage(LANGUAGE_STORAGE_KEY)) !== null;
}

function markRoot(code: LanguageCode): void {
  if (typeof document === 'undefined') return;
  const info = languageInfo(code);
  document.documentElement.lang = info.locale;
  // The layout stays left to right in every language; only the direction is announced.
  document.documentElement.setAttribute('data-lang-dir', info.direction);
}

function browserLanguages(): readonly string[] {
  if (typeof navigator === 'undefined') return [];
  return [...(navigator.languages ?? []), navigator.language];
}

function initialLanguage(): { language: LanguageCode; chosen: boolean } {
  const stored = normalizeLanguage(readStorage(LANGUAGE_STORAGE_KEY));
  if (stored) return { language: stored, chosen: true };
  for (const tag of browserLanguages()) {
    const code = normalizeLanguage(tag);
    if (code) return { language: code, chosen: false };
  }
  return { language: DEFAULT_LANGUAGE, chosen: false };
}

function languageState(language: LanguageCode) {
  return {
    language,
    t: makeTranslator(dictionaryFor(language), () => dictionaryFor('en')),
    fmt: createFmt(languageInfo(language).locale),
  };
}

function switchTo(code: LanguageCode): void {
  writeStorage(LANGUAGE_STORAGE_KEY, code);
  markRoot(code);
  useI18n.setState({ ...languageState(code), chosen: true });
}

// A change to a language whose dictionary is still being read waits for that (local) read; the
// latest change wins when several wait.
let lastChange = 0;
function changeTo(code: LanguageCode, then?: () => void): void {
  const change = ++lastChange;
  const apply = () => {
    if (change !== lastChange) return;
    switchTo(code);
    then?.();
  };
  if (isDictionaryLoaded(code)) {
    apply();
    return;
  }
  void loadDictionary(code).then(apply);
}

const start = initialLanguage();
markRoot(start.language);

/** Resolves once the start language's dictionary is at hand; the first screen waits for it. */
export function languageReady(): Promise<void> {
  const code = start.language;
  if (isDictionaryLoaded(code)) return Promise.resolve();
  return loadDictionary(code).then(() => {
    const state = useI18n.getState();
    if (lastChange === 0 && state.language === code) useI18n.setState(languageState(code));
  });
}

export const useI18n = create<I18nState>()(() => ({
  ...languageState(start.language),
  chosen: start.chosen,

  setLanguage(code) {
    if (!isLanguageCode(code)) return;
    changeTo(code, () => {
      // Also for the current language: the account may not know the choice yet.
      const hook = changeHook;
      if (hook) {
        try {
          hook(code).catch(() => undefined);
        } catch {
          // a failing hook never undoes the change
        }
      }
    });
  },

  adoptAccountLanguage(value) {
    const code = normalizeLanguage(value);
    if (!code || useI18n.getState().chosen) return;
    changeTo(code);
  },
}));

/** For texts built outside components: reads the language at the moment of the call. */
export function translate(key: string, fallback?: string, values?: TranslateValues): string {
  return useI18n.getState().t(key, fallback, values);
}

export function useFmt(): Fmt {
  return useI18n((s) => s.fmt);
}

export function getFmt(): Fmt {
  return useI18n.getState().fmt;
}

/** The locale of the current language; "en-US" when it cannot be read. */
export function currentLocale(): string {
  try {
    return languageInfo(useI18n.getState().language).locale;
  } catch {
    return 'en-US';
  }
}
