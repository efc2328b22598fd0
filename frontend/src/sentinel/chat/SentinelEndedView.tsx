// An ended run told as its stream: the report's story shown as the live conversation was, with the
// report as header, and no live prices, holdings or tell-it box.
import type { ReactNode } from 'react';
import { isObject } from '../../core/bridge/http';
import { readSentinelRecord, type SentinelRecord } from '../record';
import type { SentinelActivityItem } from '../store';
import { sentinelFeed } from '../screen/feed';
import { moneyIn } from '../screen/sectionText';
import { useNow } from '../figures';
import { SentinelStream } from './SentinelStream';
import { EarlierRuns, ReportCard, type Report } from './SentinelRunReport';

export const ENDED_FEED_MAX = 200;

/** The record and activity the report's stream stands for. */
export function reportAsRun(report: Report): { record: SentinelRecord; activity: SentinelActivityItem[] } {
  const stream = isObject(report.stream) ? report.stream : {};
  const told = (Array.isArray(stream.told) ? stream.told : []).filter(isObject);
  const record = readSentinelRecord({
    exchange: report.exchange,
    currency: report.currency,
    cashMode: report.cashMode,
    state: 'watching',
    permissions: { watchOnly: report.watchOnly === true },
    runStartedAt: report.startedAt,
    armedAt: report.startedAt,
    endedAt: report.endedAt,
    // What the user kept at turn-off stays listed as bought, still open.
    hunter: { results: Array.isArray(report.closed) ? report.closed : [], positions: Array.isArray(report.open) ? report.open : [] },
    keptSafe: { moves: Array.isArray(stream.kept) ? stream.kept : [] },
    tradingPlanHistory: Array.isArray(report.planChanges) ? report.planChanges : [],
    instructionLog: told,
    instructionReplies: Array.isArray(stream.replies) ? stream.replies : [],
  }) ?? readSentinelRecord({})!;
  const activity = (Array.isArray(stream.notes) ? stream.notes : []).filter(isObject)
    .filter((n): n is SentinelActivityItem => typeof n.timestamp === 'string' && typeof n.title === 'string');
  return { record, activity };
}

export function SentinelEndedView({ reports }: { reports: readonly Report[] }): ReactNode {
  const now = useNow(10_000);
  const newest = reports[0];
  if (!newest) return null;
  const { record, activity } = reportAsRun(newest);
  const feed = sentinelFeed(record, activity, ENDED_FEED_MAX);
  return (
    <div className="flex min-h-0 flex-1 flex-col" data-testid="sentinel-ended-view">
      <SentinelStream
        record={record} activity={activity} feed={feed} live={() => null} money={moneyIn(record.currency)}
        exchange={record.exchange ?? ''} onUndo={() => undefined} ended now={now}
        header={(
          <div className="border-b border-line px-3 py-2">
            <ReportCard report={newest} withChanges={false} />
            <div className="mt-2"><EarlierRuns reports={reports.slice(1)} /></div>
          </div>
        )}
      />
    </div>
  );
}
