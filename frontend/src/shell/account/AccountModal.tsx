import { User } from 'lucide-react';
import { useState } from 'react';
import { authErrorMessage, useAuthStore } from '../../account/auth';
import { useI18n } from '../../core/i18n/store';
import type { Translator } from '../../core/i18n/translator';
import { Modal } from '../../core/window/Modal';
import { useModalRegistration } from '../../core/window/modals';

export interface AccountModalProps {
  open: boolean;
  onClose: () => void;
}

/** Who is signed in and the way out; or, signed out, the way in. */
export function AccountModal({ open, onClose }: AccountModalProps) {
  const t = useI18n((s) => s.t);
  const session = useAuthStore((s) => s.session);
  useModalRegistration(open);
  return (
    <Modal
      open={open}
      onClose={onClose}
      title={session ? t('account.title_account', 'Account') : t('account.title_signin', 'Sign in')}
    >
      {session ? <SignedInBody onClose={onClose} /> : <SignedOutBody />}
    </Modal>
  );
}

function SignedInBody({ onClose }: { onClose: () => void }) {
  const t = useI18n((s) => s.t);
  const session = useAuthStore((s) => s.session)!;
  const busy = useAuthStore((s) => s.busy);
  const signOut = useAuthStore((s) => s.signOut);
  const [confirming, setConfirming] = useState(false);
  return (
    <div className="flex flex-col gap-4" data-testid="account-signed-in">
      <div className="flex items-center gap-3 rounded-lg border border-line bg-bg-1 p-3">
        {session.picture ? (
          <img src={session.picture} referrerPolicy="no-referrer" alt="" className="h-10 w-10 rounded-full object-cover" />
        ) : (
          <span className="flex h-10 w-10 items-center justify-center rounded-full bg-bg-3 text-fg-2"><User size={18} /></span>
        )}
        <div className="min-w-0">
          <div className="truncate text-sm font-semibold text-fg-1">{session.name || session.email}</div>
          <div className="truncate text-xs text-fg-3">{session.email}</div>
        </div>
      </div>
      {confirming ? (
        <div className="flex flex-col gap-3">
          <p className="text-sm text-fg-2">{t('account.confirm_signout_msg', "Sign out of Orbeline? You'll need to re-authenticate to trade.")}</p>
          <div className="flex justify-end gap-2">
            <button type="button" className="rounded-md px-3 py-1.5 text-sm text-fg-2 hover:bg-bg-3" onClick={() => setConfirming(false)}>
              {t('app.cancel', 'Cancel')}
            </button>
            <button
              type="button"
              disabled={busy}
              className="rounded-md bg-neg px-3 py-1.5 text-sm font-semibold text-white hover:bg-neg/90 disabled:opacity-60"
              onClick={() => void signOut()}
            >
              {busy ? t('account.signing_out', 'Signing out…') : t('account.yes_signout', 'Yes, sign out')}
            </button>
          </div>
        </div>
      ) : (
        <div className="flex justify-end gap-2">
          <button type="button" className="rounded-md px-3 py-1.5 text-sm text-fg-2 hover:bg-bg-3" onClick={onClose}>
            {t('app.close', 'Close')}
          </button>
          <button type="button" className="rounded-md border border-neg/40 px-3 py-1.5 text-sm text-neg hover:bg-neg/10" onClick={() => setConfirming(true)}>
            {t('account.signout', 'Sign out')}
          </button>
        </div>
      )}
    </div>
  );
}

/** The sign-in error's words; each key written out so the dictionaries can be checked. */
function authText(t: Translator, key: string): string {
  switch (key) {
    case 'auth.err_session_expired': return t('auth.err_session_expired', 'Your session has ended. Please sign in again.');
    case 'auth.err_cancelled': return t('auth.err_cancelled', 'Sign-in was cancelled. Please try again.');
    case 'auth.err_link_expired': return t('auth.err_link_expired', 'That sign-in link has expired. Please try again.');
    case 'auth.err_browser': return t('auth.err_browser', 'We could not open your browser. Please try again.');
    case 'auth.err_unreachable': return t('auth.err_unreachable', 'We could not reach Orbeline. Check your connection and try again.');
    default: return t('auth.err_generic', 'Sign-in did not finish. Please try again.');
  }
}

function SignedOutBody() {
  const t = useI18n((s) => s.t);
  const busy = useAuthStore((s) => s.busy);
  const error = useAuthStore((s) => s.error);
  const signIn = useAuthStore((s) => s.signIn);
  const message = authErrorMessage(error);
  return (
    <div className="flex flex-col gap-3" data-testid="account-signed-out">
      <p className="text-sm text-fg-2">
        {t('account.signed_out_intro', 'Paper mode and the desktop app itself work without an account. Sign in when you want to:')}
      </p>
      <ul className="list-disc space-y-1 pl-5 text-sm text-fg-2">
        <li>{t('account.bullet_frontier', 'Use frontier models (Claude / Gemini / GPT)')}</li>
        <li>{t('account.bullet_live_trade', 'Connect a real exchange and trade live')}</li>
        <li>{t('account.bullet_sync', 'Sync configuration across devices')}</li>
      </ul>
      <button
        type="button"
        disabled={busy}
        className="w-full rounded-md bg-accent px-3 py-2 text-sm font-semibold text-black hover:bg-accent/90 disabled:opacity-60"
        onClick={() => void signIn()}
      >
        {busy ? t('account.waiting_browser', 'Waiting on browser…') : t('account.signin_browser', 'Sign in via browser')}
      </button>
      <p className="text-xs text-fg-3">
        {t('account.signin_helper', 'The Orbeline sign-in page opens in your default browser. Once you have signed in there, you are brought back to this window automatically.')}
      </p>
      {message ? (
        <p className="text-xs text-neg" title={error ?? undefined} data-testid="account-auth-error">
          {authText(t, message.key)}
        </p>
      ) : null}
    </div>
  );
}
