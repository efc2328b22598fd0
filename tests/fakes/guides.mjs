// The site's guides as the stand-in site serves them: GET /help lists the guides, /help/{id} shows
// one. What Help's "Full guides" opens in the browser, so the demo's link leads somewhere.

const GUIDES = [
  ['connect-exchange', 'Connecting an exchange', 'Create an API key with read and trade rights only, paste it into the connect wizard, and choose paper or live. Paper accounts trade demo funds.'],
  ['paper-vs-live', 'Paper vs live trading', 'Practise with demo funds first. A live account trades real money under the same risk limits.'],
  ['risk-safety', 'Your money is protected', 'Every account has a daily loss limit, a per-order limit and an exposure limit. The kill switch halts every automated path at once.'],
  ['trading-modes', 'Trading modes', 'Default asks before each order; Plan proposes a plan first; Auto Mode runs towards a goal inside its limits; God State skips the questions.'],
  ['agent-tips', 'What the agent can do', 'Ask for a chart, an indicator or levels drawn on it, a paper order, a backtest, a Sentinel that watches the market for you, or an Auto Mode run.'],
  ['your-money', 'Security & privacy', 'Keys are encrypted before they are stored and never shown again. Keys that can withdraw funds are refused.'],
];

const escape = (text) => text.replace(/[&<>"']/g, (c) => ({ '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' })[c]);

function page(title, body) {
  return `<!doctype html><html lang="en"><head><meta charset="utf-8"><title>${escape(title)}</title></head><body><main>${body}</main></body></html>`;
}

/** The HTML of a guides path, or null when the path is not one. */
export function guidesPage(pathname) {
  if (pathname === '/help' || pathname === '/help/') {
    const items = GUIDES.map(([id, title]) => `<li><a href="/help/${id}">${escape(title)}</a></li>`).join('');
    return page('Orbeline guides', `<h1>Orbeline guides</h1><ul>${items}</ul>`);
  }
  const guide = GUIDES.find(([id]) => pathname === `/help/${id}`);
  if (!guide) return null;
  const [, title, text] = guide;
  return page(title, `<h1>${escape(title)}</h1><p>${escape(text)}</p><p><a href="/help">All guides</a></p>`);
}
