// The shell's notes of Auto Mode run ends (kept beside state.db), as command handlers over a map.
import type { CommandHandler } from './fakeShell';

export interface RunEndNotes {
  notes: Map<string, Record<string, unknown>>;
  handlers: Record<string, CommandHandler>;
}

export function runEndNotes(): RunEndNotes {
  const notes = new Map<string, Record<string, unknown>>();
  return {
    notes,
    handlers: {
      insomnia_end_note: (args) => {
        const row = args!.run as Record<string, unknown>;
        notes.set(String(row.id), row);
      },
      insomnia_end_list: () => [...notes.values()],
      insomnia_end_forget: (args) => void notes.delete(String(args!.runId)),
    },
  };
}
