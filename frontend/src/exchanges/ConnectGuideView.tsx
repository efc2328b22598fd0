// A connection guide drawn above a credential form: numbered steps with links, permission chips,
// the outbound addresses to allow, and the line on what the login can do with the user's money.
// Every link (from our data or the remote catalogue) opens through openUrl, which only takes
// http, https and mailto.
import { useEffect, useRef, useState, type ReactNode } from 'react';
import { openUrl } from '../core/bridge/http';
import { useI18n } from '../core/i18n/store';
import type { ConnectGuide, GuideStep } from './guides';
import { useStaticIps } from './KeyCheckSteps';

const LINK = /(https?:\/\/[^\s)]+|\b(?:[a-z0-9-]+\.)+(?:com|io|net|org|xyz|markets|group|app|us|co\.uk)\b(?:\/[^\s)]*)?)/gi;
const TRAILING = /[.,;:]+$/;

export interface TextPart {
  text: string;
  /** The address to open, for a link. */
  href?: string;
}

/** Splits plain text into text and links; a bare name gets https in front, trailing punctuation stays text. */
export function linkParts(text: string): TextPart[] {
  const parts: TextPart[] = [];
  let last = 0;
  for (const match of text.matchAll(LINK)) {
    const whole = match[0];
    const link = whole.replace(TRAILING, '');
    const start = match.index ?? 0;
    if (link === '') continue;
    if (start > last) parts.push({ text: text.slice(last, start) });
    parts.push({ text: link, href: /^https?:\/\//i.test(link) ? link : `https://${link}` });
    last = start + link.length;
  }
  if (last < text.length) parts.push({ text: text.slice(last) });
  return parts;
}

/** Splits text at runs enclosed in double asterisks; odd parts are emphasised. */
export function emphasisParts(text: string): Array<{ text: string; strong: boolean }> {
  return (text ?? '').split('**').map((piece, i) => ({ text: piece, strong: i % 2 === 1 })).filter((p) => p.text !== '');
}

function LinkButton({ href, children }: { href: string; children: ReactNode }) {
  return (
    <button type="button" className="text-accent underline underline-offset-2 hover:opacity-80" onClick={() => openUrl(href)}>
      {children}
    </button>
  );
}

function RichText({ text, accent }: { text: string; accent: string }) {
  return (
    <>
      {emphasisParts(text).map((part, i) =>
        part.strong ? (
          <strong key={i} className={`font-semibold ${accent}`}>{part.text}</strong>
        ) : (
          linkParts(part.text).map((p, j) =>
            p.href ? <LinkButton key={`${i}-${j}`} href={p.href}>{p.text}</LinkButton> : <span key={`${i}-${j}`}>{p.text}</span>)
        ))}
    </>
  );
}

function useCopied(): [string | null, (id: string, text: string) => void] {
  const [copied, setCopied] = useState<string | null>(null);
  const timer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  useEffect(() => () => clearTimeout(timer.current), []);
  const copy = (id: string, text: string) => {
    const done = () => {
      setCopied(id);
      clearTimeout(timer.current);
      timer.current = setTimeout(() => setCopied(null), 2_000);
    };
    try {
      navigator.clipboard.writeText(text).then(done, () => undefined);
    } catch {
      // no clipboard here: nothing to show
    }
  };
  return [copied, copy];
}

export function AddressPanel() {
  const t = useI18n((s) => s.t);
  const ips = useStaticIps();
  const [copied, copy] = useCopied();
  return (
    <div className="mt-2 flex flex-wrap items-center gap-2" data-testid="ip-panel">
      {ips.map((ip) => (
        <button
          key={ip}
          type="button"
          title={t('guide.click_to_copy', 'Click to copy')}
          className="rounded border border-line bg-bg-3 px-2 py-0.5 font-mono text-xs text-fg-1 hover:border-fg-3"
          onClick={() => copy(ip, ip)}
        >
          {ip}{copied === ip ? ' ✓' : ''}
        </button>
      ))}
      <button
        type="button"
        className="rounded border border-accent px-2 py-0.5 text-xs text-accent hover:bg-accent-soft"
        onClick={() => copy('both', ips.join(','))}
      >
        {copied === 'both' ? t('guide.copied_both', 'Copied both') : t('guide.copy_both', 'Copy both')}
      </button>
    </div>
  );
}

function Step({ step, index, guide, accent }: { step: GuideStep; index: number; guide: ConnectGuide; accent: string }) {
  const title = step.title ?? '';
  return (
    <li className="flex gap-2">
      <span className="mt-0.5 flex h-5 w-5 shrink-0 items-center justify-center rounded-full bg-bg-3 text-xs font-semibold text-fg-2">{index + 1}</span>
      <div className="min-w-0 flex-1">
        <div className="text-sm text-fg-1">
          {step.kind === 'link' && step.url ? (
            <LinkButton href={step.url}>{title.replace(/\*/g, '')}</LinkButton>
          ) : (
            <RichText text={title} accent={accent} />
          )}
        </div>
        {step.detail ? <p className="mt-0.5 text-xs text-fg-3"><RichText text={step.detail} accent={accent} /></p> : null}
        {step.kind === 'ip_whitelist' ? <AddressPanel /> : null}
        {step.kind === 'permissions' && guide.permissions ? <PermissionChips permissions={guide.permissions} /> : null}
      </div>
    </li>
  );
}

function PermissionChips({ permissions }: { permissions: NonNullable<ConnectGuide['permissions']> }) {
  const t = useI18n((s) => s.t);
  return (
    <div className="mt-1.5 flex flex-wrap gap-1.5">
      {(permissions.on ?? []).map((name) => (
        <span key={`on-${name}`} className="rounded bg-emerald-500/10 px-1.5 py-0.5 text-xs text-emerald-400 light:text-emerald-700">
          {name} · {t('guide.perm_on', 'ON')}
        </span>
      ))}
      {(permissions.off ?? []).map((name) => (
        <span key={`off-${name}`} className="rounded bg-red-500/10 px-1.5 py-0.5 text-xs text-red-400 light:text-red-700">
          {name} · {t('guide.perm_off', 'OFF')}
        </span>
      ))}
    </div>
  );
}

export interface ConnectGuideViewProps {
  guide: ConnectGuide;
  paper: boolean;
  label: string;
  logo?: ReactNode;
  initiallyOpen?: boolean;
}

export function ConnectGuideView({ guide, paper, label, logo, initiallyOpen = true }: ConnectGuideViewProps) {
  const t = useI18n((s) => s.t);
  const [open, setOpen] = useState(initiallyOpen);
  const steps = Array.isArray(guide?.steps) ? guide.steps : [];
  const accent = paper ? 'text-amber-400 light:text-amber-700' : 'text-emerald-400 light:text-emerald-700';
  const mode = paper ? t('guide.mode_paper', 'paper (demo)') : t('guide.mode_live', 'live');
  const check = guide?.withdrawCheck;
  return (
    <section className="rounded-lg border border-line bg-bg-1/40" data-testid="connect-guide">
      <button
        type="button"
        aria-expanded={open}
        className="flex w-full items-center gap-2 px-3 py-2 text-left"
        onClick={() => setOpen((v) => !v)}
      >
        {logo}
        <span className="min-w-0 flex-1 text-sm font-medium text-fg-1">
          {t('guide.how_to_connect', 'How to connect {exchange} in {mode} mode', { exchange: label, mode })}
        </span>
        <span className="text-xs text-fg-3">
          {open ? t('guide.hide', 'Hide') : t('guide.steps_count', '{count} steps', { count: steps.length })}
        </span>
      </button>
      {open ? (
        <div className="border-t border-line px-3 pt-2 pb-3">
          {guide.intro ? <p className="mb-2 text-xs text-fg-2"><RichText text={guide.intro} accent={accent} /></p> : null}
          <ol className="space-y-2">
            {steps.map((step, i) => <Step key={i} step={step} index={i} guide={guide} accent={accent} />)}
          </ol>
        </div>
      ) : null}
      <p className="border-t border-line px-3 py-1.5 text-xs text-fg-3" data-testid="withdraw-line">
        {check === 'cannot_move_money'
          ? t('guide.withdraw_cannot_move', 'This login cannot move your money.')
          : t('guide.withdraw_reject', 'We reject API keys that can withdraw.')}{' '}
        {check === 'enforced' ? `${t('guide.withdraw_enforced', 'Every key is tested before it is saved.')} ` : null}
        {check === 'user_checked' ? `${t('guide.withdraw_user_checked', 'Create the key with withdrawals off.')} ` : null}
        {t('guide.withdraw_scope', 'Orbeline can and should only read and trade on {exchange}.', { exchange: label })}
      </p>
    </section>
  );
}
