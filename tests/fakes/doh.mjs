// The DNS-over-HTTPS resolver of the online check, faked for the public hosts server:
//   GET /doh/dns-query?name&type   the DNS JSON form, or the settable status (a failed probe)
// Scenario "doh": { "status": 200 by default, "hang": true (never answered) }.
// Control endpoint: POST /__fake/doh  {status?, hang?}  changes the answer from then on.

export function createDoh(getScenario) {
  let override = {};
  const settings = () => ({ status: 200, hang: false, ...(getScenario()?.doh ?? {}), ...override });

  /** [status, body] for the resolver's path, 'hang' for a request never answered, undefined otherwise. */
  function http(method, url) {
    if (method !== 'GET' || url.pathname !== '/doh/dns-query') return undefined;
    const { status, hang } = settings();
    if (hang) return 'hang';
    if (status < 200 || status > 299) return [status, { error: `forced ${status}` }];
    const name = url.searchParams.get('name') ?? '';
    return [200, {
      Status: 0, TC: false, RD: true, RA: true, AD: false, CD: false,
      Question: [{ name, type: 1 }],
      Answer: [{ name, type: 1, TTL: 300, data: '192.0.2.1' }],
    }];
  }

  return {
    http,
    control: {
      'POST /__fake/doh': (body) => {
        const b = body && typeof body === 'object' ? body : {};
        override = {
          ...(Number.isInteger(b.status) ? { status: b.status } : {}),
          ...(typeof b.hang === 'boolean' ? { hang: b.hang } : {}),
        };
        return [200, settings()];
      },
    },
    reset() {
      override = {};
    },
  };
}
