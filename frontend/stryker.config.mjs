// Mutation testing of the money- and data-critical modules (`make mutation`; not part of `make test`,
// it takes long). Each mutant runs only the tests that cover it.
import { existsSync, mkdirSync, symlinkSync } from 'node:fs';

// The sandboxes lie one folder below .stryker-tmp, where the tests' `../../../tests/fakes` must
// still find the repository's fakes.
mkdirSync('.stryker-tmp', { recursive: true });
if (!existsSync('.stryker-tmp/tests')) symlinkSync('../../tests', '.stryker-tmp/tests');

/** @type {import('@stryker-mutator/api/core').PartialStrykerOptions} */
export default {
  testRunner: 'vitest',
  plugins: ['@stryker-mutator/vitest-runner'],
  vitest: { configFile: 'vitest.mutation.config.ts', related: true },
  coverageAnalysis: 'perTest',
  mutate: [
    'src/core/tradingState.ts',
    'src/core/killSwitch/**/*.{ts,tsx}',
    'src/agent/riskSettings.ts',
    'src/agent/approvalGate.ts',
    'src/agent/agentTools.ts',
    'src/core/bridge/symbols.ts',
    'src/exchanges/connections.ts',
    'src/core/format/**/*.ts',
    'src/shell/dashboard/values.ts',
    'src/chat/ApprovalCard.tsx',
    'src/chat/ActionApprovalBanner.tsx',
    'src/chat/orderSummary.ts',
    'src/agent/orderFigures.ts',
    'src/chat/AutoGoalForm.tsx',
    'src/chat/goalText.ts',
    'src/automode/orderGuard.ts',
    'src/automode/engine.ts',
    'src/automode/format.ts',
    'src/automode/ProposalCard.tsx',
    'src/automode/runStore.ts',
    'src/sentinel/store.ts',
  ],
  // The machine is shared: a few workers, and patience with a busy one.
  concurrency: Number(process.env.STRYKER_CONCURRENCY ?? 2),
  timeoutMS: 20_000,
  dryRunTimeoutMinutes: 30,
  reporters: ['clear-text', 'progress', 'json'],
  jsonReporter: { fileName: 'reports/mutation/mutation.json' },
  clearTextReporter: { allowColor: false, logTests: false, maxTestsToLog: 0 },
  // Later runs test again only the mutants whose code or tests changed.
  incremental: true,
  incrementalFile: 'reports/stryker-incremental.json',
  tempDirName: '.stryker-tmp',
  cleanTempDir: 'always',
};
