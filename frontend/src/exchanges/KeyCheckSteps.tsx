// What to check when a venue stops accepting an API key, with the service's outbound addresses.
import { useEffect, useState } from 'react';
import { BUILTIN_STATIC_IPS } from '../core/endpoints';
import { useI18n } from '../core/i18n/store';
import { exchangeCatalog } from './catalog';

/** The built-in addresses at once, the backend's list when it arrives. */
export function useStaticIps(): string[] {
  const [ips, setIps] = useState<string[]>(() => [...BUILTIN_STATIC_IPS]);
  useEffect(() => {
    let alive = true;
    exchangeCatalog.fetchStaticIps().then((list) => {
      if (alive) setIps(list);
    }, () => undefined);
    return () => {
      alive = false;
    };
  }, []);
  return ips;
}

export function KeyCheckSteps({ exchange, onReconnect }: { exchange: string; onReconnect?: () => void }) {
  const t = useI18n((s) => s.t);
  const ips = useStaticIps();
  return (
    <div className="text-sm text-fg-2" data-testid="key-check-steps">
      <p className="font-medium text-fg-1">
        {t('exchange.key_check_title', '{exchange} is not accepting this API key. Check these three things, then reconnect:', { exchange })}
      </p>
      <ol className="mt-2 list-decimal space-y-1 pl-5">
        <li>{t('exchange.key_check_copied', 'The API key and secret were copied in full, with no extra spaces.')}</li>
        <li>{t('exchange.key_check_active', 'The key is still active on {exchange}, not deleted or expired.', { exchange })}</li>
        <li>
          {t('exchange.key_check_ips', 'The key\'s IP allow list has both Orbeline addresses:')}{' '}
          <code className="rounded bg-bg-3 px-1 font-mono text-xs text-fg-1" data-testid="key-check-ips">{ips.join(',')}</code>
        </li>
      </ol>
      {onReconnect ? (
        <button
          type="button"
          className="mt-3 rounded-md bg-accent px-3 py-1.5 text-sm font-medium text-white hover:opacity-90"
          onClick={onReconnect}
        >
          {t('exchange.reconnect', 'Reconnect')}
        </button>
      ) : null}
    </div>
  );
}
