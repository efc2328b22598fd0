// The page's one import of zod. Its object parser would compile code with `Function`, which the
// content security policy refuses and reports as a violation: parse without it.
import { z } from 'zod';

z.config({ jitless: true });

export { z };
