import { LANGUAGES, isLanguageCode, type LanguageCode } from './languages';

export type Dictionary = Readonly<Record<string, string>>;

// Every dictionary ships with the front end as JSON text, so switching language never fetches
// anything; only the language in use is parsed at start, the others when first asked for.
const texts = import.meta.glob<string>(['./*.json', '!./families.json'], {
  eager: true,
  query: '?raw',
  import: 'default',
});

const sources = new Map<LanguageCode, string>();
for (const [path, text] of Object.entries(texts)) {
  const code = /^\.\/([a-z]+)\.json$/.exec(path)?.[1];
  if (isLanguageCode(code)) sources.set(code, text);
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

/** Every dictionary by code; reading an entry parses that one dictionary. */
export const dictionaries: Readonly<Partial<Record<LanguageCode, Dictionary>>> = Object.freeze(
  Object.defineProperties(
    {},
    Object.fromEntries(
      LANGUAGES.filter((language) => sources.has(language.code)).map((language) => [
        language.code,
        { enumerable: true, get: () => dictionaryFor(language.code) },
      ]),
    ),
  ),
);
