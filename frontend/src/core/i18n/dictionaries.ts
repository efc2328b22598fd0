import { LANGUAGES, isLanguageCode, type LanguageCode } from './languages';

export type Dictionary = Readonly<Record<string, string>>;

// English ships in the entry (every other language falls back to it). The other dictionaries are
// chunks of their own, loaded from the program's own files right after the first paint (or at once
// when a language is asked for before), so the first screen never waits for 13 languages it does
// not show. Only the language in use is parsed; the others when first asked for.
const english = import.meta.glob<string>('./en.json', { eager: true, query: '?raw', import: 'default' });
const later = import.meta.glob<string>(['./*.json', '!./families.json', '!./en.json'], { query: '?raw', import: 'default' });

const codeOf = (path: string) => /^\.\/([a-z]+)\.json$/.exec(path)?.[1];

const sources = new Map<LanguageCode, string>();
const loaders = new Map<LanguageCode, () => Promise<string>>();
for (const [path, text] of Object.entries(english)) {
  const code = codeOf(path);
  if (isLanguageCode(code)) sources.set(code, text);
}
for (const [path, load] of Object.entries(later)) {
  const code = codeOf(path);
  if (isLanguageCode(code)) loaders.set(code, load);
}

const loading = new Map<LanguageCode, Promise<boolean>>();

/** Whether a language's dictionary text is at hand (English always is). */
export function isDictionaryLoaded(code: LanguageCode): boolean {
  return sources.has(code);
}

/** Loads a language's dictionary text once; true when it is at hand afterwards. */
export function loadDictionary(code: LanguageCode): Promise<boolean> {
  if (sources.has(code)) return Promise.resolve(true);
  const load = loaders.get(code);
  if (!load) return Promise.resolve(false);
  let pending = loading.get(code);
  if (!pending) {
    pending = load().then(
      (text) => {
        sources.set(code, text);
        return true;
      },
      () => {
        // A failed read may be tried again.
        loading.delete(code);
        return false;
      },
    );
    loading.set(code, pending);
  }
  return pending;
}

/** Loads every dictionary not at hand yet. */
export async function loadAllDictionaries(): Promise<void> {
  await Promise.all(LANGUAGES.map((language) => loadDictionary(language.code)));
}

const parsed = new Map<LanguageCode, Dictionary>();

/** The dictionary of a language, parsed on first use; undefined when there is none or it is unreadable. */
export function dictionaryFor(code: LanguageCode): Dictionary | undefined {
  const cached = parsed.get(code);
  if (cached) return cached;
  const text = sources.get(code);
  if (text === undefined) return undefined;
  let dictionary: Dictionary;
  try {
    const value: unknown = JSON.parse(text);
    if (typeof value !== 'object' || value === null || Array.isArray(value)) return undefined;
    dictionary = Object.freeze(value as Record<string, string>);
  } catch {
    return undefined;
  }
  parsed.set(code, dictionary);
  return dictionary;
}

/** Whether a language's dictionary has been parsed yet. */
export function isDictionaryParsed(code: LanguageCode): boolean {
  return parsed.has(code);
}

/** Every dictionary by code, once loaded; reading an entry parses that one dictionary. */
export const dictionaries: Readonly<Partial<Record<LanguageCode, Dictionary>>> = Object.freeze(
  Object.defineProperties(
    {},
    Object.fromEntries(
      LANGUAGES.filter((language) => sources.has(language.code) || loaders.has(language.code)).map((language) => [
        language.code,
        { enumerable: true, get: () => dictionaryFor(language.code) },
      ]),
    ),
  ),
);
