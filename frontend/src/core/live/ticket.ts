// The one-time ticket that authorises the /live socket; null when there is none, never throws.
import { browserToken } from '../backend';
import { apiGet, apiUrl, isObject, send } from '../bridge/http';
import { isDesktop } from '../shellBridge';

function ticketOf(reply: unknown): string | null {
  return isObject(reply) && typeof reply.ticket === 'string' && reply.ticket !== '' ? reply.ticket : null;
}

export async function fetchLiveTicket(): Promise<string | null> {
  try {
    if (isDesktop()) return ticketOf(await apiGet('/live/ticket'));
    const token = browserToken();
    if (!token) return null;
    const reply = await send(apiUrl('/live/ticket'), { token });
    return reply.ok ? ticketOf(JSON.parse(reply.text)) : null;
  } catch {
    return null;
  }
}
