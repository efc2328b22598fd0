// The scan and stop lines noticed in this page, kept per run while the program runs.
import { registerUserReset } from '../../core/userChange';
import { newNoticeMemory, type NoticeMemory } from './stream';

const memories = new Map<string, NoticeMemory>();

export function noticeMemory(runKey: string): NoticeMemory {
  return memories.get(runKey) ?? newNoticeMemory(runKey);
}

export function keepNoticeMemory(memory: NoticeMemory): void {
  memories.set(memory.runKey, memory);
}

registerUserReset('sentinelNoticedLines', () => memories.clear());
