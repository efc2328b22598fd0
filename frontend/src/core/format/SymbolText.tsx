// A market's symbol in a narrow cell: it may break after its "/" ("BTC/" over "USDT"), never inside
// a code ("BTC/US" over "DT"), whatever the cell around it allows.
export function SymbolText({ symbol }: { symbol: string }) {
  const cut = symbol.indexOf('/');
  if (cut < 0) return <span className="[overflow-wrap:normal]">{symbol}</span>;
  return (
    <span className="[overflow-wrap:normal]">
      {symbol.slice(0, cut + 1)}
      <wbr />
      {symbol.slice(cut + 1)}
    </span>
  );
}
