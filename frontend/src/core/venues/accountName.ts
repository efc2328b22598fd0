// An account's own name as the user gave it. A name that only says the mode ("Paper", "Live") is no
// name: the mode badge beside it already says that, in the user's language.
const MODE_WORDS = /^(?:paper|live|demo|testnet|test|real)$/i;

export function ownAccountName(name: string | null | undefined): string {
  const text = (name ?? '').trim();
  return MODE_WORDS.test(text) ? '' : text;
}
