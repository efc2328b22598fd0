// The Sentinel screen's questions (turn off, switch mode) open in the page's menu layer, outside the
// screen's own box, so a panel beside a narrow screen cannot cut them off.
import { fireEvent, render, screen } from '@testing-library/react';
import { afterAll, beforeAll, describe, expect, it, vi } from 'vitest';
import { readSentinelRecord, type SentinelRecord } from '../src/sentinel/record';
import { SentinelLiveScreen } from '../src/sentinel/screen/SentinelLiveScreen';
import { startFakeBackend, type FakeBackend } from './support/fakeBackend';

vi.mock('../src/core/sounds', () => ({ playSound: () => undefined }));

let backend: FakeBackend;
beforeAll(async () => {
  backend = await startFakeBackend();
  localStorage.setItem('orbeline.backend', backend.url);
  localStorage.setItem('orbeline.auth-token', 'tok');
});
afterAll(() => backend.close());

const NOW = new Date().toISOString();
const RECORD = readSentinelRecord({
  exchange: 'binance', state: 'watching', armedAt: NOW, cashMode: 'test', threadId: 'th-1', drawdownShieldPct: 5, startEquityUsd: 1000, currentEquityUsd: 1000,
  permissions: { level: 'scout', guardDrawdowns: true, autoTrade: true, invokeAutoMode: false, maxOrderUsd: 1000, watchOnly: false },
}) as SentinelRecord;

describe('a question of the Sentinel screen', () => {
  it.each([
    ['turn off', () => screen.getByRole('button', { name: 'Turn off' })],
    ['switch to watching', () => screen.getByTestId('sentinel-switch-watch')],
  ])('(%s) is drawn in the menu layer, outside the screen', (_what, trigger) => {
    const { container } = render(<SentinelLiveScreen record={RECORD} />);
    fireEvent.click(trigger());
    const question = screen.getByTestId('sentinel-question');
    expect(container.contains(question)).toBe(false);
    expect(question.className).toContain('layer-menu');
    fireEvent.keyDown(document, { key: 'Escape' });
    expect(screen.queryByTestId('sentinel-question')).toBeNull();
  });
});
