// Live account keys: exchange, "#", "testnet" or "live", and "#" with the account id when there is
// a real one (okx#live, binance#testnet#sub1).

const NOT_ACCOUNTS = new Set(['default', 'live', 'paper', 'testnet', 'demo']);

export function liveAccountKey(exchange: string, testnet: boolean | null | undefined, accountId?: string | null): string {
  const venue = exchange.toLowerCase().split(/[:#]/)[0]!;
  const key = `${venue}#${testnet ? 'testnet' : 'live'}`;
  return accountId && !NOT_ACCOUNTS.has(accountId.toLowerCase()) ? `${key}#${accountId}` : key;
}

export interface ParsedLiveKey {
  exchange: string;
  mode: 'testnet' | 'live';
  account?: string;
}

export function parseLiveAccountKey(key: string): ParsedLiveKey | null {
  const parts = key.toLowerCase().split('#');
  const exchange = (parts[0] ?? '').trim();
  if (exchange === '') return null;
  const second = parts[1];
  const mode = second === 'testnet' || second === 'paper' || second === 'demo' ? 'testnet' : 'live';
  const account = (parts[2] ?? '').trim();
  return account !== '' && !NOT_ACCOUNTS.has(account) ? { exchange, mode, account } : { exchange, mode };
}

/** The key of `accounts` that stands for `key`, or null. */
export function matchLiveAccountKey(accounts: Readonly<Record<string, unknown>>, key: string): string | null {
  if (Object.hasOwn(accounts, key)) return key;
  const wanted = parseLiveAccountKey(key);
  if (!wanted) return null;
  const keys = Object.keys(accounts);
  const lower = key.toLowerCase();
  const same = keys.find((k) => k.toLowerCase() === lower);
  if (same !== undefined) return same;
  const candidates = keys
    .map((k) => ({ k, p: parseLiveAccountKey(k) }))
    .filter((c): c is { k: string; p: ParsedLiveKey } => c.p !== null && c.p.exchange === wanted.exchange && c.p.mode === wanted.mode);
  if (candidates.length === 0) return null;
  const withoutAccount = candidates.filter((c) => c.p.account === undefined);
  if (wanted.account !== undefined) {
    const exact = candidates.find((c) => c.p.account === wanted.account);
    if (exact) return exact.k;
    return withoutAccount.length === 1 ? withoutAccount[0]!.k : null;
  }
  if (withoutAccount.length > 0) return withoutAccount[0]!.k;
  return candidates.length === 1 ? candidates[0]!.k : null;
}
