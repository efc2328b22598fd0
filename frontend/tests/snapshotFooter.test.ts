// The chart picture a user saves or shares dates itself in the footer in the user's language: a
// fixed day/month/year reads as the wrong day to an American and as foreign to a Japanese reader.
import { afterEach, describe, expect, it } from 'vitest';
import { footerTime } from '../src/charts/pane/snapshot';
import { loadDictionary } from '../src/core/i18n/dictionaries';
import { useI18n } from '../src/core/i18n/store';
import type { LanguageCode } from '../src/core/i18n/languages';

const AT = Date.UTC(2026, 11, 5, 4, 7);

afterEach(() => useI18n.getState().setLanguage('en'));

describe("the chart picture's footer", () => {
  it.each<[LanguageCode, string]>([
    ['en', '12/05/2026, 04:07 UTC'],
    ['de', '05.12.2026, 04:07 UTC'],
    ['ja', '2026/12/05 04:07 UTC'],
    ['ru', '05.12.2026, 04:07 UTC'],
    ['ar', '05\u200f/12\u200f/2026\u060c 04:07 UTC'],
  ])('in %s reads %s', async (language, shown) => {
    await loadDictionary(language);
    useI18n.getState().setLanguage(language);
    expect(footerTime(AT)).toBe(shown);
  });
});
