// A Sentinel scan and memory notes around today, shared by the harness fixture and the page tests.

export function sentinelScan(now = Date.now()) {
  return {
    exchange: 'binance', equity: 10_412.35, peakEquity: 10_600, drawdownPct: 1.77,
    positions: [{ symbol: 'BTC/USDT', qty: 0.05 }, { symbol: 'ETH/USDT', qty: -0.4 }],
    riskSummary: 'Exposure 31% of equity; both stops within 2.5%.', wins: 3, losses: 1, totalPnl: 84.2,
    directive: 'Never sell my ETH position <b>bold?</b>',
    morningBriefing: { hoursWatched: 7.5, summaryText: 'Quiet night. One spike on SOL was defended.', volatilitySpikesDefended: 1, lockedProfitUsd: 22.5, scannedOrderBooksCount: 340 },
    tacticalThought: 'BTC holds above its 4h trend line; no reason to add yet.', hasAlert: true, alertReason: 'Drawdown over 1.5%', timestampMs: now,
  };
}

/** A weekly note with a daily one inside it (never listed), yesterday's daily note and one of this hour. */
export function memoryNotes(now = Date.now()) {
  const day = 86_400_000;
  const midnight = new Date(now);
  midnight.setHours(0, 0, 0, 0);
  const t = midnight.getTime();
  const iso = (ms) => new Date(ms).toISOString();
  return [
    { tier: 'weekly', startTime: iso(t - 10 * day), endTime: iso(t - 3 * day), summary: '- [09:00] Watched BTC and ETH all week\n- [14:30 UTC] Raised the ETH stop twice', keyEvents: ['ETH stop raised', 'No drawdown'] },
    { tier: 'daily', startTime: iso(t - 6 * day), endTime: iso(t - 5 * day), summary: 'inside the week: never listed' },
    { tier: 'daily', startTime: iso(t - day), endTime: iso(t), summary: 'Quiet day. [10:15] BTC touched 60,000 [16:40] sold ETH at its target' },
    { tier: 'hourly', startTime: iso(t + 60_000), endTime: iso(t + 3_600_000), summary: '• [00:05] Looked at 40 coins, nothing rising' },
  ];
}
