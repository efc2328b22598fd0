// The version the program runs as: the shell's own in the desktop program (it may be newer than
// the page's after an update), the page's elsewhere.
import { useEffect, useState } from 'react';
import { BUILD_VERSION } from '../../core/buildInfo';
import { invoke, isDesktop } from '../../core/shellBridge';

export function useProgramVersion(): string {
  const [version, setVersion] = useState(BUILD_VERSION);
  useEffect(() => {
    if (!isDesktop()) return;
    let alive = true;
    invoke<string>('plugin:app|version')
      .then((v) => {
        if (alive && typeof v === 'string' && v !== '') setVersion(v);
      })
      .catch(() => undefined);
    return () => {
      alive = false;
    };
  }, []);
  return version;
}
