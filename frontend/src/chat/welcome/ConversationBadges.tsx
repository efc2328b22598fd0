// Marks of a conversation that had a Sentinel or an Auto Mode run; the first that applies shows.
import { Radar, Repeat } from 'lucide-react';
import type { Session } from '../../agent/sessions';
import { useI18n } from '../../core/i18n/store';
import { useSentinelStore } from '../../sentinel/store';
import { sentinel } from '../chatAdapters';
import { useChatRuns } from './useChatRuns';
import { SentinelModeTag, type SentinelMode } from './SentinelModeTag';

function sentinelModeOf(record: Record<string, unknown> | null): SentinelMode {
  const changes = record?.modeChanges;
  if (Array.isArray(changes) ? changes.length > 0 : Boolean(changes)) return 'both';
  const perms = record?.permissions as { watchOnly?: unknown } | undefined;
  return perms?.watchOnly === true ? 'watch' : 'trade';
}

export function ConversationBadges({ conversation }: { conversation: Session }) {
  const t = useI18n((s) => s.t);
  const record = useSentinelStore((s) => s.sentinel);
  const all = useChatRuns();
  const own = all.filter((r) => r.origin_session_id === conversation.id);
  const icon = 'inline-block shrink-0';

  if (record && sentinel().isSessionActive(conversation)) {
    const paused = record.state === 'paused';
    return (
      <span className="inline-flex items-center gap-1" data-badge="sentinel">
        <span className="inline-flex" title={paused ? t('welcome.sentinel_paused', 'Didizaza Duvizeze paused') : t('welcome.sentinel_active', 'Didizaza Duvizeze active')}>
          <Radar size={12} className={`${icon} text-accent ${paused ? '' : 'animate-[spin_3s_linear_infinite]'}`} />
        </span>
        <SentinelModeTag mode={sentinelModeOf(record as Record<string, unknown>)} />
      </span>
    );
  }
  if (own.some((r) => r.phase === 'running' && !r.fromHistory)) {
    return (
      <span className="inline-flex" title={t('welcome.auto_run_active', 'Auto run active')} data-badge="auto-active">
        <Repeat size={12} className={`${icon} animate-pulse text-pos`} />
      </span>
    );
  }
  if (conversation.hasSentinel) {
    return (
      <span className="inline-flex items-center gap-1" title={t('welcome.had_sentinel_run', 'Had an Didizaza Duvizeze run')} data-badge="sentinel-past">
        <Radar size={12} className={`${icon} text-fg-3`} />
        {conversation.sentinelMode ? <SentinelModeTag mode={conversation.sentinelMode} quiet /> : null}
      </span>
    );
  }
  if (own.length > 0 || conversation.hasInsomniaRun) {
    return (
      <span className="inline-flex" title={t('welcome.had_auto_run', 'Had an Auto run')} data-badge="auto-past">
        <Repeat size={12} className={`${icon} text-fg-3`} />
      </span>
    );
  }
  return null;
}
