// The user's own webhook for the Sentinel's alerts (signed JSON), and which alerts it receives.
import { Check, Copy, KeyRound, Trash2 } from 'lucide-react';
import { useEffect, useRef, useState } from 'react';
import { useI18n } from '../../core/i18n/store';
import { copyText } from '../../core/widgets/clipboard';
import { Switch } from '../../core/widgets/Switch';
import { confirmDialog } from '../../core/window/confirm';
import {
  ALERT_KINDS, getAlertChannels, isAlertError, removeAlertWebhook, rotateAlertSecret, saveAlertWebhook, sendAlertTest,
  setAlertPrefs, type AlertChannels, type AlertChannelsResult, type AlertErrorCode, type AlertKind,
} from './alertApi';

type Message = { tone: 'ok' | 'error'; text: string } | null;

const COPIED_MS = 1_500;

function useErrorText(): (code: AlertErrorCode) => string {
  const t = useI18n((s) => s.t);
  return (code) => {
    switch (code) {
      case 'https_only': return t('alerts_ch.err_https', 'The address must start with https://');
      case 'private_address': return t('alerts_ch.err_private', 'That address is on a private network. Use a public https address.');
      case 'invalid': return t('alerts_ch.err_invalid', 'That is not a valid web address.');
      case 'rate_limited': return t('alerts_ch.err_busy', 'Too many tries in a minute. Try again shortly.');
      default: return t('alerts_ch.err_failed', 'Something went wrong. Try again in a moment.');
    }
  };
}

export function lastDeliveryFailed(status: unknown): boolean {
  if (status === undefined || status === null || status === '') return false;
  return !/^2\d\d$/.test(String(status).trim());
}

export function AlertChannelSettings() {
  const t = useI18n((s) => s.t);
  const errorText = useErrorText();
  const [settings, setSettings] = useState<AlertChannels | null>(null);
  const [loadFailed, setLoadFailed] = useState(false);
  const [address, setAddress] = useState('');
  const [busy, setBusy] = useState(false);
  const [message, setMessage] = useState<Message>(null);
  const [copied, setCopied] = useState(false);
  const copiedTimer = useRef<ReturnType<typeof setTimeout> | null>(null);

  useEffect(() => {
    let live = true;
    void getAlertChannels().then((loaded) => {
      if (!live) return;
      if (!loaded) {
        setLoadFailed(true);
        return;
      }
      setSettings(loaded);
      setAddress(loaded.webhook?.url ?? '');
    });
    return () => {
      live = false;
      if (copiedTimer.current) clearTimeout(copiedTimer.current);
    };
  }, []);

  /** Runs one call; a success replaces the shown settings, a failure leaves them and says why. */
  const run = async (call: () => Promise<AlertChannelsResult>, ok?: (answer: AlertChannels) => string | null, clear = false) => {
    if (clear) setMessage(null);
    setBusy(true);
    try {
      const result = await call();
      if (isAlertError(result)) {
        setMessage({ tone: 'error', text: errorText(result.error) });
        return null;
      }
      setSettings(result);
      const text = ok?.(result) ?? null;
      if (text) setMessage({ tone: 'ok', text });
      return result;
    } finally {
      setBusy(false);
    }
  };

  if (!settings) {
    return (
      <section className="rounded-xl border border-line bg-bg-2 p-4" data-card="alert-channels">
        <p className="text-sm text-fg-3">{loadFailed ? t('alerts_ch.load_failed', 'Could not load your alert settings. Try again in a moment.') : '…'}</p>
      </section>
    );
  }

  const hook = settings.webhook ?? null;
  const trimmed = address.trim();
  const saveDisabled = busy || trimmed === '' || trimmed === (hook?.url ?? '');
  const kinds: Record<AlertKind, string> = {
    alerts: t('alerts_ch.kind_alerts', 'Scan and indicator alerts'),
    trades: t('alerts_ch.kind_trades', 'Trades Didizaza Duvizeze makes'),
    safety: t('alerts_ch.kind_safety', 'Safety stops and drawdown warnings'),
  };

  const save = () => run(() => saveAlertWebhook(trimmed), () => t('alerts_ch.hook_saved', 'Webhook saved.'), true);
  const rotate = async () => {
    const yes = await confirmDialog(t('alerts_ch.rotate_body', 'The old signing secret stops working at once. Update your receiver with the new one.'), {
      title: t('alerts_ch.rotate_title', 'New signing secret?'),
    });
    if (yes) await run(rotateAlertSecret);
  };
  const remove = async () => {
    const yes = await confirmDialog(t('alerts_ch.remove_body', 'Alerts stop going to this address.'), {
      title: t('alerts_ch.remove_title', 'Remove the webhook?'),
      danger: true,
    });
    if (!yes) return;
    if (await run(removeAlertWebhook)) setAddress('');
  };
  const test = () => run(sendAlertTest, (answer) => (answer.sent?.webhook === true
    ? t('alerts_ch.test_ok', 'Test alert sent.')
    : t('alerts_ch.test_partly', 'The test did not arrive everywhere. Check the address and try again.')), true);
  const copySecret = async () => {
    if (!hook || !(await copyText(hook.secret))) return;
    setCopied(true);
    if (copiedTimer.current) clearTimeout(copiedTimer.current);
    copiedTimer.current = setTimeout(() => setCopied(false), COPIED_MS);
  };

  return (
    <section className="flex flex-col gap-4 rounded-xl border border-line bg-bg-2 p-4" data-card="alert-channels">
      <div>
        <h3 className="text-sm font-semibold text-fg-1">{t('settings.alerts', 'Alerts')}</h3>
        <p className="mt-0.5 text-xs text-fg-3">
          {t('alerts_ch.intro_app', "Didizaza Duvizeze's alerts always reach the app and your phone. You can also send them to your own system. Alerts only tell you; they never place an order.")}
        </p>
      </div>

      <div>
        <div className="text-sm font-medium text-fg-1">{t('alerts_ch.hook_title', 'Webhook')}</div>
        <p className="mb-2 text-xs text-fg-3">{t('alerts_ch.hook_intro', 'For your own systems: each alert is sent as a signed JSON POST to this https address.')}</p>
        <div className="flex gap-2">
          <input
            type="url"
            value={address}
            placeholder="https://"
            aria-label={t('alerts_ch.hook_title', 'Webhook')}
            onChange={(e) => setAddress(e.target.value)}
            className="min-w-0 flex-1 rounded-lg border border-line bg-bg-3/60 px-3 py-1.5 text-sm text-fg-1 placeholder:text-fg-3 focus:border-fg-3 focus:outline-none"
          />
          <button type="button" disabled={saveDisabled} onClick={() => void save()} className="rounded-lg bg-accent px-3 py-1.5 text-sm font-semibold text-black hover:bg-accent/90 disabled:cursor-not-allowed disabled:opacity-40">
            {t('alerts_ch.hook_save', 'Save')}
          </button>
        </div>
      </div>

      {hook ? (
        <>
          <div className="flex flex-col gap-2 rounded-lg border border-line bg-bg-3/40 p-3">
            <p className="text-xs text-fg-3">
              {t('alerts_ch.secret_label', 'Signing secret: check the X-Orbeline-Signature header (HMAC-SHA256 of the timestamp, a dot, and the body).')}
            </p>
            <div className="flex items-center gap-2">
              <code className="min-w-0 flex-1 truncate rounded bg-bg-1 px-2 py-1 font-mono text-xs text-fg-2" data-secret="">{hook.secret}</code>
              <button type="button" onClick={() => void copySecret()} className="flex items-center gap-1 rounded-md border border-line px-2 py-1 text-xs text-fg-2 hover:bg-bg-3">
                {copied ? <Check size={12} className="text-pos" /> : <Copy size={12} />}
                {t('alerts_ch.copy', 'Copy')}
              </button>
              <button type="button" disabled={busy} title={t('alerts_ch.rotate_title', 'New signing secret?')} aria-label={t('alerts_ch.rotate_title', 'New signing secret?')} onClick={() => void rotate()} className="rounded-md border border-line p-1.5 text-fg-2 hover:bg-bg-3 disabled:opacity-40">
                <KeyRound size={13} />
              </button>
              <button type="button" disabled={busy} title={t('alerts_ch.remove_title', 'Remove the webhook?')} aria-label={t('alerts_ch.remove_title', 'Remove the webhook?')} onClick={() => void remove()} className="rounded-md border border-line p-1.5 text-neg hover:bg-neg/10 disabled:opacity-40">
                <Trash2 size={13} />
              </button>
            </div>
            <label className="flex items-center justify-between gap-3 text-sm text-fg-1">
              <span>{t('alerts_ch.hook_on', 'Send alerts to the webhook')}</span>
              <Switch checked={hook.enabled} disabled={busy} label={t('alerts_ch.hook_on', 'Send alerts to the webhook')} onChange={(on) => void run(() => setAlertPrefs({ webhook_enabled: on }))} />
            </label>
            {lastDeliveryFailed(hook.last_status) ? (
              <p className="text-xs text-neg">{t('alerts_ch.hook_last_failed', 'The last delivery failed ({status}).', { status: String(hook.last_status) })}</p>
            ) : null}
          </div>

          <div>
            <div className="mb-1.5 text-sm font-medium text-fg-1">{t('alerts_ch.what_title', 'What to send')}</div>
            <div className="flex flex-col gap-2">
              {ALERT_KINDS.map((kind) => (
                <div key={kind} className="flex items-center justify-between gap-3 text-sm text-fg-2">
                  <span>{kinds[kind]}</span>
                  <Switch
                    checked={settings.events?.[kind] === true}
                    disabled={busy}
                    label={kinds[kind]}
                    onChange={(on) => void run(() => setAlertPrefs({ events: { [kind]: on } }))}
                  />
                </div>
              ))}
            </div>
            <button type="button" disabled={busy} onClick={() => void test()} className="mt-3 rounded-lg border border-line px-3 py-1.5 text-sm text-fg-1 hover:bg-bg-3 disabled:opacity-40">
              {t('alerts_ch.test', 'Send a test alert')}
            </button>
          </div>
        </>
      ) : null}

      {message ? (
        <p role="status" className={`text-xs ${message.tone === 'ok' ? 'text-pos' : 'text-neg'}`}>{message.text}</p>
      ) : null}
    </section>
  );
}
