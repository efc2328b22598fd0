import { Check, ChevronRight, Sparkles, X } from 'lucide-react';
import { useEffect, useLayoutEffect, useState, type CSSProperties } from 'react';
import { useAuthStore } from '../../account/auth';
import type { BridgeConnection } from '../../core/bridge/types';
import { useI18n } from '../../core/i18n/store';
import { CARD_WIDTH, TOUR_STEPS, measureTarget, placeCard, type TargetRect } from './steps';
import { useTour, useTourAutoStart, useTourRequests } from './tourStart';

export interface OnboardingTourProps {
  /** Whether the exchange store has loaded its list (`loaded` of the exchange store). */
  loaded: boolean;
  /** The connected accounts (`connected` of the exchange store). */
  connected: readonly BridgeConnection[];
}

/** The five-step guided tour; listens for "vorn:start-tour" while mounted. */
export function OnboardingTour({ loaded, connected }: OnboardingTourProps) {
  const signedIn = useAuthStore((s) => s.session !== null);
  useTourRequests();
  useTourAutoStart(signedIn, loaded, connected.length);
  const shown = useTour((s) => s.shown);
  return shown ? <TourLayer /> : null;
}

function useTargetRect(mark: string): TargetRect | null {
  const [rect, setRect] = useState<TargetRect | null>(() => measureTarget(mark));
  useLayoutEffect(() => {
    const measure = () => setRect(measureTarget(mark));
    measure();
    window.addEventListener('resize', measure);
    window.addEventListener('scroll', measure, true);
    return () => {
      window.removeEventListener('resize', measure);
      window.removeEventListener('scroll', measure, true);
    };
  }, [mark]);
  return rect;
}

function useViewport(): { width: number; height: number } {
  const [size, setSize] = useState(() => ({ width: window.innerWidth, height: window.innerHeight }));
  useEffect(() => {
    const onResize = () => setSize({ width: window.innerWidth, height: window.innerHeight });
    window.addEventListener('resize', onResize);
    return () => window.removeEventListener('resize', onResize);
  }, []);
  return size;
}

function TourLayer() {
  const t = useI18n((s) => s.t);
  const { step, next, back, end } = useTour();
  const current = TOUR_STEPS[Math.min(step, TOUR_STEPS.length - 1)] ?? TOUR_STEPS[0];
  const rect = useTargetRect(current?.target ?? '');
  const { width: vw, height: vh } = useViewport();
  if (!current) return null;
  const last = step >= TOUR_STEPS.length - 1;
  const position = placeCard(current.placement, rect, vw, vh);
  const cardStyle: CSSProperties = position.kind === 'centred'
    ? { left: '50%', top: '40%', transform: 'translate(-50%, -50%)', width: CARD_WIDTH }
    : { left: position.left, top: position.top, bottom: position.bottom, width: CARD_WIDTH };

  return (
    <div className="fixed inset-0 layer-dialog" data-testid="tour" data-tour-step={step + 1}>
      {rect ? (
        <div
          data-testid="tour-highlight"
          className="pointer-events-none fixed rounded-xl border-2 border-warn transition-all duration-300"
          style={{
            top: rect.top - 4, left: rect.left - 4, width: rect.width + 8, height: rect.height + 8,
            boxShadow: '0 0 25px rgb(var(--warn-rgb) / 0.45), 0 0 0 9999px rgb(0 0 0 / 0.65)',
          }}
        />
      ) : (
        <div className="fixed inset-0 bg-black/60" />
      )}
      <div
        role="dialog"
        aria-modal="true"
        aria-labelledby="tour-title"
        className="vorn-gate-in fixed rounded-xl border border-line bg-bg-2 p-4 shadow-2xl"
        style={cardStyle}
      >
        <div className="flex items-center justify-between">
          <span className="rounded-full bg-warn/15 px-2 py-0.5 text-[11px] font-semibold text-warn">
            {step + 1} / {TOUR_STEPS.length} · {t('tour.quick_tour', 'Quick Tour')}
          </span>
          <button
            type="button"
            onClick={end}
            title={t('tour.skip_tour', 'Skip tour')}
            aria-label={t('tour.skip_tour', 'Skip tour')}
            className="rounded p-1 text-fg-3 hover:bg-bg-3 hover:text-fg-1"
          >
            <X className="h-4 w-4" aria-hidden="true" />
          </button>
        </div>
        <h3 id="tour-title" className="mt-3 flex items-center gap-2 text-base font-semibold text-fg-1">
          <Sparkles className="h-4 w-4 text-warn" aria-hidden="true" />
          {current.title(t)}
        </h3>
        <p className="mt-1.5 text-sm leading-relaxed text-fg-2">{current.description(t)}</p>
        <div className="mt-4 flex items-center gap-2">
          <button type="button" onClick={end} className="text-xs text-fg-3 underline-offset-2 hover:text-fg-1 hover:underline">
            {t('tour.skip_tutorial', 'Skip tutorial')}
          </button>
          <span className="flex-1" />
          {step > 0 ? (
            <button type="button" onClick={back} className="rounded-lg border border-line px-3 py-1.5 text-sm text-fg-1 hover:bg-bg-3">
              {t('exchange.back', 'Back')}
            </button>
          ) : null}
          <button
            type="button"
            onClick={() => next(TOUR_STEPS.length)}
            className="flex items-center gap-1 rounded-lg bg-accent px-3 py-1.5 text-sm font-semibold text-bg-1 hover:brightness-110"
          >
            {last ? (
              <>
                {t('tour.finish', 'Finish')}
                <Check className="h-4 w-4" aria-hidden="true" />
              </>
            ) : (
              <>
                {t('tour.next', 'Next')}
                <ChevronRight className="h-4 w-4" aria-hidden="true" />
              </>
            )}
          </button>
        </div>
      </div>
    </div>
  );
}
