import { Loader2, Trash2 } from 'lucide-react';
import { useState } from 'react';
import { useAuthStore } from '../../account/auth';
import { isObject, webApiDelete } from '../../core/bridge/http';
import { useI18n } from '../../core/i18n/store';
import { invoke, isDesktop } from '../../core/shellBridge';

export type DeletionState = 'idle' | 'confirm' | 'sending' | 'sent' | 'failed';

/** Asks the backend to close the account; true only on a plain success. */
export async function requestAccountDeletion(): Promise<boolean> {
  try {
    if (isDesktop()) {
      const answer = await invoke<unknown>('api_delete', { path: '/me' });
      return isObject(answer) && answer.ok === true;
    }
    return await webApiDelete('/me');
  } catch (err) {
    console.error('[account deletion] request failed:', err);
    return false;
  }
}

/** The last card of the General settings tab; shown only while signed in. */
export function AccountDeletionCard() {
  const t = useI18n((s) => s.t);
  const signedIn = useAuthStore((s) => s.session !== null);
  const [state, setState] = useState<DeletionState>('idle');
  if (!signedIn) return null;

  const send = async () => {
    setState('sending');
    setState((await requestAccountDeletion()) ? 'sent' : 'failed');
  };

  const explain =
    state === 'sent'
      ? t('account.deletion_sent', 'Your request is in. We close the account within 30 days and email you when it is done. Your data is then permanently erased.')
      : state === 'failed'
        ? t('account.deletion_failed', 'The request could not be sent. Please try again.')
        : t('account.deletion_explain', 'Within 30 days we close your account: signing in stops working, Didizaza Duvizeze and every exchange connection are stopped, and your data is then permanently erased.');

  return (
    <section className="rounded-lg border border-neg/30 bg-neg/5 p-4" data-testid="account-deletion" data-state={state}>
      <div className="flex items-center justify-between gap-3">
        <h3 className="flex items-center gap-2 text-sm font-semibold text-fg-1">
          <Trash2 size={15} className="text-neg" />
          {t('account.delete_account', 'Delete account')}
        </h3>
        {state === 'idle' ? (
          <button type="button" className="rounded-md border border-neg/40 px-3 py-1 text-xs text-neg hover:bg-neg/10" onClick={() => setState('confirm')}>
            {t('account.request_deletion', 'Request Deletion')}
          </button>
        ) : null}
      </div>
      {state !== 'idle' ? (
        <p className={`mt-2 text-xs ${state === 'failed' ? 'text-neg' : 'text-fg-2'}`} data-testid="deletion-line">{explain}</p>
      ) : null}
      {state === 'confirm' || state === 'sending' || state === 'failed' ? (
        <div className="mt-3 flex justify-end gap-2">
          <button
            type="button"
            disabled={state === 'sending'}
            className="rounded-md px-3 py-1 text-xs text-fg-2 hover:bg-bg-3 disabled:opacity-60"
            onClick={() => setState('idle')}
          >
            {t('app.cancel', 'Cancel')}
          </button>
          <button
            type="button"
            disabled={state === 'sending'}
            className="flex items-center gap-1.5 rounded-md bg-neg px-3 py-1 text-xs font-semibold text-white hover:bg-neg/90 disabled:opacity-60"
            onClick={() => void send()}
          >
            {state === 'sending' ? <Loader2 size={12} className="animate-spin" /> : null}
            {t('account.send_deletion_request', 'Send request')}
          </button>
        </div>
      ) : null}
    </section>
  );
}
