import { useEffect } from 'react';
import { hideSplash } from '../core/splash';
import { checkForUpdate, startUpdateTimer, UpdateButton } from './update';

export function App() {
  useEffect(() => {
    hideSplash();
  }, []);

  useEffect(() => {
    void checkForUpdate();
    return startUpdateTimer();
  }, []);

  return (
    <main className="flex h-full flex-col items-center justify-center gap-3 bg-bg-1 px-6 text-center text-fg-1">
      <h1 className="text-4xl font-semibold tracking-tight">Orbeline</h1>
      <p className="text-sm text-fg-3">Markets, agents and your portfolio in one workstation.</p>
      <UpdateButton />
    </main>
  );
}
