// Properties of the readers of outside text, over generated inputs: typed and pasted amounts in
// every language, the translator's placeholders, symbol forms, and the links openUrl lets out.
import fc from 'fast-check';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { openUrl } from '../src/core/bridge/http';
import { normalizeSymbol } from '../src/core/bridge/symbols';
import { numberFormat } from '../src/core/format/intl';
import { parseDecimal, parseMoney, plainNumber } from '../src/core/format/parse';
import { LANGUAGES } from '../src/core/i18n/languages';
import { interpolate, makeTranslator } from '../src/core/i18n/translator';

// One fixed seed, so a run of the suite never fails by chance on a new random case; new cases are
// looked for by changing it on purpose (FAST_CHECK_SEED), and each one found becomes a fixed test.
fc.configureGlobal({ seed: Number(process.env.FAST_CHECK_SEED ?? 20261214) });

// FC_RUNS=100000 for a long search; explicit numRuns below count against the default.
fc.configureGlobal({ numRuns: Number(process.env.FC_RUNS ?? 100) });

const locales = LANGUAGES.map((l) => l.locale);
const locale = fc.constantFrom(...locales);
// Amounts as people trade them: up to 1e12, at most 8 decimals.
const amount = fc
  .tuple(fc.integer({ min: -1_000_000_000, max: 1_000_000_000 }), fc.integer({ min: 0, max: 99_999_999 }), fc.integer({ min: 0, max: 8 }))
  .map(([whole, fraction, decimals]) => Number((whole * 1000 + fraction / 1e8).toFixed(decimals)));

describe('decimal and money input', () => {
  it('reads back what it writes, in every language', () => {
    fc.assert(
      fc.property(amount, locale, (value, loc) => {
        expect(parseDecimal(plainNumber(value, loc), loc)).toBe(value === 0 ? 0 : value);
      }),
    );
  });

  // Amount fields take no sign (Arabic shows a minus after a letter mark, which is no amount).
  it('reads an amount pasted as the language shows it, grouping included', () => {
    fc.assert(
      fc.property(amount.map(Math.abs), locale, fc.integer({ min: 0, max: 8 }), (value, loc, decimals) => {
        const shown = numberFormat(loc, decimals).format(value);
        // The same rounding, written plainly.
        const plain = new Intl.NumberFormat('en-US', { minimumFractionDigits: decimals, maximumFractionDigits: decimals, useGrouping: false });
        expect(parseDecimal(shown, loc)).toBe(Number(plain.format(value)));
      }),
    );
  });

  it('gives a number or NaN for any text, never throws, and never reads digits that are not there', () => {
    fc.assert(
      fc.property(fc.string(), locale, (text, loc) => {
        const n = parseDecimal(text, loc);
        expect(typeof n).toBe('number');
        if (!/\d/.test(text)) expect(n).toBeNaN();
      }),
    );
  });

  it('reads machine amounts as a finite number, exponent and grouping commas included', () => {
    fc.assert(
      fc.property(fc.oneof(fc.string(), fc.double(), fc.constant(null), fc.anything()), (value) => {
        expect(Number.isFinite(parseMoney(value))).toBe(true);
      }),
    );
    // Found by the property above: a backend field holding {"toString": null} threw instead of reading 0.
    expect(parseMoney(JSON.parse('{"toString":null}'))).toBe(0);
    expect(parseMoney(JSON.parse('{"valueOf":1,"toString":"x"}'))).toBe(0);
    fc.assert(
      fc.property(fc.double({ noNaN: true, noDefaultInfinity: true }), (value) => {
        expect(parseMoney(String(value))).toBe(value === 0 ? 0 : value);
        expect(parseMoney(value)).toBe(value);
      }),
    );
  });
});

describe('translator interpolation', () => {
  const name = fc.stringMatching(/^[A-Za-z0-9_]{1,8}$/);
  // Literal text: anything but a placeholder of its own.
  const literal = fc.string().filter((s) => !/\{[A-Za-z0-9_]+\}/.test(s));
  const value = fc.oneof(fc.string(), fc.stringMatching(/^[{}a-z_ ]*$/), fc.integer(), fc.boolean());

  it('inserts every value as written, braces and placeholders inside values included', () => {
    fc.assert(
      fc.property(
        fc.array(fc.tuple(literal, name, value), { maxLength: 5 }),
        literal,
        (parts, tail) => {
          const template = parts.map(([text, key]) => `${text}{${key}}`).join('') + tail;
          const values: Record<string, string | number | boolean> = {};
          for (const [, key, v] of parts) if (!Object.hasOwn(values, key)) values[key] = v;
          const expected = parts.map(([text, key]) => text + String(values[key])).join('') + tail;
          expect(interpolate(template, values)).toBe(expected);
        },
      ),
    );
  });

  it('leaves a placeholder without a value visible', () => {
    fc.assert(
      fc.property(literal, name, literal, (before, key, after) => {
        const template = `${before}{${key}}${after}`;
        expect(interpolate(template, {})).toBe(template);
        expect(interpolate(template, { [key]: null })).toBe(template);
      }),
    );
  });

  it('finds only its own keys, whatever the key', () => {
    const t = makeTranslator({ known: 'K' }, { english: 'E' });
    fc.assert(
      fc.property(fc.oneof(fc.string(), fc.constantFrom('__proto__', 'constructor', 'toString', 'hasOwnProperty')), (key) => {
        fc.pre(key !== 'known' && key !== 'english');
        expect(t(key, 'fallback')).toBe('fallback');
        expect(t(key)).toBe(key);
      }),
    );
  });
});

describe('symbol normalisation', () => {
  const base = fc.stringMatching(/^[A-Za-z0-9]{1,10}$/);

  it('is stable: a normalised symbol normalises to itself', () => {
    fc.assert(
      fc.property(fc.oneof(fc.string(), base.map((b) => `${b}USDT`), base.map((b) => ` ${b}/usdc `)), (symbol) => {
        const once = normalizeSymbol(symbol);
        expect(once).not.toBe('');
        expect(normalizeSymbol(once)).toBe(once);
      }),
    );
  });

  it('gives the dollar stablecoin forms of one base the same symbol, whatever the case', () => {
    fc.assert(
      fc.property(base, fc.constantFrom('USDT', 'USDC', 'BUSD'), (b, stable) => {
        // Kraken's names of BTC and DOGE read as those coins.
        fc.pre(!['XBT', 'XDG'].includes(b.toUpperCase()));
        const want = `${b.toUpperCase()}/USD`;
        expect(normalizeSymbol(`${b}/${stable}`)).toBe(want);
        expect(normalizeSymbol(`${b}/${stable}`.toLowerCase())).toBe(want);
        expect(normalizeSymbol(`${b}/USD`)).toBe(want);
      }),
    );
  });
});

describe('openUrl allow-list', () => {
  afterEach(() => vi.restoreAllMocks());

  function opened(url: string): string[] {
    const open = vi.spyOn(window, 'open').mockImplementation(() => null);
    vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    openUrl(url);
    const calls = open.mock.calls.map((c) => String(c[0]));
    vi.restoreAllMocks();
    return calls;
  }

  it('opens web and mail links as given', () => {
    // An address whose local part starts with "//" gives a link with a host that is no host: not a
    // URL at all, so it is refused like any other text that does not parse.
    expect(opened('mailto://a.^./a.a@a.aa')).toEqual([]);
    fc.assert(
      fc.property(fc.oneof(fc.webUrl({ withQueryParameters: true, withFragments: true }), fc.emailAddress().map((a) => `mailto:${a}`).filter((u) => URL.canParse(u))), (url) => {
        expect(opened(url)).toEqual([url]);
      }),
    );
  });

  it('never lets another scheme out, however it is cased, padded or split', () => {
    const scheme = fc.constantFrom('javascript', 'file', 'data', 'vbscript', 'blob', 'orbeline', 'orbeline-app', 'ftp', 'about');
    // What URL parsers drop or fold before reading a scheme: case, leading blanks and controls,
    // tabs and newlines anywhere.
    const disguise = fc.tuple(
      fc.array(fc.constantFrom(' ', '\t', '\n', '\u0000', '\u001f'), { maxLength: 3 }),
      fc.array(fc.boolean(), { minLength: 12, maxLength: 12 }),
      fc.nat(12),
      fc.constantFrom('', '\t', '\n', '\r'),
    );
    fc.assert(
      fc.property(scheme, disguise, fc.string(), (s, [lead, upper, cut, split], rest) => {
        const cased = [...s].map((c, i) => (upper[i] ? c.toUpperCase() : c)).join('');
        const at = Math.min(cut, cased.length);
        const url = `${lead.join('')}${cased.slice(0, at)}${split}${cased.slice(at)}:${rest}`;
        expect(opened(url)).toEqual([]);
      }),
    );
  });

  it('opens nothing for text that is not a link', () => {
    fc.assert(
      fc.property(fc.string().filter((s) => !/^[\s\u0000-\u001f]*(https?|mailto):/i.test(s.replace(/[\t\n\r]/g, ''))), (text) => {
        expect(opened(text)).toEqual([]);
      }),
    );
  });
});
