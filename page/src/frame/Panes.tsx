import { lazy, Suspense } from "react";
import { LibrarySkeleton } from "../library/LibrarySkeleton";
import { useViewCode } from "../ui/useViewCode";
import { libraryTab } from "./views";

// What the first screen does not show loads when it is first shown: the
// tabs, the overlays, the update prompt and the Lounge.

const StatsTab = lazy(() => import("../stats/StatsTab"));
const GroupTab = lazy(() => import("../group/GroupTab"));
const LoungeView = lazy(() => import("../lounge/LoungeScreen"));
const SettingsOverlay = lazy(() => import("../settings/SettingsView").then((m) => ({ default: m.SettingsView })));
const UpdatesOverlay = lazy(() => import("../gameUpdates/UpdatesPanel").then((m) => ({ default: m.UpdatesPanel })));
const UpdatePromptView = lazy(() => import("../updates/UpdatePrompt").then((m) => ({ default: m.UpdatePrompt })));
const PrivateProfileView = lazy(() =>
  import("./PrivateProfileWarning").then((m) => ({ default: m.PrivateProfileWarning })),
);

// Containers of the views that fill the frame: the home tab panes, the
// overlays and the Lounge screen.

export function LibraryPane({ search }: { search: string }) {
  // The skeleton until the tab's code is here, then the tab at once (a
  // suspended tab would show the skeleton for at least React's reveal
  // throttle).
  const LibraryTab = useViewCode(libraryTab);
  return (
    <div data-pane="library" className="min-h-[50vh]">
      {/* The tab comes from its module (see ui/viewCode.ts); only its loading waits. */}
      {/* eslint-disable-next-line react-hooks/static-components */}
      {LibraryTab ? <LibraryTab search={search} /> : <LibrarySkeleton />}
    </div>
  );
}

export function GroupPane() {
  return (
    <div data-pane="group" className="min-h-[50vh]">
      <Suspense fallback={<LibrarySkeleton />}>
        <GroupTab />
      </Suspense>
    </div>
  );
}

export function StatsPane() {
  return (
    <div data-pane="stats" className="min-h-[50vh]">
      <Suspense fallback={<LibrarySkeleton />}>
        <StatsTab />
      </Suspense>
    </div>
  );
}

// The settings overlay and the game updates panel, each with its Close.
export function SettingsPane({ onClose }: { onClose: () => void }) {
  return (
    <Suspense fallback={<LibrarySkeleton />}>
      <SettingsOverlay onClose={onClose} />
    </Suspense>
  );
}

export function UpdatesPane({ onClose }: { onClose: () => void }) {
  return (
    <Suspense fallback={<LibrarySkeleton />}>
      <UpdatesOverlay onClose={onClose} />
    </Suspense>
  );
}

// The update prompt, loaded once an update is offered.
export function UpdatePromptPane() {
  return (
    <Suspense fallback={null}>
      <UpdatePromptView />
    </Suspense>
  );
}

// The warning of a private profile (rare: loaded when shown).
export function PrivateProfilePane() {
  return (
    <Suspense fallback={null}>
      <PrivateProfileView />
    </Suspense>
  );
}

// Until its code has loaded, the Lounge shows its canvas.
export function LoungeScreen() {
  return (
    <Suspense fallback={<div data-pane="lounge" className="fixed inset-0 z-40 bg-gradient-to-b from-canvas-top to-canvas-bottom" />}>
      <LoungeView />
    </Suspense>
  );
}
