import { useEffect, useRef, useState, type InputHTMLAttributes } from 'react';
import { parseDecimal, plainNumber } from '../format/parse';

export interface DecimalInputProps {
  value: number | null | undefined;
  onChange: (value: number) => void;
  placeholder?: string;
  className?: string;
  min?: InputHTMLAttributes<HTMLInputElement>['min'];
  max?: InputHTMLAttributes<HTMLInputElement>['max'];
  step?: InputHTMLAttributes<HTMLInputElement>['step'];
}

function shown(value: number | null | undefined): string {
  return value === null || value === undefined || value === 0 || !Number.isFinite(value) ? '' : plainNumber(value);
}

function isNegative(text: string): boolean {
  const t = text.trim();
  return t.startsWith('-') && Number.isFinite(parseDecimal(t));
}

/**
 * A text field for amounts and limits (decimal keyboard on touch devices). Numbers are read in the
 * user's locale (see parseDecimal); negative numbers cannot be typed.
 */
export function DecimalInput({ value, onChange, placeholder = '0', className = '', min, max, step }: DecimalInputProps) {
  const [text, setText] = useState(() => shown(value));
  const current = useRef(text);
  current.current = text;

  // Follow the value from outside, but never rewrite what the user is typing ("1." while it reads as 1).
  useEffect(() => {
    const typed = parseDecimal(current.current);
    const same = (Number.isFinite(typed) ? typed : 0) === (value ?? 0);
    if (!same) setText(shown(value));
  }, [value]);

  return (
    <input
      type="text"
      inputMode="decimal"
      autoComplete="off"
      className={className}
      placeholder={placeholder}
      min={min}
      max={max}
      step={step}
      value={text}
      onChange={(event) => {
        const next = event.target.value;
        if (isNegative(next)) return;
        setText(next);
        const n = parseDecimal(next);
        if (next.trim() === '') onChange(0);
        else if (Number.isFinite(n) && n >= 0) onChange(n);
      }}
      onBlur={() => {
        const n = parseDecimal(current.current);
        if (!Number.isFinite(n) || n < 0) {
          setText('');
          onChange(0);
        } else {
          setText(plainNumber(n));
        }
      }}
    />
  );
}
