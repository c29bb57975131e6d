import { lazy, Suspense } from "react";
import { LibrarySkeleton } from "../library/LibrarySkeleton";

// Loaded when first shown.
const LibraryTab = lazy(() => import("../library/LibraryTab"));
const StatsTab = lazy(() => import("../stats/StatsTab"));
const GroupTab = lazy(() => import("../group/GroupTab"));
const LoungeView = lazy(() => import("../lounge/LoungeScreen"));

// Containers of the views that fill the frame: the home tab panes, the
// overlays and the Lounge screen.

export function LibraryPane({ search }: { search: string }) {
  return (
    <div data-pane="library" className="min-h-[50vh]">
      <Suspense fallback={<LibrarySkeleton />}>
        <LibraryTab search={search} />
      </Suspense>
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

// Until its code has loaded, the Lounge shows its canvas.
export function LoungeScreen() {
  return (
    <Suspense fallback={<div data-pane="lounge" className="fixed inset-0 z-40 bg-gradient-to-b from-canvas-top to-canvas-bottom" />}>
      <LoungeView />
    </Suspense>
  );
}
