export { KillSwitchControl } from './KillSwitchControl';
export { GodStateChip, godTimeLeft } from './GodStateChip';
export {
  KILL_MODES, killModeLabel, killActionsSummary, connectionKey, findConnectionByKey, visibleAccountId, accountIdToShow, connectionName,
} from './accounts';
export { toggleKillSwitchShortcut, godStateShortcut } from './shortcuts';
