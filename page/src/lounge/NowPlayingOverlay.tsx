import { useState } from "react";
import type { ArtDescriptor } from "../games/art";
import { displayName } from "../games/library";
import { useLoungeStore } from "../state/lounge";
import { useInputHandler } from "./input/stack";
import { loungeSounds } from "./sounds";
import type { LoungeGame } from "./types";
import { CoverArt } from "./ui/CoverArt";
import { HintBar } from "./ui/hints";

// The game that runs now, above everything, until the user dismisses it for
// that game; a dismissal is forgotten once no game runs.
export function useNowPlaying(): { appId: number | null; dismiss: () => void } {
  const running = useLoungeStore((s) => s.runningAppId);
  const [dismissed, setDismissed] = useState<number | null>(null);
  const [seen, setSeen] = useState(running);
  if (running !== seen) {
    setSeen(running);
    if (running == null && dismissed != null) setDismissed(null);
  }
  const shown = running != null && running !== dismissed ? running : null;
  return { appId: shown, dismiss: () => setDismissed(running) };
}

const HINTS = [{ role: "back", keyName: "Esc", caption: "Dismiss" }] as const;

export function NowPlayingOverlay({
  appId,
  game,
  art,
  onDismiss,
}: {
  appId: number;
  game: LoungeGame | undefined;
  art: ArtDescriptor | null;
  onDismiss: () => void;
}) {
  useInputHandler((action) => {
    if (action !== "back") return;
    loungeSounds.play("back");
    onDismiss();
  }, true);
  const name = displayName(appId, game?.name);
  const shown: LoungeGame = game ?? {
    app_id: appId,
    name,
    playtime_minutes: 0,
    icon_url: null,
    fetched_at: 0,
    last_played: null,
    installed: true,
    size_bytes: null,
  };
  return (
    <div
      role="dialog"
      aria-modal="true"
      aria-label="Now playing"
      data-lounge-now-playing=""
      className="fixed inset-0 z-50 flex flex-col bg-black/85 backdrop-blur-lg"
    >
      {/* Sized by the window's height as well as its width, and the name kept
          to two lines, so that everything fits above the hints even in a
          small window. */}
      <div className="flex min-h-0 flex-1 flex-col items-center justify-center gap-[2.5vh] px-[6vw] py-[3vh] text-center">
        <div data-now-playing-cover="" className="aspect-[2/3] h-[min(33vw,40vh)] shrink-0">
          <CoverArt eager game={shown} art={art} className="h-full w-full rounded-2xl text-[4rem] shadow-2xl shadow-black/70" />
        </div>
        <p className="text-[clamp(1rem,2.6vh,1.25rem)] font-semibold tracking-[0.3em] text-accent-200 uppercase">Now playing</p>
        <h2
          title={name}
          className="line-clamp-2 max-w-[70vw] font-display text-[clamp(1.75rem,5vh,3rem)] leading-tight font-bold text-white [overflow-wrap:anywhere]"
        >
          {name}
        </h2>
        <p className="text-[clamp(1rem,2.6vh,1.25rem)] text-white/70">Quillmarsh will come back when you quit the game.</p>
      </div>
      <HintBar hints={HINTS} />
    </div>
  );
}
