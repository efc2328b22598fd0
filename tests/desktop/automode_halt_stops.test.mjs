// Auto Mode runs ended while another process holds state.db's write lock by the user's Halt
// followed by a sign-out and sign-in, by the kill switch, and by a stop of the run's account: each
// stays ended (automode_run_ends.mjs).
import { describeRunEnds } from './automode_run_ends.mjs';

describeRunEnds('a run ended by a stop or left by its user while state.db is locked', [
  { tag: 'signout', cause: 'halt', leave: 'signout', end: ['halted', 'user halted from chat banner'] },
  // The backend keeps a stop over the restart: the kill switch is released after its case, the
  // account's stop comes last.
  { tag: 'killed', cause: 'kill switch', leave: 'kill', end: ['halted', 'kill switch on'] },
  { tag: 'stopped', cause: 'account stop', leave: 'quit', end: ['halted', 'account stopped'] },
]);
