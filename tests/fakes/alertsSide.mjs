// The fake backend's alert side: the user's TradingView address with the alerts it received and
// the orders set up on them, the alert channels (the user's own webhook with its signing secret and
// the kinds of alert it gets), the morning reminder, and the feedback the user sends. Kept as
// state: a POST changes what the next GET answers; a reset forgets it.
//
// Scenario "alerts": {
//   "tradingview": { "token": "7f3a9c0e2b", "events": [...], "triggers": [{id, label}] },
//                  the address is this fake's /tv/{token}; without "tradingview" GET /tradingview/hook
//                  answers 404 (no address)
//   "channels":    { "webhook": {url, secret, enabled, last_status} | null, "events": {alerts, trades, safety} }
//   "morning":     false (the reminder's starting value; default true)
// }
//
// Paths, answered as the backend does:
//   GET  /tradingview/hook                      {url}
//   POST /tradingview/hook/rotate               {url}: a new address, the old one forgotten
//   GET  /tradingview/events | /tradingview/triggers      {events} | {triggers}
//   POST /tradingview/events/{id}/approve|reject          {event}: only an event awaiting approval;
//                                               an approved alert's order is filled on the paper
//                                               account ("placed"), or refused with the reason in
//                                               `outcome` ("refused": over the per-order limit, say)
//   DELETE /tradingview/triggers/{id}           {ok}
//   GET  /alerts/channels                       the settings {webhook, events}
//   POST /alerts/channels/webhook {url}         the settings; refused with "https_only",
//                                               "private_address" or "invalid" as the backend does
//   DELETE /alerts/channels/webhook             the settings without webhook
//   POST /alerts/channels/webhook/rotate        the settings with a new secret
//   POST /alerts/channels/prefs {webhook_enabled} | {events}   the settings
//   POST /alerts/channels/test                  the settings with sent {webhook}
//   GET and POST /push/preferences {morning}    {preferences}
//   POST /feedback {category, body, rating, ...}    {ok}; a body without text or with an unknown
//                                               category is refused with "invalid_feedback"
//
// Control endpoint (never recorded): GET /__fake/alerts  {hookToken, events, triggers, channels,
// morning, feedback}

import { randomBytes } from 'node:crypto';
import { isIP } from 'node:net';

const KINDS = ['alerts', 'trades', 'safety'];
const CATEGORIES = ['bug', 'feature', 'ux', 'trading', 'other'];

const clone = (value) => (value === undefined ? undefined : structuredClone(value));
const token = () => randomBytes(8).toString('hex');
const refuse = (status, error, detail) => [status, { error, detail: `${error}: ${detail}` }];

// Loopback, private, link-local and unnamed hosts: the backend never delivers to those.
function privateHost(host) {
  const name = host.replace(/^\[|\]$/g, '').toLowerCase();
  if (name === 'localhost' || name.endsWith('.localhost') || name.endsWith('.local') || name.endsWith('.internal')) return true;
  if (isIP(name) === 4) {
    const [a, b] = name.split('.').map(Number);
    return a === 0 || a === 10 || a === 127 || (a === 169 && b === 254) || (a === 172 && b >= 16 && b <= 31) || (a === 192 && b === 168) || (a === 100 && b >= 64 && b <= 127);
  }
  if (isIP(name) === 6) return name === '::1' || name === '::' || /^f[cd]/.test(name) || /^fe[89ab]/.test(name) || name.startsWith('::ffff:');
  return !name.includes('.');
}

function webhookAddress(text) {
  if (typeof text !== 'string' || text.trim() === '') return { error: ['invalid', 'an address is required'] };
  let url;
  try {
    url = new URL(text.trim());
  } catch {
    return { error: ['invalid', 'not a web address'] };
  }
  if (url.protocol !== 'https:') return { error: ['https_only', 'the address must use https'] };
  if (privateHost(url.hostname)) return { error: ['private_address', 'the address is on a private network'] };
  return { url: url.href };
}

// fill(order): the paper account's fill (paperFills.mjs): {ok: true} or {ok: false, detail}.
export function createAlertsSide(getScenario, fill = () => ({ ok: true })) {
  let state = fresh();

  function fresh() {
    const start = getScenario()?.alerts ?? {};
    const channels = start.channels ?? {};
    return {
      hookToken: start.tradingview ? (start.tradingview.token ?? token()) : null,
      events: clone(start.tradingview?.events) ?? [],
      triggers: clone(start.tradingview?.triggers) ?? [],
      channels: {
        webhook: clone(channels.webhook) ?? null,
        events: { alerts: true, trades: true, safety: true, ...channels.events },
      },
      morning: start.morning !== false,
      feedback: [],
    };
  }

  const settings = (extra = {}) => ({ webhook: clone(state.channels.webhook), events: { ...state.channels.events }, ...extra });
  const hookUrl = (host) => `http://${host ?? '127.0.0.1'}/tv/${state.hookToken}`;

  function decide(id, decision) {
    const event = state.events.find((e) => String(e.id) === id);
    if (!event) return refuse(404, 'not_found', `no alert ${id}`);
    if (event.status !== 'awaiting_approval') return refuse(409, 'not_waiting', `alert ${id} is not waiting for approval`);
    if (decision !== 'approve') event.status = 'rejected';
    else if (!event.order) event.status = 'placed';
    else {
      const done = fill(event.order);
      event.status = done.ok ? 'placed' : 'refused';
      if (!done.ok) event.outcome = done.detail;
    }
    return [200, { event: clone(event) }];
  }

  function prefs(body) {
    if (typeof body?.webhook_enabled === 'boolean') {
      if (!state.channels.webhook) return refuse(400, 'invalid', 'no webhook to switch');
      state.channels.webhook.enabled = body.webhook_enabled;
      return [200, settings()];
    }
    if (body?.events && typeof body.events === 'object') {
      for (const [kind, on] of Object.entries(body.events)) {
        if (!KINDS.includes(kind) || typeof on !== 'boolean') return refuse(400, 'invalid', `unknown alert kind ${kind}`);
      }
      Object.assign(state.channels.events, body.events);
      return [200, settings()];
    }
    return refuse(400, 'invalid', 'webhook_enabled or events is required');
  }

  function feedback(body) {
    if (!CATEGORIES.includes(body?.category)) return refuse(400, 'invalid_feedback', 'unknown category');
    if (typeof body.body !== 'string' || body.body.trim() === '') return refuse(400, 'invalid_feedback', 'the text is empty');
    state.feedback.push(clone(body));
    return [200, { ok: true }];
  }

  /** [status, body] or undefined when the path is not ours. */
  function http(method, url, body, host) {
    const path = url.pathname;
    const tv = /^\/tradingview\/(events|triggers)\/([^/]+)(?:\/(approve|reject))?$/.exec(path);
    if (tv) {
      const id = decodeURIComponent(tv[2]);
      if (tv[1] === 'events' && tv[3] && method === 'POST') return decide(id, tv[3]);
      if (tv[1] === 'triggers' && !tv[3] && method === 'DELETE') {
        const before = state.triggers.length;
        state.triggers = state.triggers.filter((t) => String(t.id) !== id);
        return state.triggers.length < before ? [200, { ok: true }] : refuse(404, 'not_found', `no trigger ${id}`);
      }
      return undefined;
    }
    switch (`${method} ${path}`) {
      case 'GET /tradingview/hook':
        return state.hookToken ? [200, { url: hookUrl(host) }] : refuse(404, 'not_found', 'no TradingView address');
      case 'POST /tradingview/hook/rotate':
        state.hookToken = token();
        return [200, { url: hookUrl(host) }];
      case 'GET /tradingview/events':
        return [200, { events: clone(state.events) }];
      case 'GET /tradingview/triggers':
        return [200, { triggers: clone(state.triggers) }];
      case 'GET /alerts/channels':
        return [200, settings()];
      case 'POST /alerts/channels/webhook': {
        const checked = webhookAddress(body?.url);
        if (checked.error) return refuse(400, ...checked.error);
        state.channels.webhook = { url: checked.url, secret: state.channels.webhook?.secret ?? `whsec_${token()}`, enabled: true, last_status: null };
        return [200, settings()];
      }
      case 'DELETE /alerts/channels/webhook':
        state.channels.webhook = null;
        return [200, settings()];
      case 'POST /alerts/channels/webhook/rotate':
        if (!state.channels.webhook) return refuse(400, 'invalid', 'no webhook to rotate');
        state.channels.webhook.secret = `whsec_${token()}`;
        return [200, settings()];
      case 'POST /alerts/channels/prefs':
        return prefs(body);
      case 'POST /alerts/channels/test':
        // Nothing leaves the machine: the test counts as delivered to a switched-on webhook.
        return [200, settings({ sent: { webhook: state.channels.webhook?.enabled === true } })];
      case 'GET /push/preferences':
        return [200, { preferences: { morning: state.morning } }];
      case 'POST /push/preferences':
        if (typeof body?.morning !== 'boolean') return refuse(400, 'invalid', 'morning must be true or false');
        state.morning = body.morning;
        return [200, { preferences: { morning: state.morning } }];
      case 'POST /feedback':
        return feedback(body);
      default:
        return undefined;
    }
  }

  return {
    http,
    control: { 'GET /__fake/alerts': () => [200, state] },
    reset: () => {
      state = fresh();
    },
  };
}
