// The palette's table, rebuilt when the kill switch, the active exchange, the model, the panels, the
// connected accounts, the paper mode or the language change.
import { useMemo } from 'react';
import { useModelStore } from '../../account/models';
import { useAgentStream } from '../../agent/agentStream';
import { useSessions } from '../../agent/sessions';
import { useI18n } from '../../core/i18n/store';
import { openScreener } from '../../core/intents';
import { useTradingState } from '../../core/tradingState';
import { confirmDialog } from '../../core/window/confirm';
import { useExchanges } from '../../exchanges/connections';
import { usePanels } from '../../shell/layout/panels';
import { applySwitch } from '../../shell/root/SwitchCard';
import { buildCommands, type Command, type PaletteActions } from './commands';

export const PALETTE_ACTIONS: PaletteActions = {
  hasItems: () => useAgentStream.getState().items.length > 0,
  confirm: (message, options) => confirmDialog(message, options),
  goHome: () => useSessions.getState().goHome(),
  setKillSwitch: (active, reason) => void useTradingState.getState().setKillSwitch(active, reason),
  openScreener,
  openExchanges: () => document.dispatchEvent(new CustomEvent('vorn:open-exchanges')),
  openSettings: () => document.dispatchEvent(new CustomEvent('vorn:open-settings')),
  switchExchange: applySwitch,
  setModel: (slug) => useModelStore.getState().setSlug(slug),
  togglePanel: (p) => usePanels.getState().toggle(p),
};

export function usePaletteCommands(actions: PaletteActions = PALETTE_ACTIONS): Command[] {
  const t = useI18n((s) => s.t);
  const killOn = useTradingState((s) => s.killSwitchOn);
  const activeExchange = useTradingState((s) => s.activeExchange);
  const paperMode = useTradingState((s) => s.paperMode);
  const connected = useExchanges((s) => s.connected);
  const models = useModelStore((s) => s.models);
  const currentModel = useModelStore((s) => s.slug);
  const panels = usePanels((s) => s.visible);
  return useMemo(
    () => buildCommands({ killOn, activeExchange, paperMode, connected, models: models ?? useModelStore.getState().getModels(), currentModel, panels }, actions, t),
    [killOn, activeExchange, paperMode, connected, models, currentModel, panels, actions, t],
  );
}
