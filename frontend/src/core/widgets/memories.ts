export interface MemoryRecord {
  category?: string | null;
  account_id?: string | null;
  exchange?: string | null;
}

export interface MemoryAccount {
  isPaper: boolean;
  accountId?: string | null;
  exchange?: string | null;
}

/** Whether a stored memory belongs to the given account. */
export function memoryMatchesAccount(memory: MemoryRecord, account: MemoryAccount | null | undefined): boolean {
  if (!account) return false;
  const mode = /^(paper|live):/i.exec(memory.category ?? '')?.[1]?.toLowerCase();
  if (mode && mode !== (account.isPaper ? 'paper' : 'live')) return false;
  if (memory.account_id && account.accountId) return memory.account_id === account.accountId;
  if (memory.exchange && account.exchange) return memory.exchange.toLowerCase() === account.exchange.toLowerCase();
  return false;
}
