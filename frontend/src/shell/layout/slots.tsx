// Components of other areas that the frame places. Each renders nothing until its area exists.
import type { ReactNode } from 'react';
import { LANGUAGES } from '../../core/i18n/languages';
import { AccountChip, AccountModal, AccountSwitcher } from '../account';
import { AccountDashboard } from '../dashboard';

const nothing = (): ReactNode => null;

/** Header: the account picker; `onConnect` opens the header's own exchanges dialog. */
export const AccountPicker = ({ onConnect }: { onConnect(): void }): ReactNode => <AccountSwitcher onOpenConnectModal={onConnect} />;
/** Header: the account button (sign-in state, account dialog). */
export const AccountButton: () => ReactNode = AccountChip;
/** Header: the settings gear with its own settings dialog. */
export const SettingsButton: () => ReactNode = nothing;
/** Header chips of the Sentinel and the Auto Mode runs. */
export const SentinelChip: () => ReactNode = nothing;
export const AutoRunsChip: () => ReactNode = nothing;
/** Panel title control of the agent panel. */
export const ModelChip: () => ReactNode = nothing;
/** Panel contents. */
export const AgentChat: () => ReactNode = nothing;
export const Dashboard: () => ReactNode = AccountDashboard;
export const MarketHistoryPanel: () => ReactNode = nothing;
/** Dialogs. */
export const SettingsDialog: (props: { open: boolean; onClose(): void }) => ReactNode = nothing;
export const ExchangesDialog: (props: { open: boolean; onClose(): void }) => ReactNode = nothing;
export const AccountDialog: (props: { open: boolean; onClose(): void }) => ReactNode = AccountModal;
export const HelpCentreDialog: (props: { open: boolean; onClose(): void }) => ReactNode = nothing;
/** Status bar: the Feedback button. */
export const FeedbackButton: () => ReactNode = nothing;

/** A language's flag. */
export function LanguageFlag({ code, size = 16 }: { code: string; size?: number }): ReactNode {
  const flag = LANGUAGE_FLAGS[code] ?? '';
  return (
    <span aria-hidden style={{ fontSize: size, lineHeight: 1 }}>
      {flag}
    </span>
  );
}
const LANGUAGE_FLAGS: Record<string, string> = Object.fromEntries(LANGUAGES.map((l) => [l.code, l.flag]));
/** The sign-in screen of the desktop gate. */
export const SignInScreen: () => ReactNode = nothing;
