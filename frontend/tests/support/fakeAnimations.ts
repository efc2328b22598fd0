// Stand-ins for the page's CSS animations, for tests of the sign-in background's clock: each records
// the times it was drawn at.
export class FakeKeyframeEffect {
  constructor(public target: Element | null) {}
}

export class FakeCSSAnimation {
  playState = 'running';
  drawn: number[] = [];
  private time: number;
  effect: FakeKeyframeEffect;
  constructor(public animationName: string, target: Element, startAt = 0) {
    this.time = startAt;
    this.effect = new FakeKeyframeEffect(target);
  }
  get currentTime() {
    return this.time;
  }
  set currentTime(t: number) {
    this.time = t;
    this.drawn.push(t);
  }
  pause() {
    this.playState = 'paused';
  }
  play() {
    this.playState = 'running';
  }
}
