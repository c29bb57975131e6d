import { viewCode } from "../ui/viewCode";

// The signed-in frame's code, loaded on demand like the first-run screens'
// (see views.ts); asked for by boot.ts as soon as the first answers say a
// user is signed in.
export const homeFrame = viewCode(() => import("./HomeFrame").then((m) => m.HomeFrame));
