// The demo's figures agree with each other after its flows, read in English.
import { describeAccountAgrees } from './demo_account.mjs';

describeAccountAgrees('en');
