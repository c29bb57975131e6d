import { lazy, Suspense, type ReactNode } from "react";
import { LibrarySkeleton } from "../library/LibrarySkeleton";
import { Icon } from "../ui/Icon";

// Loaded when first shown.
const LibraryTab = lazy(() => import("../library/LibraryTab"));
const StatsTab = lazy(() => import("../stats/StatsTab"));
const GroupTab = lazy(() => import("../group/GroupTab"));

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

export function SettingsView() {
  return <div data-pane="settings" className="min-h-[50vh]" />;
}

export function UpdatesPanel() {
  return <div data-pane="updates" className="min-h-[50vh]" />;
}

export function LoungeScreen() {
  return <div data-pane="lounge" className="fixed inset-0 bg-black" />;
}

// An overlay of the main area with its Close button; Escape closes it too.
export function OverlayFrame({ title, onClose, children }: { title: string; onClose: () => void; children: ReactNode }) {
  return (
    <section aria-label={title} className="flex flex-col gap-4">
      <div className="flex items-center justify-end">
        <button
          type="button"
          onClick={onClose}
          className="flex items-center gap-1.5 rounded-lg border border-white/10 bg-white/5 px-3 py-1.5 text-sm text-white/80 transition hover:bg-white/10 hover:text-white focus-visible:outline-2 focus-visible:outline-accent-300"
        >
          <Icon name="close" />
          Close
        </button>
      </div>
      {children}
    </section>
  );
}
