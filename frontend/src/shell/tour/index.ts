export { OnboardingTour } from './OnboardingTour';
export type { OnboardingTourProps } from './OnboardingTour';
export { START_TOUR_EVENT, TOUR_AUTOSTARTED_KEY, tourTiming, useTour, useTourAutoStart, useTourRequests } from './tourStart';
export { CARD_WIDTH, TOUR_STEPS, findTarget, measureTarget, placeCard } from './steps';
export type { CardPosition, TargetRect, TourPlacement, TourStep } from './steps';
