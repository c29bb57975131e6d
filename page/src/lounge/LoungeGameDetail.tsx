import { useEffect, useRef, useState, type ComponentType } from "react";
import { headerArt, type ArtDescriptor } from "../games/art";
import { detailActions, gameFacts, moreActions } from "./facts";
import { useInputHandler } from "./input/stack";
import { useGameLauncher } from "./launcher";
import { coveredBy, LoungeMenu } from "./LoungeMenu";
import { loungeSounds } from "./sounds";
import type { DetailCaseProps, DetailLayoutProps, LoungeAction, LoungeGame, Rect } from "./types";
import { CoverArt } from "./ui/CoverArt";
import { HintBar, type HintProps } from "./ui/hints";

const reducedMotion = () =>
  typeof window.matchMedia === "function" && window.matchMedia("(prefers-reduced-motion: reduce)").matches;

// A slow float: a 7 s cycle of a ±3° turn and a 6 px rise.
function useFloat(ref: React.RefObject<HTMLElement | null>) {
  useEffect(() => {
    const el = ref.current;
    if (!el || typeof el.animate !== "function" || reducedMotion()) return;
    const anim = el.animate(
      [
        { transform: "translateY(0) rotate(-3deg)" },
        { transform: "translateY(-6px) rotate(3deg)" },
        { transform: "translateY(0) rotate(-3deg)" },
      ],
      { duration: 7000, iterations: Infinity, easing: "ease-in-out" },
    );
    return () => anim.cancel();
  }, [ref]);
}

function FloatingCover({ game, art }: { game: LoungeGame; art: ArtDescriptor | null }) {
  const ref = useRef<HTMLDivElement>(null);
  useFloat(ref);
  return (
    <div ref={ref} className="aspect-[2/3] w-full">
      <CoverArt eager game={game} art={art} className="h-full w-full rounded-2xl text-[5rem] shadow-2xl shadow-black/70" />
    </div>
  );
}

function Badge({ children, tone }: { children: string; tone: "good" | "muted" | "warn" }) {
  const colours = {
    good: "bg-emerald-400/20 text-emerald-200 ring-emerald-300/40",
    muted: "bg-white/10 text-white/75 ring-white/20",
    warn: "bg-amber-400/20 text-amber-200 ring-amber-300/40",
  }[tone];
  return <span className={`rounded-full px-3 py-1 text-base font-semibold ring-1 ${colours}`}>{children}</span>;
}

export interface LoungeGameDetailProps {
  game: LoungeGame;
  art: ArtDescriptor | null;
  pending: boolean;
  from: Rect | null;
  Case?: ComponentType<DetailCaseProps> | undefined;
  Layout?: ComponentType<DetailLayoutProps> | undefined;
  // False while a menu or screen above the detail takes the input.
  inputEnabled: boolean;
  onClose: () => void;
  // Shows the next (+1) or previous (-1) game; false when there is none.
  onStep: (direction: 1 | -1) => boolean;
}

// A game's detail: its picture, facts and actions (Play or Install, More,
// Back), or the whole layout a theme draws instead.
export function LoungeGameDetail({ game, art, pending, from, Case, Layout, inputEnabled, onClose, onStep }: LoungeGameDetailProps) {
  const [openedAt] = useState(() => Date.now());
  const facts = gameFacts(game, openedAt);
  const actions = detailActions(game);
  const [focus, setFocus] = useState(0);
  const [moreOpen, setMoreOpen] = useState(false);
  const launcher = useGameLauncher();

  const runAction = (i: number) => {
    const action = actions[i];
    if (!action) return;
    if (action.key === "back") {
      loungeSounds.play("back");
      onClose();
    } else if (action.key === "more") {
      loungeSounds.play("open");
      setMoreOpen(true);
    } else {
      loungeSounds.play("confirm");
      launcher.run(game, action.key);
    }
  };

  useInputHandler((action: LoungeAction) => {
    switch (action) {
      case "left":
      case "up":
      case "right":
      case "down": {
        const step = action === "left" || action === "up" ? -1 : 1;
        const next = Math.max(0, Math.min(actions.length - 1, focus + step));
        if (next !== focus) {
          setFocus(next);
          loungeSounds.play("move");
        }
        return;
      }
      case "confirm":
        runAction(focus);
        return;
      case "back":
        loungeSounds.play("back");
        onClose();
        return;
      case "prevTab":
      case "nextTab":
        if (onStep(action === "nextTab" ? 1 : -1)) loungeSounds.play("move");
        return;
      default:
        return;
    }
  }, inputEnabled && !moreOpen);

  const status = launcher.status?.text ?? null;
  const hints: HintProps[] = [
    { role: "confirm", keyName: "Enter", caption: "Select" },
    { role: "back", keyName: "Esc", caption: "Back" },
    { role: "prevTab", keyName: "Q", caption: "Previous" },
    { role: "nextTab", keyName: "E", caption: "Next" },
  ];
  if (Case && !Layout) {
    hints.push({ role: "leftTrigger", keyName: "Z" }, { role: "rightTrigger", keyName: "C", caption: "Turn" });
  }

  const more = moreOpen && (
    <LoungeMenu
      anchor={null}
      items={moreActions(game, pending).map((a) => ({
        key: a.key,
        label: a.label,
        run: () => {
          setMoreOpen(false);
          launcher.run(game, a.key);
        },
      }))}
      onClose={() => setMoreOpen(false)}
    />
  );

  // The detail's own layer, in either layout; its hints hide under the More menu.
  const dialog = { role: "dialog", "aria-modal": true, "aria-label": game.name, ...coveredBy(moreOpen) } as const;

  if (Layout) {
    return (
      <div {...dialog} data-lounge-detail="layout" className="fixed inset-0 z-20 flex flex-col bg-black/75">
        <div className="relative min-h-0 flex-1">
          <Layout
            game={game}
            art={art}
            pending={pending}
            facts={facts}
            actions={actions}
            focused={focus}
            status={status}
            from={from}
            onFocusAction={setFocus}
            onRunAction={runAction}
          />
        </div>
        <HintBar hints={hints} />
        {more}
      </div>
    );
  }

  const header = headerArt(game.app_id, art);
  return (
    <div {...dialog} data-lounge-detail="default" className="fixed inset-0 z-20 flex flex-col overflow-hidden bg-neutral-950">
      {header && (
        <img
          src={header}
          alt=""
          aria-hidden="true"
          onError={(e) => (e.currentTarget.style.visibility = "hidden")}
          className="absolute inset-0 h-full w-full scale-110 object-cover blur-2xl brightness-[0.45]"
        />
      )}
      <div aria-hidden="true" className="absolute inset-0 bg-gradient-to-r from-black/85 via-black/55 to-black/20" />
      <div className="relative flex min-h-0 flex-1 items-center gap-[5vw] px-[7vw] py-[5vh]">
        <div className="w-[min(30vw,46vh)] shrink-0">
          {Case ? <Case game={game} art={art} pending={pending} facts={facts} /> : <FloatingCover game={game} art={art} />}
        </div>
        <div className="flex min-w-0 flex-1 flex-col gap-[2.2vh]">
          <h2 className="line-clamp-2 font-display text-[clamp(2rem,4.2vw,4.5rem)] leading-tight font-bold text-white">{game.name}</h2>
          <div className="flex flex-wrap gap-2">
            {game.installed ? <Badge tone="good">Installed</Badge> : <Badge tone="muted">Not installed</Badge>}
            {pending && <Badge tone="warn">Update pending</Badge>}
          </div>
          <dl className="grid grid-cols-[auto_1fr] gap-x-6 gap-y-1.5 text-xl">
            {facts.map((f) => (
              <div key={f.label} className="contents">
                <dt className="text-white/55">{f.label}</dt>
                <dd className="text-white">{f.value}</dd>
              </div>
            ))}
          </dl>
          <div role="group" aria-label="Actions" className="mt-[1vh] flex flex-wrap items-center gap-x-5 gap-y-3">
            {actions.map((a, i) => (
              <button
                key={a.key}
                type="button"
                tabIndex={-1}
                data-focused={i === focus ? "" : undefined}
                onMouseMove={() => setFocus(i)}
                onClick={() => runAction(i)}
                className={`rounded-xl px-[1.3em] py-[0.6em] font-display text-[clamp(1rem,1.4vw,1.6rem)] font-semibold transition-[transform,background-color,color] duration-150 ${
                  i === 0 ? "min-w-[8em]" : "min-w-[5.5em]"
                } ${i === focus ? "scale-108 bg-white text-neutral-950 shadow-xl shadow-black/50" : "bg-white/12 text-white/85"}`}
              >
                {a.label}
              </button>
            ))}
          </div>
          <p role="status" className="min-h-[1.75rem] text-lg text-white/75">
            {status ?? ""}
          </p>
        </div>
      </div>
      <HintBar hints={hints} className="relative" />
      {more}
    </div>
  );
}
