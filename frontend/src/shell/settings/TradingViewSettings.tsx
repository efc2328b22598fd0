// The user's TradingView webhook address, the orders set up on its alerts, and the recent alerts.
import { Copy, RefreshCw, ShieldAlert, X } from 'lucide-react';
import { useCallback, useEffect, useRef, useState } from 'react';
import { useFmt, useI18n } from '../../core/i18n/store';
import { copyText } from '../../core/widgets/clipboard';
import { confirmDialog } from '../../core/window/confirm';
import {
  decideTradingViewEvent, deleteTradingViewTrigger, getTradingViewEvents, getTradingViewHook, getTradingViewTriggers,
  rotateTradingViewHook, type TradingViewEvent, type TradingViewTrigger,
} from './alertApi';

const EVENTS_RELOAD_MS = 15_000;
const COPIED_MS = 1_500;

function useStatus(): (status: string) => { text: string; colour: string } {
  const t = useI18n((s) => s.t);
  return (status) => {
    switch (status) {
      case 'awaiting_approval': return { text: t('tradingview.status_waiting', 'Waiting for your approval'), colour: 'text-accent' };
      case 'placed': return { text: t('tradingview.status_placed', 'Order placed'), colour: 'text-pos' };
      case 'refused': return { text: t('tradingview.status_refused', 'Order not placed'), colour: 'text-neg' };
      case 'rejected': return { text: t('tradingview.status_rejected', 'You rejected it'), colour: 'text-fg-3' };
      case 'expired': return { text: t('tradingview.status_expired', 'Not approved in time'), colour: 'text-fg-3' };
      case 'failed': return { text: t('tradingview.status_refused', 'Order not placed'), colour: 'text-fg-3' };
      default: return { text: t('tradingview.status_received', 'Received'), colour: 'text-fg-3' };
    }
  };
}

function EventCard({ event, busy, onDecide }: { event: TradingViewEvent; busy: boolean; onDecide(decision: 'approve' | 'reject'): void }) {
  const t = useI18n((s) => s.t);
  const fmt = useFmt();
  const status = useStatus()(event.status);
  const order = event.order;
  let when = '';
  try {
    when = fmt.dateTime(typeof event.at === 'number' ? event.at : new Date(event.at));
  } catch {
    when = String(event.at ?? '');
  }
  return (
    <li className="rounded-lg border border-line bg-bg-3/40 px-3 py-2" data-event={event.id}>
      <div className="flex items-center justify-between gap-2 text-xs">
        <span className="text-fg-3">{when}</span>
        <span className={`font-medium ${status.colour}`}>{status.text}</span>
      </div>
      <p className="mt-1 text-sm break-words whitespace-pre-wrap text-fg-1">{event.text}</p>
      {order ? (
        <p className="mt-0.5 text-xs text-fg-2">
          {t('tradingview.order_line', '{side} {qty} {symbol} on {mode}', {
            side: order.side === 'sell' ? t('tradingview.sell', 'Sell') : t('tradingview.buy', 'Buy'),
            qty: String(order.quantity ?? ''),
            symbol: String(order.symbol ?? ''),
            mode: order.cashMode === 'live' ? t('tradingview.live', 'live') : t('tradingview.paper', 'paper (demo)'),
          })}
        </p>
      ) : null}
      {event.status === 'refused' && event.outcome ? <p className="mt-0.5 text-xs text-neg">{event.outcome}</p> : null}
      {event.status === 'awaiting_approval' ? (
        <div className="mt-2 flex gap-2">
          <button type="button" disabled={busy} onClick={() => onDecide('approve')} className="rounded-md bg-pos px-2.5 py-1 text-xs font-semibold text-black hover:bg-pos/90 disabled:opacity-40">
            {t('tradingview.approve', 'Approve')}
          </button>
          <button type="button" disabled={busy} onClick={() => onDecide('reject')} className="rounded-md border border-line px-2.5 py-1 text-xs text-fg-2 hover:bg-bg-3 disabled:opacity-40">
            {t('tradingview.reject', 'Reject')}
          </button>
        </div>
      ) : null}
    </li>
  );
}

export function TradingViewSettings() {
  const t = useI18n((s) => s.t);
  const [address, setAddress] = useState<string | null>(null);
  const [loading, setLoading] = useState(true);
  const [events, setEvents] = useState<TradingViewEvent[]>([]);
  const [triggers, setTriggers] = useState<TradingViewTrigger[]>([]);
  const [deciding, setDeciding] = useState<ReadonlySet<string>>(new Set());
  const [copied, setCopied] = useState(false);
  const copiedTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const mounted = useRef(true);

  const reloadEvents = useCallback(async () => {
    const next = await getTradingViewEvents();
    if (mounted.current) setEvents(next);
  }, []);

  useEffect(() => {
    mounted.current = true;
    void getTradingViewHook().then((url) => {
      if (!mounted.current) return;
      setAddress(url);
      setLoading(false);
    });
    void reloadEvents();
    void getTradingViewTriggers().then((list) => {
      if (mounted.current) setTriggers(list);
    });
    const timer = setInterval(() => void reloadEvents(), EVENTS_RELOAD_MS);
    return () => {
      mounted.current = false;
      clearInterval(timer);
      if (copiedTimer.current) clearTimeout(copiedTimer.current);
    };
  }, [reloadEvents]);

  const copy = async () => {
    if (!address || !(await copyText(address))) return;
    setCopied(true);
    if (copiedTimer.current) clearTimeout(copiedTimer.current);
    copiedTimer.current = setTimeout(() => setCopied(false), COPIED_MS);
  };
  const rotate = async () => {
    const yes = await confirmDialog(t('tradingview.rotate_body', 'The old address stops working at once. Paste the new one into your TradingView alerts.'), {
      title: t('tradingview.rotate_title', 'Replace the address?'),
    });
    if (!yes) return;
    const url = await rotateTradingViewHook();
    if (url && mounted.current) setAddress(url);
  };
  const decide = async (id: string, decision: 'approve' | 'reject') => {
    setDeciding((s) => new Set(s).add(id));
    try {
      await decideTradingViewEvent(id, decision);
    } finally {
      if (mounted.current) {
        setDeciding((s) => {
          const next = new Set(s);
          next.delete(id);
          return next;
        });
      }
    }
    await reloadEvents();
  };
  const removeTrigger = async (id: string) => {
    if ((await deleteTradingViewTrigger(id)) && mounted.current) setTriggers((list) => list.filter((x) => x.id !== id));
  };

  const steps = [
    t('tradingview.step1', 'In TradingView, create an alert on any chart.'),
    t('tradingview.step2', 'Open Notifications, tick Webhook URL and paste the address above.'),
    t('tradingview.step3', 'To trade on an alert, tell the agent in chat, for example: when my TradingView alert fires, buy 0.1 BTC.'),
    t('tradingview.step4', 'Orders use your risk limits and approval setting, and trade paper (demo) unless you choose otherwise.'),
  ];

  return (
    <section className="flex flex-col gap-4 rounded-xl border border-line bg-bg-2 p-4" data-card="tradingview">
      <div>
        <h3 className="text-sm font-semibold text-fg-1">{t('tradingview.title', 'TradingView alerts')}</h3>
        <p className="mt-0.5 text-xs text-fg-3">
          {t('tradingview.intro', 'Send your TradingView alerts to Orbeline. You are told about each one, and the agent can turn one into an order you set up in chat.')}
        </p>
      </div>

      <div className="flex items-center gap-2 rounded-lg border border-line bg-bg-3/40 p-2">
        <code className="min-w-0 flex-1 truncate px-1 font-mono text-xs text-fg-2" data-address="">
          {loading ? '…' : address ?? t('tradingview.load_failed', 'Could not load your address. Try again in a moment.')}
        </code>
        <button type="button" disabled={!address} onClick={() => void copy()} className="flex items-center gap-1 rounded-md border border-line px-2 py-1 text-xs text-fg-2 hover:bg-bg-3 disabled:opacity-40">
          <Copy size={12} />
          {copied ? t('tradingview.copied', 'Copied') : t('tradingview.copy', 'Copy')}
        </button>
        <button type="button" disabled={!address} title={t('tradingview.rotate', 'Replace address')} aria-label={t('tradingview.rotate', 'Replace address')} onClick={() => void rotate()} className="rounded-md border border-line p-1.5 text-fg-2 hover:bg-bg-3 disabled:opacity-40">
          <RefreshCw size={13} />
        </button>
      </div>

      <p className="flex items-start gap-2 rounded-lg border border-warn/40 bg-warn/10 px-3 py-2 text-xs text-warn">
        <ShieldAlert size={14} className="mt-px shrink-0" />
        {t('tradingview.private', 'Keep this address private: anyone who has it can send alerts to your account. Replace it if it was shared.')}
      </p>

      <div>
        <div className="mb-1.5 text-sm font-medium text-fg-1">{t('tradingview.howto_title', 'How to use it')}</div>
        <ol className="list-decimal space-y-1 pl-5 text-xs text-fg-2">
          {steps.map((step) => <li key={step}>{step}</li>)}
        </ol>
      </div>

      <div>
        <div className="mb-1.5 text-sm font-medium text-fg-1">{t('tradingview.triggers', 'Orders set up in chat')}</div>
        {triggers.length === 0 ? (
          <p className="text-xs text-fg-3">{t('tradingview.no_triggers', 'None yet. Alerts are recorded and you are told about them.')}</p>
        ) : (
          <ul className="flex flex-col gap-1.5">
            {triggers.map((trigger) => (
              <li key={trigger.id} className="flex items-center gap-2 rounded-lg border border-line px-3 py-1.5 text-sm text-fg-1" data-trigger={trigger.id}>
                <span className="min-w-0 flex-1 truncate">{trigger.label}</span>
                <button type="button" title={t('tradingview.remove', 'Remove')} aria-label={t('tradingview.remove', 'Remove')} onClick={() => void removeTrigger(trigger.id)} className="rounded p-1 text-fg-3 hover:bg-bg-3 hover:text-neg">
                  <X size={13} />
                </button>
              </li>
            ))}
          </ul>
        )}
      </div>

      <div>
        <div className="mb-1.5 text-sm font-medium text-fg-1">{t('tradingview.recent', 'Recent alerts')}</div>
        {events.length === 0 ? (
          <p className="text-xs text-fg-3">{t('tradingview.no_events', 'No alerts yet.')}</p>
        ) : (
          <ul className="flex flex-col gap-2">
            {events.map((event) => (
              <EventCard key={event.id} event={event} busy={deciding.has(event.id)} onDecide={(d) => void decide(event.id, d)} />
            ))}
          </ul>
        )}
      </div>
    </section>
  );
}
