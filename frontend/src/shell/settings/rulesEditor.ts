// The agent-rules editor of one scope: loads the local and the cloud copy side by side, and saves
// to both. A scope change empties and locks the editor until an answer for the new scope arrives,
// so one account's text can never be saved under another's key; once the user typed, later answers
// for the scope no longer replace the typing.
import { useCallback, useEffect, useRef, useState } from 'react';
import { fetchAgentRulesFromCloud, pushAgentRulesToCloud } from '../../agent/cloudState';
import { clearRulesCache } from '../../agent/contextCaches';
import { getLocalAgentRules, saveLocalAgentRules } from '../../core/bridge/agent';
import { isDesktop } from '../../core/shellBridge';
import { GLOBAL_RULES_KEY } from './accountOptions';

export const MAX_RULES_LENGTH = 8000;
export const rulesEditorTiming = { savedLineMs: 3_000 };

export type SaveOutcome = 'saved' | 'failed' | null;

export interface RulesEditor {
  text: string;
  usable: boolean;
  saving: boolean;
  outcome: SaveOutcome;
  edit(text: string): void;
  save(): Promise<void>;
}

/** The key the backend files a scope's rules under; none for the global rules. */
export function cloudAccountKey(scopeKey: string): string | undefined {
  return scopeKey === GLOBAL_RULES_KEY ? undefined : scopeKey;
}

export function useRulesEditor(scopeKey: string): RulesEditor {
  const [text, setText] = useState('');
  const [usable, setUsable] = useState(false);
  const [saving, setSaving] = useState(false);
  const [outcome, setOutcome] = useState<SaveOutcome>(null);
  // Which scope the answers and the typing belong to; bumped on every scope change.
  const generation = useRef(0);
  const edited = useRef(false);
  const mounted = useRef(true);

  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);

  useEffect(() => {
    generation.current += 1;
    const mine = generation.current;
    const current = () => mounted.current && generation.current === mine;
    edited.current = false;
    setText('');
    setUsable(false);
    setSaving(false);
    setOutcome(null);

    void getLocalAgentRules(scopeKey).then((record) => {
      if (!current() || !record || typeof record.rules !== 'string') return;
      if (!edited.current) setText(record.rules);
      setUsable(true);
    });
    void fetchAgentRulesFromCloud(cloudAccountKey(scopeKey)).then((rules) => {
      if (!current()) return;
      if (rules !== null) {
        if (!edited.current) setText(rules);
        void saveLocalAgentRules(rules, scopeKey);
      }
      setUsable(true);
    });
  }, [scopeKey]);

  const edit = useCallback((next: string) => {
    edited.current = true;
    setText(next.slice(0, MAX_RULES_LENGTH));
  }, []);

  const save = useCallback(async () => {
    const mine = generation.current;
    const shows = () => mounted.current && generation.current === mine;
    setOutcome(null);
    setSaving(true);
    let ok = false;
    try {
      const rules = text.trim();
      const local = await saveLocalAgentRules(rules, scopeKey);
      // The shell answers null when the local write failed; a browser keeps no local copy.
      const localOk = !isDesktop() || local !== null;
      const pushed = await pushAgentRulesToCloud(rules, cloudAccountKey(scopeKey));
      ok = localOk && pushed !== null;
      // The next thread carries what was saved, not the rules read before.
      clearRulesCache();
    } catch {
      ok = false;
    }
    if (!shows()) return;
    setSaving(false);
    setOutcome(ok ? 'saved' : 'failed');
    if (ok) {
      setTimeout(() => {
        if (shows()) setOutcome((o) => (o === 'saved' ? null : o));
      }, rulesEditorTiming.savedLineMs);
    }
  }, [scopeKey, text]);

  return { text, usable, saving, outcome, edit, save };
}
