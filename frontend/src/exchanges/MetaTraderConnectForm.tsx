// Step 2 of the wizard for MetaTrader brokers: login, password and server; the account is saved,
// its hosted terminal started and the broker login awaited while the wait panel shows progress.
import { useEffect, useRef, useState } from 'react';
import { useI18n } from '../core/i18n/store';
import { openUrl } from '../core/bridge';
import {
  LIVE_DEFAULT_DAILY_LOSS_USD, LIVE_DEFAULT_MAX_EXPOSURE_USD, LIVE_DEFAULT_MAX_SINGLE_TRADE_USD, type ExchangeRisk,
} from '../agent/riskSettings';
import { useExchangeCatalog } from './catalog';
import { CTraderConnectForm } from './CTraderConnectForm';
import { FormGuide } from './FormGuide';
import { ErrorBox, Field, NoticePanel, PrimaryButton, SecondaryButton } from './formParts';
import {
  analyzeServer, defaultAccountName, effectivePaper, exampleServer, isMtBroker, mtBrokers, mtTarget, platformsOf,
  sentPlatform, type MtPhase, type Verdict,
} from './metaTrader';
import { connectMetaTrader } from './mtConnect';
import { MtConnectProgress } from './MtConnectProgress';
import { BrokerLogo } from './VenueLogo';
import type { Terminal, VenueConnectMeta } from './venueConnectMeta';

export const LIVE_DEFAULT_LIMITS: ExchangeRisk = {
  daily_loss_usd: LIVE_DEFAULT_DAILY_LOSS_USD,
  max_exposure_usd: LIVE_DEFAULT_MAX_EXPOSURE_USD,
  max_single_trade_usd: LIVE_DEFAULT_MAX_SINGLE_TRADE_USD,
  currency: 'USD',
};

export interface MetaTraderConnectFormProps {
  venueId: string;
  meta: VenueConnectMeta;
  paper?: boolean;
  initialPlatform?: Terminal;
  limits?: ExchangeRisk;
  nickname: string;
  onDone: () => void;
  onBack: () => void;
}

const TAB_LABELS: Record<Terminal, string> = { mt5: 'MT5', mt4: 'MT4', ctrader: 'cTrader' };

export function MetaTraderConnectForm({
  venueId, meta, paper: chosenPaper = false, initialPlatform, limits = LIVE_DEFAULT_LIMITS, nickname, onDone, onBack,
}: MetaTraderConnectFormProps) {
  const t = useI18n((s) => s.t);
  const mt4Soon = useExchangeCatalog((s) => Boolean(Object.hasOwn(s.entries, 'mt4') && s.entries.mt4?.comingSoon));
  const platforms = platformsOf(venueId, meta.terminals);
  const [tab, setTab] = useState<Terminal>(initialPlatform && platforms.includes(initialPlatform) ? initialPlatform : platforms[0] ?? 'mt5');
  const [login, setLogin] = useState('');
  const [password, setPassword] = useState('');
  const [server, setServer] = useState('');
  const [connecting, setConnecting] = useState(false);
  const [progressLabel, setProgressLabel] = useState('');
  const [phase, setPhase] = useState<MtPhase>('saving');
  const [startedAt, setStartedAt] = useState<number | null>(null);
  const [verdict, setVerdict] = useState<Verdict>(null);
  const [error, setError] = useState('');
  const [reconnect, setReconnect] = useState(false);
  const alive = useRef(true);
  const attempt = useRef<AbortController | null>(null);

  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
      // Closing the dialog ends the attempt: it must not switch the active account later.
      attempt.current?.abort();
    };
  }, []);

  if (tab === 'ctrader') {
    return (
      <div className="flex flex-col gap-3">
        <PlatformTabs platforms={platforms} tab={tab} mt4Soon={mt4Soon} onTab={(next) => { setTab(next); setError(''); }} />
        <CTraderConnectForm venueId={venueId} meta={meta} paper={chosenPaper} limits={limits} nickname={nickname} connectionType="ctrader" onDone={onDone} onBack={onBack} />
      </div>
    );
  }

  const analysis = analyzeServer(server);
  const paper = effectivePaper(chosenPaper, analysis, verdict);
  const platform = sentPlatform(tab, venueId, analysis);
  const target = mtTarget(venueId, meta.label, server, platform);
  const blocked = mt4Soon && platform === 'mt4';
  const trimmedServer = server.trim();
  const generic = !isMtBroker(venueId);
  const namedBroker = generic && trimmedServer !== '' && target.detected.displayName !== 'MetaTrader 5' && target.detected.displayName !== 'MetaTrader 4';
  const example = exampleServer(venueId, platform, chosenPaper) ??
    (chosenPaper ? t('mt5.example_server_demo', 'YourBroker-Demo') : t('mt5.example_server_live', 'YourBroker-Live'));

  async function run() {
    setError('');
    setReconnect(false);
    if (!login.trim() || !password.trim() || !trimmedServer) {
      setError(t('exchange.mt5_enter_all_fields', 'Enter your MetaTrader login, password, and server.'));
      return;
    }
    if (blocked) {
      setError(t('exchange.mt4_coming_soon', 'MetaTrader 4 is coming soon. For now, connect a MetaTrader 5 account.'));
      return;
    }
    setConnecting(true);
    setPhase('saving');
    setStartedAt(Date.now());
    setProgressLabel(t('exchange.connecting_ellipsis', 'Connecting…'));
    attempt.current?.abort();
    const controller = new AbortController();
    attempt.current = controller;
    try {
      const outcome = await connectMetaTrader(
        {
          venue: target.venue, login, password, server, paper, platform, limits,
          accountName: defaultAccountName(nickname, target.detected),
        },
        { phase: (next) => alive.current && setPhase(next), signal: controller.signal },
      );
      if (!alive.current || outcome.kind === 'cancelled') return;
      if (outcome.kind === 'ready') {
        setPassword('');
        onDone();
        return;
      }
      if (outcome.kind === 'mismatch') setVerdict(outcome.verdict);
      else {
        setError(outcome.error);
        setReconnect(outcome.reconnect);
      }
    } catch (err) {
      if (alive.current) {
        const message = err instanceof Error ? err.message : '';
        setError(message || t('exchange.mt5_connect_failed', "Couldn't connect. Double-check your login, password, and server, then try again."));
      }
    } finally {
      if (alive.current) {
        setConnecting(false);
        setProgressLabel('');
        setStartedAt(null);
      }
    }
  }

  const switched = paper !== chosenPaper;
  const buttonText = connecting
    ? progressLabel
    : reconnect
      ? t('exchange.reconnect', 'Reconnect')
      : switched
        ? (paper ? t('exchange.connect_as_demo', 'Connect as Demo Account') : t('exchange.connect_as_live', 'Connect as Live Account'))
        : (paper ? t('exchange.connect_paper', 'Connect Paper') : t('exchange.connect_live', 'Connect Live'));

  return (
    <form
      className="flex flex-col gap-3"
      onSubmit={(e) => {
        e.preventDefault();
        if (!connecting && !blocked) void run();
      }}
    >
      {platforms.length > 1 ? (
        <PlatformTabs platforms={platforms} tab={tab} mt4Soon={mt4Soon} onTab={(next) => { setTab(next); setError(''); }} disabled={connecting} />
      ) : null}
      <FormGuide venue={target.venue} meta={meta} paper={paper} hint={meta.mt5Hint ?? meta.hint} />
      {chosenPaper && !paper ? (
        <NoticePanel
          tone="live"
          title={t('exchange.detected_live_server', 'Detected: Live Trading Server')}
          text={t('exchange.server_is_live_selected_paper', 'Server **{server}** is a Live account with real capital, but you selected Paper Trading in Step 1. We will connect this account as **Live Execution**.', { server: trimmedServer })}
        />
      ) : null}
      {!chosenPaper && paper ? (
        <NoticePanel
          tone="paper"
          title={t('exchange.detected_demo_server', 'Detected: Demo Trading Server')}
          text={t('exchange.server_is_demo_selected_live', 'Server **{server}** is a demo/practice environment, but you selected Live Execution in Step 1. We will connect this account as **Paper Trading**.', { server: trimmedServer })}
        />
      ) : null}
      {analysis.isMt4 && tab !== 'mt4' && venueId !== 'mt4' ? (
        <NoticePanel
          tone="info"
          title={t('exchange.detected_mt4_server', 'Detected: MetaTrader 4 Server')}
          text={mt4Soon
            ? t('exchange.server_is_mt4_soon', 'Server **{server}** is a MetaTrader 4 server. MetaTrader 4 is coming soon; for now, connect a MetaTrader 5 account.', { server: trimmedServer })
            : t('exchange.server_is_mt4_hosted', 'Server **{server}** is a MetaTrader 4 server and will be connected through our hosted MetaTrader gateway.', { server: trimmedServer })}
        />
      ) : null}
      <Field
        label={t('exchange.mt_login_label', 'MetaTrader login (account number)')}
        value={login}
        onChange={setLogin}
        inputMode="numeric"
        disabled={connecting}
        aria-required
      />
      <Field label={t('exchange.mt_password_label', 'Trading password')} value={password} onChange={setPassword} secret disabled={connecting} aria-required />
      <Field
        label={t('exchange.mt_server_label', 'Server')}
        placeholder={t('exchange.mt_server_placeholder', 'Server (e.g. {server})', { server: example })}
        value={server}
        onChange={(v) => {
          setServer(v);
          setVerdict(null);
        }}
        onBlur={() => setServer((s) => s.trim())}
        disabled={connecting}
        aria-required
        help={t('exchange.mt_server_hint', 'Type the server name exactly as your broker shows it.')}
      />
      {namedBroker ? (
        <p className="flex items-center gap-2 text-xs text-fg-2" data-testid="detected-broker">
          <BrokerLogo name={target.detected.displayName} size={16} />
          {t('exchange.detected_broker', 'Detected: {broker}', { broker: target.detected.displayName })}
        </p>
      ) : null}
      {generic ? (
        <p className="text-[11px] text-fg-3">
          {t('exchange.no_broker_yet', 'No broker account yet? Open one with')}{' '}
          {mtBrokers.filter((b) => b.terminals.includes(platform)).map((b, i) => (
            <span key={b.key}>
              {i > 0 ? ', ' : ''}
              <button type="button" className="text-accent hover:underline" onClick={() => openUrl(b.url)}>{b.label}</button>
            </span>
          ))}
        </p>
      ) : null}
      {connecting && startedAt !== null ? <MtConnectProgress phase={phase} startedAt={startedAt} /> : null}
      {error ? <ErrorBox text={error} /> : null}
      <div className="flex items-center justify-between gap-2 pt-1">
        <SecondaryButton onClick={onBack} disabled={connecting}>{t('exchange.back', 'Back')}</SecondaryButton>
        <PrimaryButton type="submit" disabled={connecting || blocked} busy={connecting}>{buttonText}</PrimaryButton>
      </div>
    </form>
  );
}

function PlatformTabs({ platforms, tab, mt4Soon, onTab, disabled = false }: {
  platforms: Terminal[]; tab: Terminal; mt4Soon: boolean; onTab: (tab: Terminal) => void; disabled?: boolean;
}) {
  const t = useI18n((s) => s.t);
  if (platforms.length < 2) return null;
  return (
    <div>
      <p className="mb-1 text-xs font-medium text-fg-2">{t('exchange.trading_platform', 'Trading platform')}</p>
      <div role="tablist" className="flex gap-1 rounded-lg border border-line bg-bg-1 p-1">
        {platforms.map((p) => {
          const soon = p === 'mt4' && mt4Soon;
          return (
            <button
              key={p}
              type="button"
              role="tab"
              aria-selected={tab === p}
              disabled={disabled || soon}
              title={soon ? t('exchange.venue_coming_soon', '{exchange} is coming soon', { exchange: 'MetaTrader 4' }) : undefined}
              onClick={() => onTab(p)}
              className={`flex flex-1 items-center justify-center gap-1.5 rounded-md px-3 py-1.5 text-xs font-semibold disabled:cursor-not-allowed disabled:opacity-50 ${tab === p ? 'bg-accent text-white' : 'text-fg-2 hover:bg-bg-3'}`}
            >
              {TAB_LABELS[p]}
              {soon ? <span className="rounded bg-bg-3 px-1 text-[9px] text-fg-3">{t('exchange.soon_badge', 'Soon')}</span> : null}
            </button>
          );
        })}
      </div>
    </div>
  );
}
