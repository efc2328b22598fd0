// Auto Mode runs ended by the user's Halt, a crossed loss limit and their end time while another
// process holds state.db's write lock: each stays ended over a kill -9 or a normal quit and a
// restart, also when the lock was taken before the run's first row was stored and is still held as
// the program starts again (automode_run_ends.mjs); and a run left running over a restart that
// finds the notes of ends unreadable loads halted.
import { describeRunEnds } from './automode_run_ends.mjs';

describeRunEnds('a run ended by the user or its own limits while state.db is locked', [
  { tag: 'user', cause: 'halt', leave: 'kill', end: ['halted', 'user halted from chat banner'] },
  { tag: 'loss', cause: 'loss', leave: 'quit', end: ['halted', 'max loss $100.00 reached'] },
  { tag: 'time', goals: { time_limit_ms: 20_000 }, lockAtStart: true, lockOverRestart: true, cause: 'time', leave: 'kill', end: ['complete', 'time limit reached'] },
], { unreadableNotes: 'unread' });
