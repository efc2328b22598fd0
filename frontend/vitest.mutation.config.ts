// The tests that guard the mutated modules (stryker.config.mjs); the rest of the suite is left out
// so that each mutant runs in seconds.
import { defineConfig, mergeConfig } from 'vitest/config';
import base from './vitest.config.ts';

const guards = [
  'tests/tradingState.test.ts',
  'tests/killSwitch.test.tsx',
  'tests/userChange.test.ts',
  'tests/accountControls.test.tsx',
  'tests/intents.test.ts',
  'tests/liveState.test.ts',
  'tests/riskSettings.test.tsx',
  'tests/settingsModal.test.tsx',
  'tests/exchanges.store.test.ts',
  'tests/exchanges.reentry.test.tsx',
  'tests/exchanges.modal.test.tsx',
  'tests/sessions.test.ts',
  'tests/format.test.ts',
  'tests/outsideText.property.test.ts',
  'tests/dashboardFigures.test.ts',
  'tests/approvalGate.test.ts',
  'tests/agentTools.test.ts',
  'tests/symbols.test.ts',
  'tests/orderFigures.test.ts',
  'tests/chat.rules.test.ts',
  'tests/chat.view.test.tsx',
  'tests/chat.goalForm.test.tsx',
  'tests/autoModeEngine.test.ts',
  'tests/autoModeRunStore.test.ts',
  'tests/autoModeUserChange.test.ts',
  'tests/autoModeViews.test.tsx',
  'tests/autoModeLimits.test.ts',
  'tests/sentinel.arm.test.ts',
  'tests/sentinel.store.test.ts',
  'tests/sentinel.controls.test.tsx',
  'tests/autoModeModel.test.ts',
  'tests/autoModeHaltModel.test.ts',
];

// MUTATION_TESTS=<file,...> narrows the set for a run over some of the modules.
const only = process.env.MUTATION_TESTS?.split(',').filter(Boolean);

// Set after the merge, which would add these to the base's pattern instead of replacing it.
const config = mergeConfig(base, defineConfig({}));
// Stryker's runner measures each test's coverage in plain forked workers, as it always has.
config.test = { ...config.test, include: only?.length ? only : guards, pool: 'forks' };
export default config;
