// Step 2 of the wizard for venues that connect with API keys (and tokens, wallets, DXtrade
// logins). The credentials stay in this form's own state and are dropped on success or close.
import { Upload } from 'lucide-react';
import { useEffect, useRef, useState } from 'react';
import { useI18n } from '../core/i18n/store';
import { useTradingState } from '../core/tradingState';
import { useRiskSettings, type ExchangeRisk } from '../agent/riskSettings';
import { connectErrorText, useExchanges, type ConnectRequest, type ConnectResult } from './connections';
import { CTraderConnectForm } from './CTraderConnectForm';
import { NO_SECRET } from './ctraderConnect';
import { FormGuide } from './FormGuide';
import { ErrorBox, Field, NoticePanel, PrimaryButton, SecondaryButton } from './formParts';
import { fieldSlug, type VenueConnectMeta } from './venueConnectMeta';

export interface ApiKeyFields {
  apiKey: string;
  apiSecret: string;
  passphrase: string;
  dxDomain: string;
}

/** The connection request of the API-key form. */
export function buildApiKeyRequest(
  venue: string, meta: VenueConnectMeta, fields: ApiKeyFields, paper: boolean, nickname: string,
): ConnectRequest {
  const secret = fields.apiSecret.trim();
  const request: ConnectRequest = {
    exchange: venue,
    api_key: fields.apiKey.trim(),
    api_secret: secret || (meta.noApiSecret ? NO_SECRET : ''),
    testnet: paper,
    scopes: ['read', 'trade'],
  };
  if (venue === 'dxtrade') request.connection_type = 'dxtrade';
  if (meta.passphrase) request.passphrase = fields.passphrase.trim();
  const name = nickname.trim();
  if (name) request.accountName = name;
  const domain = fields.dxDomain.trim();
  if (venue === 'dxtrade' && domain) request.dx_domain = domain;
  return request;
}

/** After a connect: the limits are saved for the new account and it becomes the active one. */
export async function adoptConnectedAccount(
  result: ConnectResult, venue: string, paper: boolean, limits: ExchangeRisk,
): Promise<void> {
  const exchange = result.exchange || venue;
  await useRiskSettings.getState().setExchangeRisk(exchange, paper ? 'demo' : 'live', limits, result.accountId);
  useTradingState.getState().setActiveExchange(exchange, result.accountId, paper);
}

export interface ApiKeyConnectFormProps {
  venueId: string;
  meta: VenueConnectMeta;
  paper: boolean;
  limits: ExchangeRisk;
  nickname: string;
  /** "ctrader" for a broker's cTrader tab. */
  connectionType?: 'ctrader';
  onDone: () => void;
  onBack: () => void;
}

const EMPTY: ApiKeyFields = { apiKey: '', apiSecret: '', passphrase: '', dxDomain: '' };

export function ApiKeyConnectForm(props: ApiKeyConnectFormProps) {
  if (props.venueId === 'ctrader' || props.connectionType === 'ctrader') return <CTraderConnectForm {...props} />;
  return <KeyForm {...props} />;
}

function KeyForm({ venueId, meta, paper: chosenPaper, limits, nickname, onDone, onBack }: ApiKeyConnectFormProps) {
  const t = useI18n((s) => s.t);
  const busy = useExchanges((s) => s.busy);
  const [fields, setFields] = useState<ApiKeyFields>(EMPTY);
  const [paper, setPaper] = useState(chosenPaper);
  const [error, setError] = useState('');
  const [detected, setDetected] = useState<'live' | 'paper' | null>(null);
  const [fileName, setFileName] = useState('');
  const alive = useRef(true);

  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
    };
  }, []);

  const label = (text: string | undefined, fallback: string) => {
    const shown = text ?? fallback;
    return t(`exchange.${fieldSlug(shown)}`, shown);
  };
  const set = (key: keyof ApiKeyFields) => (value: string) => setFields((f) => ({ ...f, [key]: value }));
  const needsSecret = !meta.noApiSecret;
  const thirdPlain = meta.passphraseSecret === false;
  const thirdLabel = label(meta.passphraseLabel, 'Passphrase');
  const ready = fields.apiKey.trim() !== '' && (!needsSecret || fields.apiSecret.trim() !== '') &&
    (!meta.passphrase || fields.passphrase.trim() !== '');

  async function submit(asPaper: boolean) {
    setError('');
    setDetected(null);
    const result = await useExchanges.getState().connect(buildApiKeyRequest(venueId, meta, fields, asPaper, nickname));
    if (result === false) {
      if (!alive.current) return;
      const why = useExchanges.getState().error ?? '';
      if (why.includes('environment_mismatch_to_live')) setDetected('live');
      else if (why.includes('environment_mismatch_to_demo')) setDetected('paper');
      else setError(connectErrorText(why) || t('exchange.save_connection_failed', "Couldn't save the connection. Please try again."));
      return;
    }
    await adoptConnectedAccount(result, venueId, asPaper, limits);
    setFields(EMPTY);
    onDone();
  }

  async function loadKeyFile(file: File) {
    if (!meta.keyFile) return;
    setError('');
    const { keyField, secretField } = meta.keyFile;
    let parsed: unknown;
    try {
      parsed = JSON.parse(await file.text());
    } catch {
      setError(t('exchange.key_file_unreadable', "Couldn't read that file. Make sure it's the JSON key file you downloaded from {exchange}.", { exchange: meta.label }));
      return;
    }
    const record = parsed !== null && typeof parsed === 'object' ? (parsed as Record<string, unknown>) : {};
    const key = record[keyField];
    const secret = record[secretField];
    if (typeof key !== 'string' || key === '' || typeof secret !== 'string' || secret === '') {
      setError(t('exchange.key_file_wrong', 'That file doesn\'t look like a {exchange} key file (missing "{keyField}" or "{secretField}").', { exchange: meta.label, keyField, secretField }));
      return;
    }
    setFields((f) => ({ ...f, apiKey: key.trim(), apiSecret: secret }));
    setFileName(file.name);
  }

  const switchTo = (asPaper: boolean) => {
    setPaper(asPaper);
    void submit(asPaper);
  };

  return (
    <form
      className="flex flex-col gap-3"
      onSubmit={(e) => {
        e.preventDefault();
        if (ready && !busy) void submit(paper);
      }}
    >
      <FormGuide venue={venueId} meta={meta} paper={paper} />
      {meta.keyFile ? (
        <div className="rounded-lg border border-dashed border-line p-3">
          <label className="flex cursor-pointer items-center gap-2 text-sm text-fg-1">
            <Upload aria-hidden className="h-4 w-4 text-accent" />
            <span>
              {fileName
                ? t('exchange.key_file_loaded', 'Loaded: {fileName}', { fileName })
                : t('exchange.key_file_upload', 'Upload your {exchange} key file (.json)', { exchange: meta.label })}
            </span>
            <input
              type="file"
              accept=".json,application/json"
              className="sr-only"
              data-testid="key-file"
              onChange={(e) => {
                const file = e.target.files?.[0];
                e.target.value = '';
                if (file) void loadKeyFile(file);
              }}
            />
          </label>
          <p className="mt-1 text-[11px] text-fg-3">{t('exchange.key_file_or_manual', 'Or enter the details manually below.')}</p>
        </div>
      ) : null}
      <Field
        label={label(meta.apiKeyLabel, 'API Key')}
        placeholder={label(meta.apiKeyPlaceholder, 'Paste your API key')}
        value={fields.apiKey}
        onChange={set('apiKey')}
        disabled={busy}
        required
      />
      {needsSecret ? (
        <Field label={label(meta.apiSecretLabel, 'API Secret')} value={fields.apiSecret} onChange={set('apiSecret')} secret disabled={busy} required />
      ) : null}
      {meta.passphrase ? (
        <Field
          label={thirdLabel}
          value={fields.passphrase}
          onChange={set('passphrase')}
          secret={!thirdPlain}
          placeholder={thirdPlain ? t('exchange.enter_your_field', 'Enter your {label}', { label: thirdLabel }) : undefined}
          disabled={busy}
          required
          help={venueId === 'dxtrade'
            ? t('exchange.dx_server_help', "Enter the web address of your broker's DXtrade platform; for paper, its demo address (for example demo.dx.trade).")
            : undefined}
        />
      ) : null}
      {venueId === 'dxtrade' ? (
        <Field
          label={t('exchange.dx_domain_label', 'Login domain (optional)')}
          placeholder="default"
          value={fields.dxDomain}
          onChange={set('dxDomain')}
          disabled={busy}
          help={t('exchange.dx_domain_help', 'Leave this empty unless your broker gave you a domain. Most brokers use "default".')}
        />
      ) : null}
      {detected === 'live' ? (
        <NoticePanel
          tone="live"
          title={t('exchange.detected_live_keys', 'Detected: Live Trading Account')}
          text={t('exchange.keys_valid_live_selected_paper', 'These API keys are valid for **{exchange} Live Trading**, but you selected **Paper Mode** in Step 1.', { exchange: meta.label })}
          action={<PrimaryButton disabled={busy} busy={busy} onClick={() => switchTo(false)}>{t('exchange.connect_as_live', 'Connect as Live Account')}</PrimaryButton>}
        />
      ) : null}
      {detected === 'paper' ? (
        <NoticePanel
          tone="paper"
          title={t('exchange.detected_paper_keys', 'Detected: Paper (Demo) Trading Account')}
          text={t('exchange.keys_valid_demo_selected_live', 'These API keys are valid for **{exchange} Demo Trading**, but you selected **Live Execution** in Step 1.', { exchange: meta.label })}
          action={<PrimaryButton disabled={busy} busy={busy} onClick={() => switchTo(true)}>{t('exchange.connect_as_paper', 'Connect as Paper Account')}</PrimaryButton>}
        />
      ) : null}
      {error ? <ErrorBox text={error} /> : null}
      <div className="flex items-center justify-between gap-2 pt-1">
        <SecondaryButton onClick={onBack} disabled={busy}>{t('exchange.back', 'Back')}</SecondaryButton>
        <PrimaryButton type="submit" disabled={busy || !ready} busy={busy}>
          {busy
            ? t('exchange.verifying', 'Verifying...')
            : paper ? t('exchange.connect_paper', 'Connect Paper') : t('exchange.connect_live', 'Connect Live')}
        </PrimaryButton>
      </div>
    </form>
  );
}
