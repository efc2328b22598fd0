export { UpdateButton } from './UpdateButton';
export { UpdateDialog } from './UpdateDialog';
export {
  checkForUpdate,
  installUpdate,
  restartApp,
  startUpdateTimer,
  UPDATE_CHECK_PERIOD_MS,
  useUpdater,
  type UpdateHandle,
  type UpdateState,
} from './updater';
