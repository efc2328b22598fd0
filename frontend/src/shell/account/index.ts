export { AccountModal, type AccountModalProps } from './AccountModal';
export { AccountChip, chipName, chipInitial } from './AccountChip';
export { AccountSwitcher, type AccountSwitcherProps, filterAccounts, activeConnection, accountLabel } from './AccountSwitcher';
export { AccountDeletionCard, requestAccountDeletion, type DeletionState } from './AccountDeletionCard';
