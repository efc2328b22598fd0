// The chat's screen for a conversation whose ended run's report carries its stream.
import type { ReactNode } from 'react';
import { SentinelEndedView } from './SentinelEndedView';
import { useThreadReports } from './SentinelRunReport';

export default function SentinelEndedScreen({ threadId }: { threadId: string | null }): ReactNode {
  const reports = useThreadReports(threadId);
  return <SentinelEndedView reports={reports} />;
}
