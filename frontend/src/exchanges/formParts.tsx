// Small pieces shared by the credential forms.
import { AlertTriangle, Eye, EyeOff, Loader2 } from 'lucide-react';
import { useId, useState, type InputHTMLAttributes, type ReactNode } from 'react';
import { BoldText } from '../core/i18n/BoldText';
import { useI18n } from '../core/i18n/store';

export const inputClass =
  'w-full rounded-lg border border-line bg-bg-1 px-3 py-2 text-sm text-fg-1 placeholder:text-fg-3 focus:border-accent focus:outline-none disabled:opacity-60';

export interface FieldProps extends Omit<InputHTMLAttributes<HTMLInputElement>, 'onChange' | 'value'> {
  label: string;
  value: string;
  onChange: (value: string) => void;
  /** Masked with a show/hide toggle. */
  secret?: boolean;
  help?: ReactNode;
}

export function Field({ label, value, onChange, secret = false, help, ...rest }: FieldProps) {
  const t = useI18n((s) => s.t);
  const id = useId();
  const [shown, setShown] = useState(false);
  return (
    <div className="flex flex-col gap-1">
      <label htmlFor={id} className="text-xs font-medium text-fg-2">{label}</label>
      <div className="relative">
        <input
          {...rest}
          id={id}
          type={secret && !shown ? 'password' : 'text'}
          autoComplete={secret ? 'new-password' : 'off'}
          spellCheck={false}
          value={value}
          onChange={(e) => onChange(e.target.value)}
          className={`${inputClass} ${secret ? 'pr-9' : ''}`}
        />
        {secret ? (
          <button
            type="button"
            aria-label={shown ? t('exchange.hide_value', 'Hide') : t('exchange.show_value', 'Show')}
            className="absolute top-1/2 right-2 -translate-y-1/2 rounded p-0.5 text-fg-3 hover:text-fg-1"
            onClick={() => setShown((v) => !v)}
          >
            {shown ? <EyeOff aria-hidden className="h-4 w-4" /> : <Eye aria-hidden className="h-4 w-4" />}
          </button>
        ) : null}
      </div>
      {help ? <p className="text-[11px] text-fg-3">{help}</p> : null}
    </div>
  );
}

export function ErrorBox({ text }: { text: string }) {
  const t = useI18n((s) => s.t);
  const lower = text.toLowerCase();
  const withdraw = lower.includes('withdraw') || lower.includes('move your money');
  return (
    <div role="alert" className="flex gap-2 rounded-lg border border-neg/40 bg-neg/10 p-3 text-sm text-fg-1">
      <AlertTriangle aria-hidden className="mt-0.5 h-4 w-4 shrink-0 text-neg" />
      <div className="min-w-0">
        {withdraw ? <p className="mb-1 font-semibold">{t('exchange.reject_withdraw_keys', 'We reject API keys that can withdraw')}</p> : null}
        <p className="break-words">{text}</p>
      </div>
    </div>
  );
}

/** A detected-environment panel: heading, a text with bold spans, and an optional action. */
export function NoticePanel({ tone, title, text, action, children }: {
  tone: 'live' | 'paper' | 'info';
  title: string;
  text: string;
  action?: ReactNode;
  children?: ReactNode;
}) {
  const look = tone === 'live' ? 'border-warn/50 bg-warn/10' : tone === 'paper' ? 'border-info/50 bg-info/10' : 'border-line bg-bg-3';
  return (
    <div role="status" className={`rounded-lg border p-3 text-sm text-fg-1 ${look}`}>
      <p className="flex items-center gap-2 font-semibold">{children}{title}</p>
      <p className="mt-1 text-fg-2"><BoldText text={text} /></p>
      {action ? <div className="mt-2">{action}</div> : null}
    </div>
  );
}

export function PrimaryButton({ busy = false, children, className = '', ...rest }: React.ButtonHTMLAttributes<HTMLButtonElement> & { busy?: boolean }) {
  return (
    <button
      type="button"
      {...rest}
      className={`inline-flex items-center justify-center gap-2 rounded-lg bg-accent px-4 py-2 text-sm font-semibold text-white hover:brightness-110 disabled:cursor-not-allowed disabled:opacity-50 ${className}`}
    >
      {busy ? <Loader2 aria-hidden className="h-4 w-4 animate-spin" /> : null}
      {children}
    </button>
  );
}

export function SecondaryButton({ children, className = '', ...rest }: React.ButtonHTMLAttributes<HTMLButtonElement>) {
  return (
    <button
      type="button"
      {...rest}
      className={`inline-flex items-center justify-center gap-2 rounded-lg border border-line px-3 py-2 text-sm text-fg-2 hover:bg-bg-3 hover:text-fg-1 disabled:cursor-not-allowed disabled:opacity-50 ${className}`}
    >
      {children}
    </button>
  );
}
