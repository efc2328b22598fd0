// The step-by-step guide above each credential form: the catalogue's guide for the venue and
// mode, else the built-in one, else one made from the venue's link and hint.
import { translate } from '../core/i18n/store';
import { ConnectGuideView } from './ConnectGuideView';
import { defaultGuide, guideFor, type ConnectGuide } from './guides';
import { VenueLogo } from './VenueLogo';
import type { GuidesByMode, VenueConnectMeta } from './venueConnectMeta';

/** The dictionary's hint for a venue and mode, when it has one. */
export function dictionaryHint(venue: string, paper: boolean): string | undefined {
  const byMode = paper
    ? translate(`exchange.hint.${venue}.testnet`, '')
    : translate(`exchange.hint.${venue}.live`, '');
  if (byMode) return byMode;
  return translate(`exchange.hint.${venue}`, '') || undefined;
}

function forMode(guides: GuidesByMode | undefined, paper: boolean): ConnectGuide | undefined {
  return (paper ? guides?.paper : guides?.live) ?? undefined;
}

export interface GuideChoice {
  venue: string;
  meta: VenueConnectMeta;
  paper: boolean;
  /** The guide for connecting this venue through cTrader. */
  ctrader?: boolean;
  /** The hint of the generated guide, when the caller has a better one than the record's. */
  hint?: string;
}

export function chooseGuide({ venue, meta, paper, ctrader = false, hint }: GuideChoice): ConnectGuide {
  const remote = ctrader ? (forMode(meta.ctraderGuide, paper) ?? forMode(meta.guide, paper)) : forMode(meta.guide, paper);
  if (remote) return remote;
  const builtIn = ctrader ? (guideFor(venue, paper, true) ?? guideFor(venue, paper)) : guideFor(venue, paper);
  if (builtIn) return builtIn;
  const liveHint = hint ?? dictionaryHint(venue, false) ?? meta.hint;
  const paperHint = hint ?? dictionaryHint(venue, true) ?? meta.testnetHint;
  return defaultGuide(meta.label, meta.url ?? '', liveHint, paper, meta.testnetUrl, paperHint);
}

export function FormGuide(props: GuideChoice) {
  return (
    <ConnectGuideView
      guide={chooseGuide(props)}
      paper={props.paper}
      label={props.meta.label}
      logo={<VenueLogo name={props.venue} size={18} />}
    />
  );
}
