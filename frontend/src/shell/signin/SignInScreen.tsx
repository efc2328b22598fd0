import {
  Activity, ArrowUpRight, ChartLine, Eye, Loader2, Newspaper, Search, ShieldCheck, Wallet, type LucideIcon,
} from 'lucide-react';
import { useEffect, useRef, type CSSProperties, type ReactNode } from 'react';
import { authErrorMessage, useAuthStore } from '../../account/auth';
import { useI18n } from '../../core/i18n/store';
import type { Translator } from '../../core/i18n/translator';
import { WindowDragStrip } from '../../core/window/WindowControls';
import { Logo } from '../layout/Logo';
import { runBackgroundClock } from './backgroundClock';

const FEED: ReadonlyArray<readonly [string, (t: Translator) => string, LucideIcon]> = [
  ['scanning', (t) => t('gate.feed_scanning', 'Scanning the markets'), Search],
  ['technical', (t) => t('gate.feed_technical', 'Running technical analysis'), ChartLine],
  ['news', (t) => t('gate.feed_news', 'Reading the latest news'), Newspaper],
  ['risk', (t) => t('gate.feed_risk', 'Checking risk limits'), ShieldCheck],
  ['order', (t) => t('gate.feed_order', 'Placing an order'), ArrowUpRight],
  ['positions', (t) => t('gate.feed_positions', 'Watching open positions'), Eye],
  ['balances', (t) => t('gate.feed_balances', 'Reviewing balances'), Wallet],
  ['rebalancing', (t) => t('gate.feed_rebalancing', 'Rebalancing the book'), Activity],
];

// The call site spells out every text of the sign-in error table (authErrorMessage's keys).
const AUTH_ERROR_TEXTS: Readonly<Record<string, (t: Translator) => string>> = {
  'auth.err_session_expired': (t) => t('auth.err_session_expired', 'Your session has ended. Please sign in again.'),
  'auth.err_cancelled': (t) => t('auth.err_cancelled', 'Sign-in was cancelled. Please try again.'),
  'auth.err_link_expired': (t) => t('auth.err_link_expired', 'That sign-in link has expired. Please try again.'),
  'auth.err_browser': (t) => t('auth.err_browser', 'We could not open your browser. Please try again.'),
  'auth.err_unreachable': (t) => t('auth.err_unreachable', 'We could not reach Orbeline. Check your connection and try again.'),
  'auth.err_generic': (t) => t('auth.err_generic', 'Sign-in did not finish. Please try again.'),
};

/** The translated sign-in error for a raw error text; null when there is no error. */
export function signInErrorText(t: Translator, error: string | null | undefined): string | null {
  const message = authErrorMessage(error);
  if (!message) return null;
  const text = Object.hasOwn(AUTH_ERROR_TEXTS, message.key) ? AUTH_ERROR_TEXTS[message.key] : undefined;
  return text ? text(t) : message.fallback;
}

function rise(delayMs: number): CSSProperties {
  return { animationDelay: `${delayMs}ms` };
}

function ActivityFeed() {
  const t = useI18n((s) => s.t);
  // Listed twice so the upward scroll can wrap without a jump.
  const cards = [...FEED, ...FEED];
  return (
    <div className="vorn-feed-mask relative h-[300px] overflow-hidden" aria-hidden="true">
      <div className="vorn-feed-scroll flex flex-col gap-2.5">
        {cards.map(([id, text, Icon], i) => (
          <div key={`${id}-${i}`} className="flex items-center gap-3 rounded-xl border border-line bg-bg-2/70 px-3.5 py-2.5 backdrop-blur-sm">
            <span className="flex h-7 w-7 items-center justify-center rounded-lg bg-accent/10 text-accent">
              <Icon className="h-3.5 w-3.5" />
            </span>
            <span className="flex-1 text-sm text-fg-2">{text(t)}</span>
            <span className="vorn-live-dot h-1.5 w-1.5 rounded-full bg-pos" />
          </div>
        ))}
      </div>
    </div>
  );
}

export interface SignInScreenProps {
  /** The logo of the left half; the product logo with the holiday hat by default. */
  logo?: ReactNode;
}

/** The gate's screen on the desktop while nobody is signed in. */
export function SignInScreen({ logo }: SignInScreenProps) {
  const t = useI18n((s) => s.t);
  const busy = useAuthStore((s) => s.busy);
  const error = useAuthStore((s) => s.error);
  const signIn = useAuthStore((s) => s.signIn);
  const signUp = useAuthStore((s) => s.signUp);
  const message = signInErrorText(t, error);
  // The left half's drifting background moves at a few frames a second, and not at all unseen.
  const background = useRef<HTMLElement>(null);
  useEffect(() => (background.current ? runBackgroundClock(background.current) : undefined), []);
  const waiting = (
    <>
      <Loader2 className="vorn-busy-spin h-4 w-4" aria-hidden="true" />
      {t('account.waiting_browser', 'Waiting on browser…')}
    </>
  );

  return (
    <div className="fixed inset-0 layer-gate flex bg-bg-1 text-fg-1" data-testid="sign-in-screen">
      <WindowDragStrip />
      <section ref={background} className="relative hidden w-1/2 flex-col overflow-hidden border-r border-line px-12 pt-16 pb-10 lg:flex">
        <div className="vorn-aurora" />
        <div className="vorn-welcome-orb vorn-welcome-orb-a" />
        <div className="vorn-welcome-orb vorn-welcome-orb-b" />
        <div className="vorn-welcome-rise relative" style={rise(80)}>
          {logo ?? <Logo size={28} />}
        </div>
        <h1 className="vorn-welcome-rise relative mt-10 text-4xl leading-tight font-semibold tracking-tight" style={rise(120)}>
          {t('gate.hero_line_1', 'Trading, handled by')}
          <br />
          <span className="vorn-grad-text">{t('gate.hero_line_2', 'your own AI agent.')}</span>
        </h1>
        <div className="vorn-welcome-rise relative mt-8 max-w-md" style={rise(220)}>
          <ActivityFeed />
        </div>
        <p className="vorn-welcome-rise relative mt-auto flex items-center gap-2 text-sm text-fg-3" style={rise(360)}>
          <ShieldCheck className="h-4 w-4 text-accent" aria-hidden="true" />
          {t('gate.capital_first', 'Capital preservation first, Growth second.')}
        </p>
      </section>
      <section className="relative flex flex-1 items-center justify-center px-6">
        <div className="vorn-welcome-rise w-full max-w-sm" style={rise(200)}>
          <h2 className="text-3xl font-semibold tracking-tight">{t('gate.welcome', 'Welcome')}</h2>
          <p className="mt-2 text-sm text-fg-3">{t('gate.welcome_sub', 'Sign in, or create an account to get started.')}</p>
          <div className="mt-8 flex flex-col gap-3">
            <button
              type="button"
              disabled={busy}
              onClick={() => void signIn()}
              className="flex w-full items-center justify-center gap-2 rounded-lg bg-accent px-4 py-2.5 text-sm font-semibold text-bg-1 hover:brightness-110 disabled:cursor-not-allowed disabled:opacity-60"
            >
              {busy ? waiting : t('account.sign_in', 'Sign in')}
            </button>
            <button
              type="button"
              disabled={busy}
              onClick={() => void signUp()}
              className="flex w-full items-center justify-center gap-2 rounded-lg border border-line bg-bg-2 px-4 py-2.5 text-sm font-medium text-fg-1 hover:bg-bg-3 disabled:cursor-not-allowed disabled:opacity-60"
            >
              {busy ? waiting : t('gate.create_account', 'Create an account')}
            </button>
          </div>
          {message ? (
            <div role="alert" title={error ?? undefined} className="mt-5 rounded-lg border border-neg/40 bg-neg/10 px-3.5 py-2.5 text-sm text-neg">
              {message}
            </div>
          ) : (
            <p className="mt-5 flex items-start gap-2 text-xs text-fg-3">
              <ShieldCheck className="mt-px h-3.5 w-3.5 shrink-0 text-accent" aria-hidden="true" />
              {t('gate.auth_secure_note', 'Authenticates securely in your browser, then brings you right back.')}
            </p>
          )}
        </div>
      </section>
    </div>
  );
}
