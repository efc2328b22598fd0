import type { Dictionary } from './dictionaries';

export type TranslateValues = Readonly<Record<string, string | number | boolean | null | undefined>>;

/** `t(key, fallback, values)`: the text of `key` in the current language. */
export type Translator = (key: string, fallback?: string, values?: TranslateValues) => string;

function entry(dictionary: Dictionary | undefined, key: string): string | undefined {
  // Own keys only: "constructor" or "toString" must not find Object.prototype's members.
  return dictionary && Object.hasOwn(dictionary, key) ? dictionary[key] : undefined;
}

const PLACEHOLDER = /\{([A-Za-z0-9_]+)\}/g;

/**
 * Fills `{name}` placeholders in one pass, so a value that itself contains `{other}` is inserted
 * as written and never rewritten by a later value. A placeholder without a value stays visible.
 */
export function interpolate(text: string, values: TranslateValues): string {
  return text.replace(PLACEHOLDER, (whole, name: string) => {
    const value = Object.hasOwn(values, name) ? values[name] : undefined;
    return value === undefined || value === null ? whole : String(value);
  });
}

/** `english` may be given as a reader, so that it is only loaded when the current language lacks a key. */
export function makeTranslator(
  current: Dictionary | undefined, english: Dictionary | undefined | (() => Dictionary | undefined),
): Translator {
  const englishEntry = (key: string) => entry(typeof english === 'function' ? english() : english, key);
  return (key, fallback, values) => {
    const text = entry(current, key) ?? englishEntry(key) ?? fallback ?? key;
    return values ? interpolate(text, values) : text;
  };
}
