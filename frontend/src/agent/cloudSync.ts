// The cloud copy of conversations and the compaction gauge. Until they arrive nothing is pushed and
// no usage is counted.

export function pushThread(_threadId: string | null | undefined): void {}

export function updateTokenUsage(_tokens: number): void {}

export function markCompactionStarted(): void {}

export function markCompactionCompleted(_tokensSaved: number): void {}
