// The events that mean a person is at the window: what wakes the page's resting decorations and
// marks the client active.
export const INPUT_EVENTS = ['pointerdown', 'pointermove', 'keydown', 'wheel', 'touchstart'] as const;
