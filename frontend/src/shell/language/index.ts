export { LanguageFlag } from './LanguageFlag';
export type { LanguageFlagProps } from './LanguageFlag';
export { LanguageOptionList } from './LanguageOptionList';
export type { LanguageOptionListProps } from './LanguageOptionList';
