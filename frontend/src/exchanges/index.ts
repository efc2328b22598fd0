// Exchange connections: the accounts store, the venue catalogue, error texts, credential re-entry,
// guides and logos.
export * from './connections';
export * from './catalog';
export * from './credentialReentry';
export * from './guides';
export * from './logos';
export { VenueLogo, BrokerLogo } from './VenueLogo';
export { KeyCheckSteps, useStaticIps } from './KeyCheckSteps';
export { ConnectGuideView, AddressPanel, linkParts, emphasisParts } from './ConnectGuideView';
export { HelpCenter, START_TOUR_EVENT, type HelpSection, type HelpTab } from './HelpCenter';
export { ReconnectPrompt, OPEN_EXCHANGES_EVENT } from './ReconnectPrompt';
export { UpdateCredentialsModal } from './UpdateCredentialsModal';
