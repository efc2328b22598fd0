// Components of other areas that the frame places.
import { lazy, Suspense, type ReactNode } from 'react';
import { ModelPicker } from '../../account/ModelPicker';
import { ExchangesModal } from '../../exchanges/ExchangesModal';
import { HelpCenter } from '../../exchanges/HelpCenter';
import { AccountChip, AccountModal, AccountSwitcher } from '../account';
import { AccountDashboard } from '../dashboard';
import { FeedbackButton as Feedback } from '../feedback';
import { LanguageFlag as Flag } from '../language';
import { SettingsGearButton, SettingsModal } from '../settings';
import { SignInScreen as SignIn } from '../signin';
import { PanelErrorBoundary } from '../../core/window/PanelErrorBoundary';
import { Logo } from './Logo';

// Loaded on first draw of the header, never with the entry chunk.
const SentinelHeaderControl = lazy(() => import('../../sentinel/SentinelHeaderControl'));

type DialogProps = { open: boolean; onClose(): void };

/** Header: the account picker; `onConnect` opens the header's own exchanges dialog. */
export const AccountPicker = ({ onConnect }: { onConnect(): void }): ReactNode => <AccountSwitcher onOpenConnectModal={onConnect} />;
/** Header: the account button (sign-in state, account dialog). */
export const AccountButton: () => ReactNode = AccountChip;
/** Header: the settings gear; `onOpen` opens the header's settings dialog. */
export const SettingsButton: (props: { onOpen(): void }) => ReactNode = SettingsGearButton;
/** Header chips of the Sentinel and the Auto Mode runs. */
export const SentinelChip = (): ReactNode => (
  <PanelErrorBoundary name="Didizaza Duvizeze">
    <Suspense fallback={null}>
      <SentinelHeaderControl />
    </Suspense>
  </PanelErrorBoundary>
);
const AutoRunChip = lazy(() => import('../../automode/RunViews').then((m) => ({ default: m.AutoRunChip })));
export const AutoRunsChip = (): ReactNode => (
  <Suspense fallback={null}>
    <AutoRunChip />
  </Suspense>
);
/** Panel title control of the agent panel. */
export const ModelChip: () => ReactNode = ModelPicker;
/** Panel contents. */
// The chat is heavy (Markdown, cards): its own chunk, loaded when the agent panel is first drawn.
const ChatView = lazy(() => import('../../chat/ChatView'));
export const AgentChat = (): ReactNode => (
  <Suspense fallback={null}>
    <ChatView />
  </Suspense>
);
export const Dashboard: () => ReactNode = AccountDashboard;
export { default as MarketHistoryPanel } from '../../markets/panel/MarketPanel';
/** Dialogs. */
export const SettingsDialog: (props: DialogProps) => ReactNode = SettingsModal;
export const ExchangesDialog: (props: DialogProps) => ReactNode = ExchangesModal;
export const AccountDialog: (props: DialogProps) => ReactNode = AccountModal;
export const HelpCentreDialog: (props: DialogProps) => ReactNode = HelpCenter;
/** Status bar: the Feedback button. */
export const FeedbackButton: () => ReactNode = Feedback;

/** A language's flag, `size` pixels high. */
export function LanguageFlag({ code, size = 16 }: { code: string; size?: number }): ReactNode {
  const height = size <= 12 ? 'h-3 w-4' : size <= 14 ? 'h-3.5 w-5' : 'h-4 w-[22px]';
  return <Flag code={code as Parameters<typeof Flag>[0]['code']} className={height} />;
}

/** The sign-in screen of the desktop gate, with the themed logo. */
export const SignInScreen = (): ReactNode => <SignIn logo={<Logo size={28} />} />;
