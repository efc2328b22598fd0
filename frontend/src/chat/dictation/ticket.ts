// A one-time ticket for the /dictation socket: through the shell's authenticated GET on the
// desktop, with the web sign-in token in a browser.
import { apiGet, apiUrl, getWebAuthToken, isObject, send } from '../../core/bridge/http';
import { isDesktop } from '../../core/shellBridge';

export type TicketResult = { ticket: string } | { code: string };

const KNOWN = ['feature_disabled', 'transcription_unavailable', 'not_signed_in'];

function fromReply(reply: unknown): TicketResult {
  if (isObject(reply) && typeof reply.ticket === 'string' && reply.ticket) return { ticket: reply.ticket };
  return { code: isObject(reply) && typeof reply.error === 'string' && reply.error ? reply.error : 'transcription_unavailable' };
}

/** The code of a failed desktop request, from its error text. */
export function codeOfError(err: unknown): string {
  const text = err instanceof Error ? err.message : typeof err === 'string' ? err : String(err);
  const known = KNOWN.find((k) => text.includes(k));
  if (known) return known;
  if (/401|unauthor/i.test(text)) return 'not_signed_in';
  if (/network|connect|timed out|dns/i.test(text)) return 'network';
  return 'transcription_unavailable';
}

export async function fetchTicket(): Promise<TicketResult> {
  if (isDesktop()) {
    try {
      return fromReply(await apiGet('/dictation/ticket'));
    } catch (err) {
      return { code: codeOfError(err) };
    }
  }
  const token = getWebAuthToken();
  if (!token) return { code: 'not_signed_in' };
  let reply;
  try {
    reply = await send(apiUrl('/dictation/ticket'), { token });
  } catch {
    return { code: 'network' };
  }
  if (reply.status === 401) return { code: 'not_signed_in' };
  let body: unknown = null;
  try {
    body = JSON.parse(reply.text);
  } catch {
    body = null;
  }
  return reply.ok ? fromReply(body) : { code: isObject(body) && typeof body.error === 'string' && body.error ? body.error : 'transcription_unavailable' };
}
