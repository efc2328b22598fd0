import { isLanguageCode, type LanguageCode } from './languages';

export type Dictionary = Readonly<Record<string, string>>;

// Every dictionary ships with the front end, so switching language never fetches anything.
const modules = import.meta.glob<Dictionary>(['./*.json', '!./families.json'], {
  eager: true,
  import: 'default',
});

export const dictionaries: Partial<Record<LanguageCode, Dictionary>> = {};
for (const [path, dictionary] of Object.entries(modules)) {
  const code = /^\.\/([a-z]+)\.json$/.exec(path)?.[1];
  if (isLanguageCode(code)) dictionaries[code] = dictionary;
}
