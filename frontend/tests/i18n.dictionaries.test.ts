import { existsSync, readFileSync, readdirSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { dictionaries } from '../src/core/i18n/dictionaries';
import families from '../src/core/i18n/families.json';
import { LANGUAGES } from '../src/core/i18n/languages';
import {
  callSiteProblems, dictionaryProblems, findTranslatorCalls, keyProblem, untranslatedCount, untranslatedProblems,
  type Dictionary, type TranslatorCall,
} from './support/dictionaryChecks';

const root = resolve(import.meta.dirname, '..');
const translatorFile = join(root, 'src/core/i18n/translator.ts');
const english = dictionaries.en ?? {};

function sources(dir: string): string[] {
  return readdirSync(dir, { recursive: true, encoding: 'utf8' })
    .filter((name) => /\.tsx?$/.test(name) && !name.endsWith('.d.ts'))
    .map((name) => join(dir, name));
}

// Keys whose text stays English: one list for every language, one per translated language.
const unchangedDir = join(root, 'src/core/i18n/unchanged');
const unchangedList = (name: string): string[] | null => {
  const path = join(unchangedDir, `${name}.json`);
  return existsSync(path) ? (JSON.parse(readFileSync(path, 'utf8')) as string[]) : null;
};
const unchangedEverywhere = unchangedList('all') ?? [];

describe('the dictionaries', () => {
  const untranslated: string[] = [];
  afterAll(() => {
    // Languages not yet translated: a report, not a failure.
    if (untranslated.length > 0) console.info(`untranslated entries of ${Object.keys(english).length}: ${untranslated.join(', ')}`);
  });

  it.each(LANGUAGES.map((language) => language.code))('%s agrees with English', (code) => {
    const dictionary = dictionaries[code];
    expect(dictionary, `no ${code} dictionary`).toBeDefined();
    expect(dictionaryProblems(dictionary ?? {}, english)).toEqual([]);
    if (code === 'en') return;
    const own = unchangedList(code);
    if (own === null) {
      untranslated.push(`${code} ${untranslatedCount(dictionary ?? {}, english)}`);
      return;
    }
    const keep = new Set([...unchangedEverywhere, ...own]);
    expect(untranslatedProblems(dictionary ?? {}, english, keep)).toEqual([]);
  });

  // One name for one thing: every text that names the kill switch or the Sentinel in English names it
  // in each language as the header does (a word's ending may change with its case: "аварийном стопе").
  it.each(LANGUAGES.map((language) => language.code).filter((code) => code !== 'en'))('%s names the kill switch and the Sentinel as its header does', (code) => {
    const dictionary = dictionaries[code] ?? {};
    const plain = (text: string) => text.toLowerCase().replace(/[-‐]/g, ' ');
    const stems = (name: string) => plain(name).split(/\s+/).map((word) => ([...word].length > 4 ? [...word].slice(0, -2).join('') : word));
    const others = [['app.kill_switch', /kill switch/i], ['app.sentinel', new RegExp(english['app.sentinel'] ?? '\\0')]] as const;
    const problems = others.flatMap(([nameKey, inEnglish]) => {
      const name = dictionary[nameKey] ?? '';
      return Object.entries(english)
        .filter(([key, text]) => key !== nameKey && inEnglish.test(text) && typeof dictionary[key] === 'string')
        .filter(([key]) => !stems(name).every((stem) => plain(dictionary[key] ?? '').includes(stem)))
        .map(([key]) => `${key}: "${dictionary[key]}" does not say "${name}"`);
    });
    expect(problems).toEqual([]);
  });

  it('keep only English keys on the lists of texts that stay English', () => {
    const lists = readdirSync(unchangedDir).filter((name) => name.endsWith('.json'));
    const stale = lists.flatMap((name) =>
      (unchangedList(name.replace(/\.json$/, '')) ?? []).filter((key) => !Object.hasOwn(english, key)).map((key) => `${name}: ${key}`));
    expect(stale).toEqual([]);
  });

  it('build every runtime key family into well-formed keys', () => {
    const keys = Object.entries(families).flatMap(([stem, values]) => values.map((value) => stem + value));
    expect(keys.map((key) => keyProblem(key)).filter(Boolean)).toEqual([]);
    const missing = keys.filter((key) => !Object.hasOwn(english, key));
    // Their texts arrive with the screens that show them: a report, not a failure.
    if (missing.length > 0) console.info(`family keys without an English text: ${missing.join(', ')}`);
  });
});

describe('the call sites', () => {
  let calls: TranslatorCall[] = [];
  beforeAll(() => {
    calls = findTranslatorCalls({ rootNames: sources(join(root, 'src')), translatorFile });
  });

  it('find the translator calls', () => {
    // Guards the scan itself: a scan that finds nothing would pass everything.
    expect(calls.map((call) => call.key)).toContainEqual({ kind: 'literal', key: 'app.close' });
    expect(calls.map((call) => call.key)).toContainEqual({ kind: 'literal', key: 'exchange.cash_tip_usd' });
  });

  it('use English keys with the English text as fallback', () => {
    expect(callSiteProblems(calls, english, families).map((p) => p.replace(root + '/', ''))).toEqual([]);
  });
});

// The same checks on small fixtures, each with one planted fault.
describe('the checks', () => {
  const en: Dictionary = {
    'app.close': 'Close',
    'chat.count': '{n} of {total} done',
    'settings.rules_example_x': 'One\nTwo',
    'exchange.note': 'Use **demo** keys',
  };

  // A copy of English with some entries replaced; null removes the entry.
  const edited = (patch: Record<string, string | null>): Dictionary =>
    Object.fromEntries(Object.entries({ ...en, ...patch }).filter((entry): entry is [string, string] => entry[1] !== null));

  it.each<[string, Record<string, string | null>, string[]]>([
    ['nothing in a faithful translation', { 'app.close': 'Schließen', 'chat.count': '{total}: {n}' }, []],
    ['a missing key', { 'app.close': null }, ['missing key "app.close"']],
    ['a key English lacks', { 'app.open': 'Open' }, ['"app.open" is not an English key']],
    ['an empty text', { 'app.close': '' }, ['"app.close" has an empty text']],
    ['a blank text', { 'app.close': '  ' }, ['"app.close" has an empty text']],
    ['a placeholder mismatch', { 'chat.count': '{n} of {all} done' },
      ['"chat.count" has placeholders {all, n}, English has {n, total}']],
    ['a lost line break', { 'settings.rules_example_x': 'One Two' },
      ['"settings.rules_example_x" has 0 line breaks, English has 1']],
    ['a lost bold marker', { 'exchange.note': 'Use **demo keys' },
      ['"exchange.note" has 1 ** markers, English has 2']],
    ['markup', { 'app.close': '<b>Close</b>' }, ['"app.close" holds markup']],
    ['an entity', { 'app.close': 'Close&nbsp;now' }, ['"app.close" holds markup']],
  ])('report %s', (_case, patch, expected) => {
    expect(dictionaryProblems(edited(patch), en)).toEqual(expected);
  });

  it('fail an entry of a translated language left in English unless it is listed as staying so', () => {
    const german = { ...en, 'chat.count': '{n} von {total} erledigt', 'settings.rules_example_x': 'Eins\nZwei', 'exchange.note': 'Nutze **Demo**-Schlüssel' };
    expect(untranslatedProblems(german, en, new Set())).toEqual(['"app.close" still holds the English text']);
    expect(untranslatedProblems(german, en, new Set(['app.close']))).toEqual([]);
  });

  it.each([
    ['app.close', 'well-formed'],
    ['settings.sounds.clicks', 'well-formed'],
    ['sounds.approvalNeeded', 'well-formed'],
    ['busy.checking-risk', 'well-formed'],
    ['app.approvalNeeded', 'malformed'],
    ['sounds.Tap', 'malformed'],
    ['app.close-button', 'malformed'],
    ['app', 'malformed'],
    ['app..close', 'malformed'],
    ['widgets.close', 'of an unknown prefix'],
  ])('read the key %s as %s', (key, verdict) => {
    const problem = keyProblem(key);
    if (verdict === 'well-formed') expect(problem).toBeNull();
    else if (verdict === 'malformed') expect(problem).toMatch(/is not prefix\.name/);
    else expect(problem).toMatch(/unknown prefix "widgets"/);
  });

  it('report call sites that differ from the dictionary', () => {
    const fixture = join(root, 'tests/fixture-calls.tsx');
    const source = `
      import type { Translator } from '../src/core/i18n/translator';
      import { translate } from '../src/core/i18n/store';
      declare const t: Translator;
      declare const id: string;
      declare const live: boolean;
      function label(key: string, text: string) {
        return translate(key, text);
      }
      function labelled(name: string, key: string, text: string) {
        return name + label(key, text);
      }
      export const texts = [
        t('app.close', 'Close'),
        t(
          'app.quote',
          'Say \\'hi\\' ' +
            'twice',
        ),
        translate('app.missing', 'Missing'),
        t('app.close', 'Shut'),
        t('app.close'),
        t('app.close', id),
        t(\`sounds.\${id}\`, id),
        t('sounds.' + id),
        t(\`nosuch.\${id}\`),
        t(id, 'Close'),
        live ? t('app.live', 'LIVE') : t('app.paper', 'PAPER'),
        t(live ? 'app.live' : 'app.paper', live ? 'LIVE' : 'Paper'),
        labelled('x', 'app.open', 'Opened'),
      ];
    `;
    const fixtureEnglish: Dictionary = {
      'app.close': 'Close', 'app.quote': "Say 'hi' twice", 'app.open': 'Open',
      'app.live': 'LIVE', 'app.paper': 'PAPER', 'sounds.tap': 'Tap',
    };
    const found = findTranslatorCalls({ rootNames: [fixture], translatorFile, virtualFiles: { [fixture]: source } });
    expect(callSiteProblems(found, fixtureEnglish, { 'sounds.': ['tap'] }).map((p) => p.replace(`${fixture}:`, ''))).toEqual([
      '20: "app.missing" is not in the English dictionary',
      '21: the fallback of "app.close" is "Shut", English has "Close"',
      '22: "app.close" has no English fallback',
      '23: the fallback of "app.close" is not a literal text',
      '26: the built key `nosuch.${id}` belongs to no key family',
      '27: the key id is neither a literal nor built from a key family',
      '29: the fallback of "app.paper" is "Paper", English has "PAPER"',
      '30: the fallback of "app.open" is "Opened", English has "Open"',
    ]);
  });
});
