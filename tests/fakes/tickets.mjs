// One-time socket tickets: a GET issues one, and an upgrade is admitted only with the subprotocols
// "bearer" and a ticket issued and not used before.
import { randomBytes } from 'node:crypto';

export function createTicketBook() {
  let issued = new Set();
  let used = new Set();
  return {
    issue() {
      const ticket = randomBytes(12).toString('hex');
      issued.add(ticket);
      return ticket;
    },
    admit(protocols) {
      if (protocols.length !== 2 || protocols[0] !== 'bearer') return false;
      const ticket = protocols[1];
      if (!issued.has(ticket) || used.has(ticket)) return false;
      used.add(ticket);
      return true;
    },
    reset() {
      issued = new Set();
      used = new Set();
    },
  };
}
