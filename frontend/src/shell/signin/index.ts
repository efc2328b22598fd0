export { SignInScreen, signInErrorText } from './SignInScreen';
export type { SignInScreenProps } from './SignInScreen';
export { LanguageChooser } from './LanguageChooser';
export type { LanguageChooserProps } from './LanguageChooser';
export { CHOOSER_TEXTS, chooserTexts } from './chooserTexts';
export { RiskWelcome } from './RiskWelcome';
export type { RiskWelcomeProps } from './RiskWelcome';
export {
  PENDING_TOUR_KEY, RISK_WELCOME_SEEN_KEY, TOUR_COMPLETED_KEY, riskWelcomeAccount, riskWelcomeTiming, useRiskWelcomeOpen,
} from './riskWelcome';
