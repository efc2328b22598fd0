export type LanguageCode =
  | 'en' | 'es' | 'zh' | 'ja' | 'ko' | 'de' | 'fr' | 'ar' | 'pt' | 'ru' | 'tr' | 'vi' | 'hi' | 'id';

export interface LanguageInfo {
  code: LanguageCode;
  name: string;
  nativeName: string;
  /** Flag emoji of the region. */
  flag: string;
  territory: string;
  /** The regions the language is offered for, as region codes; named in the language shown by territoryIn. */
  regions: readonly string[];
  locale: string;
  direction: 'ltr' | 'rtl';
}

function flagOf(region: string): string {
  return String.fromCodePoint(...[...region].map((c) => 0x1f1e6 + c.charCodeAt(0) - 65));
}

function row(
  code: LanguageCode, name: string, nativeName: string, region: string,
  territory: string, locale: string, direction: 'ltr' | 'rtl' = 'ltr',
): LanguageInfo {
  return { code, name, nativeName, flag: flagOf(region), territory, regions: REGIONS[code], locale, direction };
}

const REGIONS: Record<LanguageCode, readonly string[]> = {
  en: ['US', 'GB', 'SG', 'HK'], es: ['ES', 'MX', 'AR'], zh: ['CN', 'HK', 'TW', 'SG'], ja: ['JP'], ko: ['KR'],
  de: ['DE', 'CH', 'AT'], fr: ['FR', 'BE'], ar: ['AE', 'SA', 'EG'], pt: ['BR', 'PT'], ru: ['RU', 'KZ'], tr: ['TR'],
  vi: ['VN'], hi: ['IN'], id: ['ID'],
};

/** Where a language is offered, its regions named in the language shown (`locale`); the English text where the platform names none. */
export function territoryIn(language: LanguageInfo, locale: string): string {
  try {
    const names = new Intl.DisplayNames([locale], { type: 'region' });
    return new Intl.ListFormat([locale], { style: 'short', type: 'conjunction' }).format(language.regions.map((r) => names.of(r) ?? r));
  } catch {
    return language.territory;
  }
}

// The order is the order of every language list on screen.
export const LANGUAGES: readonly LanguageInfo[] = [
  row('en', 'English', 'English', 'US', 'Global / US / UK / SG / HK', 'en-US'),
  row('es', 'Spanish', 'Español', 'ES', 'Spain & LATAM', 'es-ES'),
  row('zh', 'Chinese (Mandarin)', '中文 (简体)', 'CN', 'Hong Kong / SG / Taiwan / CN', 'zh-CN'),
  row('ja', 'Japanese', '日本語', 'JP', 'Japan (Top FX & Crypto)', 'ja-JP'),
  row('ko', 'Korean', '한국어', 'KR', 'South Korea (Kimchi Premium)', 'ko-KR'),
  row('de', 'German', 'Deutsch', 'DE', 'Germany & Switzerland Zug', 'de-DE'),
  row('fr', 'French', 'Français', 'FR', 'France & Western Europe', 'fr-FR'),
  row('ar', 'Arabic', 'العربية', 'AE', 'UAE (Dubai) & Middle East', 'ar-AE', 'rtl'),
  row('pt', 'Portuguese', 'Português', 'BR', 'Brazil & Portugal', 'pt-BR'),
  row('ru', 'Russian', 'Русский', 'RU', 'CIS & Eastern Europe', 'ru-RU'),
  row('tr', 'Turkish', 'Türkçe', 'TR', 'Turkey (High Crypto Adoption)', 'tr-TR'),
  row('vi', 'Vietnamese', 'Tiếng Việt', 'VN', 'Vietnam (#1 Retail Adoption)', 'vi-VN'),
  row('hi', 'Hindi', 'हिन्दी', 'IN', 'India', 'hi-IN'),
  row('id', 'Indonesian', 'Bahasa Indonesia', 'ID', 'Indonesia', 'id-ID'),
];

export const DEFAULT_LANGUAGE: LanguageCode = 'en';

const byCode = new Map<string, LanguageInfo>(LANGUAGES.map((l) => [l.code, l]));

/** Exact codes only: "EN" is not a code. */
export function isLanguageCode(value: unknown): value is LanguageCode {
  return typeof value === 'string' && byCode.has(value);
}

export function languageInfo(code: string): LanguageInfo {
  return byCode.get(code) ?? (byCode.get(DEFAULT_LANGUAGE) as LanguageInfo);
}

/** Maps browser and account language tags (pt_BR, zh-Hant-TW, in-ID) to one of our codes. */
export function normalizeLanguage(value: unknown): LanguageCode | null {
  if (typeof value !== 'string') return null;
  const tag = value.trim().toLowerCase().replaceAll('_', '-');
  if (!tag) return null;
  if (isLanguageCode(tag)) return tag;
  const primary = tag.split('-')[0];
  if (isLanguageCode(primary)) return primary;
  // "in" is the withdrawn ISO code for Indonesian, still sent by older systems.
  if (primary === 'in') return 'id';
  return null;
}
