// The program started as a user starts it (no WebDriver, so it picks its own rendering policy), on a
// display of its own, with a page hook: ORBELINE_EXIT_AFTER_LOAD=1 and `when` as the first-frame
// condition. The program ends once `when` holds; a hook whose condition never holds keeps it running
// and reports through the backend fake instead (its origin is in the page's connect-src).
import { spawn } from 'node:child_process';
import { startDisplay } from '../tests/desktop/harness.mjs';

export async function startUndriven({ binary, home, env = {}, when }) {
  const display = await startDisplay();
  const spawnedAt = Date.now();
  const child = spawn(binary, [], {
    env: {
      ...process.env,
      ...env,
      DISPLAY: display.display,
      HOME: home,
      XDG_RUNTIME_DIR: home,
      ORBELINE_UPDATE_ENDPOINT: 'http://127.0.0.1:9/latest.json',
      ORBELINE_EXIT_AFTER_LOAD: '1',
      ORBELINE_FIRST_PAINT_WHEN: when,
    },
    stdio: 'ignore',
  });
  const ended = new Promise((resolve) => child.once('exit', resolve));
  return {
    spawnedAt,
    display: display.display,
    stop: async () => {
      if (child.exitCode === null && child.signalCode === null) child.kill('SIGTERM');
      await ended;
      display.stop();
    },
  };
}
