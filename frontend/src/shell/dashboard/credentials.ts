// Keeps the credential re-entry prompt in step with the account the dashboard shows.
import { useEffect } from 'react';
import { useCredentialReentry } from '../../exchanges/credentialReentry';
import { credentialErrorText, mtReconnectReason } from '../../exchanges/errorTexts';
import { brokerIdentity } from '../../core/venues';
import type { Connection } from '../account/connections';
import { reentryRawError, type ReentryInputs } from './reentry';

export interface ReentryBridgeInputs {
  connection: Connection;
  margin: boolean;
  paper: boolean;
  accountError: string | null;
  positionsError: string | null;
  decide: (i: ReentryInputs) => boolean;
}

export interface ReentryView {
  needed: boolean;
  /** The banner's explanation. */
  reason: string;
  openUpdate: () => void;
}

export function useCredentialReentryBridge({ connection, margin, paper, accountError, positionsError, decide }: ReentryBridgeInputs): ReentryView {
  const suppressedUntil = useCredentialReentry((s) => s.suppressedUntil);
  const inputs: ReentryInputs = {
    suppressedUntil, now: Date.now(), connectionStatus: connection.connection_status, margin, accountError, positionsError,
  };
  const needed = decide(inputs);
  const raw = reentryRawError({ ...inputs, statusReason: connection.status_reason });
  const message = credentialErrorText(raw, paper);
  const { exchange, accountId, accountName, server, login } = connection;

  useEffect(() => {
    const store = useCredentialReentry.getState();
    if (!needed) {
      if (store.activeAuthError) store.setAuthError(null);
      return;
    }
    store.setAuthError({
      exchange, accountId: accountId ?? null, accountName: accountName ?? null, server: server ?? null,
      login: login == null ? null : String(login), isMt5: margin, testnet: paper, message, rawError: raw,
    });
  }, [needed, exchange, accountId, accountName, server, login, margin, paper, message, raw]);

  return {
    needed,
    reason: margin ? mtReconnectReason(raw, brokerIdentity(connection, exchange).displayName) : message,
    openUpdate: () => useCredentialReentry.getState().openUpdateModal(),
  };
}
