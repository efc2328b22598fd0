// Texts that reach the screen from outside in English (the backend's Sentinel lines, the model
// catalogue, an account named only by its mode) are shown in the user's language.
import { afterEach, describe, expect, it } from 'vitest';
import { modelDescription } from '../src/account/models';
import { loadDictionary } from '../src/core/i18n/dictionaries';
import { useI18n } from '../src/core/i18n/store';
import { ownAccountName } from '../src/core/venues/accountName';
import { connectionName } from '../src/exchanges/SwitchAccountConfirm';
import { connectionName as killTargetName } from '../src/core/killSwitch/accounts';
import { activityText } from '../src/sentinel/chat/stream';

afterEach(() => useI18n.getState().setLanguage('en'));

async function german(): Promise<void> {
  await loadDictionary('de');
  useI18n.getState().setLanguage('de');
}

describe('in German', () => {
  it.each([
    [{ title: 'Didizaza Duvizeze turned on', detail: 'Watching binance' }, 'Didizaza Duvizeze eingeschaltet. Beobachtet Binance.'],
    [{ title: 'Didizaza Duvizeze turned off', detail: 'Kept what it held' }, 'Didizaza Duvizeze ausgeschaltet. Bestände behalten.'],
    [{ title: 'Didizaza Duvizeze turned off', detail: 'Sold what it held' }, 'Didizaza Duvizeze ausgeschaltet. Bestände verkauft.'],
    // A line it does not know stays as it came.
    [{ title: 'Note', detail: 'something else' }, 'Note. something else'],
  ])('the Sentinel line %o reads "%s"', async (activity, shown) => {
    await german();
    expect(activityText(activity)).toBe(shown);
  });

  it('a known model is described in German, an unknown one by the catalogue', async () => {
    await german();
    expect(modelDescription({ slug: 'claude-haiku-5', description: 'Quick answers at low cost' })).toBe('Schnelle Antworten zu geringen Kosten');
    expect(modelDescription({ slug: 'toString', description: 'From the catalogue' })).toBe('From the catalogue');
  });
});

describe('an account named only by its mode', () => {
  it.each([
    ['Paper', ''], [' live ', ''], ['DEMO', ''], ['Main', 'Main'], ['Paper trading 2', 'Paper trading 2'], [null, ''],
  ])('"%s" keeps the name "%s"', (name, kept) => {
    expect(ownAccountName(name)).toBe(kept);
  });

  it('is shown by its venue, so the kill switch no longer says "Paper (Paper)"', () => {
    const paper = { exchange: 'binance', testnet: true, accountId: 'demo-paper', accountName: 'Paper' } as never;
    expect(connectionName(paper)).toBe('Binance');
    expect(killTargetName(paper)).toBe('Binance');
  });
});
