import { User } from 'lucide-react';
import { useState } from 'react';
import { useAuthStore, type SessionSummary } from '../../account/auth';
import { HEADER_LEVELS, useHeaderCollapsed } from '../../core/headerLevel';
import { useI18n } from '../../core/i18n/store';
import { Tooltip } from '../../core/Tooltip';
import { AccountModal } from './AccountModal';

/** The first word of the name, else of the e-mail's part before "@". */
export function chipName(session: Pick<SessionSummary, 'name' | 'email'>): string {
  const source = session.name?.trim() ? session.name : (session.email ?? '').split('@')[0] ?? '';
  return source.trim().split(/\s+/)[0] ?? '';
}

export function chipInitial(email: string | null | undefined): string {
  return (email ?? '').trim().charAt(0).toUpperCase();
}

/** The header's account chip; a click opens its own account dialog. */
export function AccountChip() {
  const t = useI18n((s) => s.t);
  const session = useAuthStore((s) => s.session);
  const busy = useAuthStore((s) => s.busy);
  const error = useAuthStore((s) => s.error);
  const collapsed = useHeaderCollapsed(HEADER_LEVELS.account);
  const [open, setOpen] = useState(false);

  let content;
  if (session) {
    content = (
      <>
        {session.picture ? (
          <img src={session.picture} referrerPolicy="no-referrer" alt="" className="h-5 w-5 rounded-full object-cover" />
        ) : (
          <span className="flex h-5 w-5 items-center justify-center rounded-full bg-accent/20 text-[10px] font-bold text-accent" data-testid="chip-initial">
            {chipInitial(session.email)}
          </span>
        )}
        {collapsed ? null : <span className="max-w-[8rem] truncate" data-testid="chip-name">{chipName(session)}</span>}
      </>
    );
  } else if (busy) {
    content = <span className="animate-pulse">{t('account.signing_in', 'signing in...')}</span>;
  } else if (error) {
    content = (
      <span className="flex items-center gap-1 text-neg" title={error}>
        <User size={14} />
        {t('account.auth_failed', 'auth failed')}
      </span>
    );
  } else {
    content = (
      <>
        <User size={14} />
        <span>{t('account.sign_in_chip', 'sign in')}</span>
      </>
    );
  }

  const tip = session ? t('account.signed_in_as', 'Signed in as {email}', { email: session.email }) : t('account.sign_in', 'Sign in');
  return (
    <>
      <Tooltip content={tip} position="bottom">
        <button
          type="button"
          data-testid="account-chip"
          aria-label={tip}
          className="flex h-7 items-center gap-1.5 rounded-md px-2 text-xs text-fg-2 hover:bg-bg-3 hover:text-fg-1"
          onClick={() => setOpen(true)}
        >
          {content}
        </button>
      </Tooltip>
      <AccountModal open={open} onClose={() => setOpen(false)} />
    </>
  );
}
