// The cTrader form: sign in with cTrader (or paste a token), find the accounts under the token and
// connect one or several. Tokens stay in this form's state only.
import { CheckSquare, Loader2, LogIn, Square } from 'lucide-react';
import { useEffect, useRef, useState } from 'react';
import { useI18n } from '../core/i18n/store';
import { useExchanges } from './connections';
import { useExchangeCatalog } from './catalog';
import type { ApiKeyConnectFormProps } from './ApiKeyConnectForm';
import { adoptConnectedAccount } from './ApiKeyConnectForm';
import { connectErrorText } from './connections';
import {
  NO_SECRET, connectCTraderBatch, discoverCTraderAccounts, signInWithCTrader, type DiscoveredAccount,
} from './ctraderConnect';
import { FormGuide } from './FormGuide';
import { ErrorBox, Field, PrimaryButton, SecondaryButton } from './formParts';

export function CTraderConnectForm({ venueId, meta, paper, limits, nickname, connectionType, onDone, onBack }: ApiKeyConnectFormProps) {
  const t = useI18n((s) => s.t);
  const busy = useExchanges((s) => s.busy);
  const signInOffered = useExchangeCatalog((s) => s.ctraderSignIn);
  const [token, setToken] = useState('');
  const [refreshToken, setRefreshToken] = useState<string | null>(null);
  const [accountId, setAccountId] = useState('');
  const [waiting, setWaiting] = useState(false);
  const [discovering, setDiscovering] = useState(false);
  const [found, setFound] = useState<DiscoveredAccount[] | null>(null);
  const [batch, setBatch] = useState(false);
  const [progress, setProgress] = useState('');
  const [error, setError] = useState('');
  const alive = useRef(true);

  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
    };
  }, []);

  const running = waiting || discovering || batch || busy;
  const broker = connectionType === 'ctrader' && venueId !== 'ctrader';
  const partnerHint = broker
    ? t('exchange.ctrader_partner_hint', 'Connect your {exchange} cTrader account using your Broker Account ID and cTrader Open API Access Token.', { exchange: meta.label })
    : undefined;

  function forget() {
    setToken('');
    setRefreshToken(null);
    setAccountId('');
    setFound(null);
  }

  async function discover(passed?: string) {
    setError('');
    setDiscovering(true);
    try {
      const outcome = await discoverCTraderAccounts(passed ?? token, venueId, meta.label);
      if (!alive.current) return;
      if (outcome.kind === 'accounts') setFound(outcome.accounts);
      else setError(outcome.error);
    } finally {
      if (alive.current) setDiscovering(false);
    }
  }

  async function signIn() {
    setError('');
    setWaiting(true);
    try {
      const outcome = await signInWithCTrader(paper, () => !alive.current);
      if (!alive.current) return;
      if (outcome.kind === 'failed') {
        setError(outcome.error);
        return;
      }
      setToken(outcome.token);
      setRefreshToken(outcome.refreshToken);
      setWaiting(false);
      await discover(outcome.token);
    } finally {
      if (alive.current) setWaiting(false);
    }
  }

  async function submit() {
    setError('');
    const result = await useExchanges.getState().connect({
      exchange: venueId,
      connection_type: 'ctrader',
      api_key: token.trim(),
      api_secret: refreshToken || NO_SECRET,
      passphrase: accountId.trim(),
      testnet: paper,
      scopes: ['read', 'trade'],
      ...(nickname.trim() ? { accountName: nickname.trim() } : {}),
    });
    if (result === false) {
      if (!alive.current) return;
      setError(connectErrorText(useExchanges.getState().error ?? '') || t('exchange.save_connection_failed', "Couldn't save the connection. Please try again."));
      return;
    }
    await adoptConnectedAccount(result, venueId, paper, limits);
    forget();
    onDone();
  }

  async function connectSelected() {
    if (!found) return;
    setError('');
    setBatch(true);
    try {
      const outcome = await connectCTraderBatch({ venue: venueId, token, refreshToken, accounts: found, limits }, (text) => {
        if (alive.current) setProgress(text);
      });
      if (!alive.current) return;
      if (outcome.kind === 'done') {
        forget();
        onDone();
      } else setError(outcome.error);
    } finally {
      if (alive.current) {
        setBatch(false);
        setProgress('');
      }
    }
  }

  if (found) {
    const selected = found.filter((a) => a.selected).length;
    const allSelected = selected === found.length;
    return (
      <div className="flex flex-col gap-3">
        <div>
          <h3 className="text-sm font-semibold text-fg-1">
            {found.length === 1
              ? t('exchange.ctrader_detected_one', 'Detected 1 cTrader Account')
              : t('exchange.ctrader_detected_many', 'Detected {count} cTrader Accounts', { count: found.length })}
          </h3>
          <p className="text-xs text-fg-3">{t('exchange.ctrader_uncheck_hint', "Uncheck any accounts you don't wish to connect to Orbeline")}</p>
        </div>
        <button
          type="button"
          className="self-start text-xs font-medium text-accent hover:underline disabled:opacity-50"
          disabled={batch}
          onClick={() => setFound(found.map((a) => ({ ...a, selected: !allSelected })))}
        >
          {allSelected ? t('exchange.deselect_all', 'Deselect All') : t('exchange.select_all', 'Select All')}
        </button>
        <ul className="flex flex-col gap-1.5" aria-label={t('exchange.ctrader_accounts', 'cTrader accounts')}>
          {found.map((a, i) => (
            <li key={`${a.accountId}-${i}`}>
              <button
                type="button"
                role="checkbox"
                aria-checked={a.selected}
                disabled={batch}
                onClick={() => setFound(found.map((b, j) => (j === i ? { ...b, selected: !b.selected } : b)))}
                className={`flex w-full items-center gap-3 rounded-lg border px-3 py-2 text-left ${a.selected ? 'border-accent bg-accent-soft' : 'border-line bg-bg-1'}`}
              >
                {a.selected ? <CheckSquare aria-hidden className="h-4 w-4 text-accent" /> : <Square aria-hidden className="h-4 w-4 text-fg-3" />}
                <span className="min-w-0 flex-1">
                  <span className="block text-sm font-medium text-fg-1">{a.brokerTitle} <span className="text-fg-3">#{a.accountId}</span></span>
                  <span className="block text-[11px] text-fg-3">{t('exchange.currency_label', 'Currency:')} {a.currency}</span>
                </span>
                <span className={`rounded px-1.5 py-px text-[10px] font-semibold ${a.live ? 'bg-pos/15 text-pos' : 'bg-info/15 text-info'}`}>
                  {a.live ? t('common.live', 'Live') : t('exchange.paper_demo', 'Paper (Demo)')}
                </span>
              </button>
            </li>
          ))}
        </ul>
        {progress ? <p role="status" className="text-xs text-fg-2">{progress}</p> : null}
        {error ? <ErrorBox text={error} /> : null}
        <div className="flex items-center justify-between gap-2">
          <SecondaryButton disabled={batch} onClick={() => setFound(null)}>{t('exchange.manual_entry', 'Manual Entry')}</SecondaryButton>
          <PrimaryButton disabled={batch || selected === 0} busy={batch} onClick={() => void connectSelected()}>
            {batch
              ? t('exchange.connecting_dots', 'Connecting...')
              : selected === 1
                ? t('exchange.connect_one_selected', 'Connect 1 Selected Account')
                : t('exchange.connect_n_selected', 'Connect {count} Selected Accounts', { count: selected })}
          </PrimaryButton>
        </div>
      </div>
    );
  }

  return (
    <form
      className="flex flex-col gap-3"
      onSubmit={(e) => {
        e.preventDefault();
        if (!running && token.trim() && accountId.trim()) void submit();
      }}
    >
      <FormGuide venue={venueId} meta={meta} paper={paper} ctrader hint={partnerHint} />
      {signInOffered ? (
        <PrimaryButton disabled={running} onClick={() => void signIn()} className="w-full">
          {waiting || discovering ? <Loader2 aria-hidden className="h-4 w-4 animate-spin" /> : <LogIn aria-hidden className="h-4 w-4" />}
          {waiting
            ? t('exchange.ctrader_waiting', 'Waiting for you to approve on cTrader...')
            : discovering ? t('exchange.ctrader_finding', 'Finding your accounts...') : t('exchange.ctrader_signin', 'Sign in with cTrader')}
        </PrimaryButton>
      ) : null}
      <Field
        label={signInOffered ? t('exchange.ctrader_or_paste', 'Or paste a cTrader access token') : t('exchange.ctrader_token_label', 'cTrader access token')}
        placeholder={t('exchange.ctrader_token_placeholder', 'Paste your cTrader access token')}
        value={token}
        onChange={(v) => {
          setToken(v);
          setRefreshToken(null);
        }}
        secret
        disabled={running}
        required
      />
      <div className="flex items-end gap-2">
        <div className="flex-1">
          <Field
            label={t('exchange.account_id', 'Account ID')}
            placeholder={t('exchange.ctrader_account_placeholder', 'e.g. 3128492')}
            value={accountId}
            onChange={setAccountId}
            inputMode="numeric"
            disabled={running}
            required
          />
        </div>
        <SecondaryButton disabled={running || !token.trim()} onClick={() => void discover()}>
          {discovering && !waiting ? <Loader2 aria-hidden className="h-4 w-4 animate-spin" /> : null}
          {t('exchange.find_my_accounts', 'Not sure? Find my accounts')}
        </SecondaryButton>
      </div>
      {error ? <ErrorBox text={error} /> : null}
      <div className="flex items-center justify-between gap-2 pt-1">
        <SecondaryButton onClick={onBack} disabled={busy}>{t('exchange.back', 'Back')}</SecondaryButton>
        <PrimaryButton type="submit" disabled={running || !token.trim() || !accountId.trim()} busy={busy}>
          {busy
            ? t('exchange.verifying', 'Verifying...')
            : paper ? t('exchange.connect_paper', 'Connect Paper') : t('exchange.connect_live', 'Connect Live')}
        </PrimaryButton>
      </div>
    </form>
  );
}
