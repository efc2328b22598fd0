// The composer's palette button; commands need an account of the current mode.
import { useCommandPalette } from '../../core/commandPalette';
import { useI18n } from '../../core/i18n/store';
import { useTradingState } from '../../core/tradingState';
import { useExchanges } from '../../exchanges/connections';

export function PaletteButton() {
  const t = useI18n((s) => s.t);
  const paperMode = useTradingState((s) => s.paperMode);
  const ready = useExchanges((s) => s.connected.some((c) => Boolean(c.testnet) === paperMode));
  return (
    <button
      type="button"
      className="rounded px-1.5 py-0.5 font-mono text-xs text-fg-3 hover:text-fg-1"
      title={ready ? t('tooltip.command_palette', 'Command Palette (⌘K)') : t('exchange.connect_to_cmd', 'Connect an exchange to use commands')}
      aria-label={t('tooltip.command_palette', 'Command Palette (⌘K)')}
      data-palette-button=""
      onMouseDown={(e) => e.stopPropagation()}
      onClick={() => ready && useCommandPalette.getState().toggle()}
    >
      ⌘
    </button>
  );
}
