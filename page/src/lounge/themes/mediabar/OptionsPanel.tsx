// The options panel of a game: Play or Install, the More actions listed
// directly and "Information", sliding in from the right.
import { useLayoutEffect, useRef, useState } from "react";
import type { ArtDescriptor } from "../../../games/art";
import { moreActions } from "../../facts";
import { useInputHandler } from "../../input/stack";
import { useGameLauncher } from "../../launcher";
import { loungeSounds } from "../../sounds";
import type { DetailAction, LoungeAction, LoungeGame } from "../../types";
import { HintBar } from "../../ui/hints";
import { HeaderPicture } from "./pictures";
import { infoRows } from "./texts";

const INFO_KEY = "info";

// The panel's items for a game.
export function panelItems(game: LoungeGame, pending: boolean): DetailAction[] {
  return [
    game.installed ? { key: "play", label: "Play" } : { key: "install", label: "Install" },
    ...moreActions(game, pending),
    { key: INFO_KEY, label: "Information" },
  ];
}

interface BodyProps {
  game: LoungeGame;
  art: ArtDescriptor | null;
  pending: boolean;
  inputEnabled: boolean;
  onStep: (delta: 1 | -1) => void;
  onClose: () => void;
}

// One game's list, information and launcher status; a fresh one per game.
function PanelBody({ game, art, pending, inputEnabled, onStep, onClose }: BodyProps) {
  const items = panelItems(game, pending);
  const [index, setIndex] = useState(0);
  const [info, setInfo] = useState(false);
  const [openedAt] = useState(() => Date.now());
  const launcher = useGameLauncher();
  const state = useRef({ index, info });
  useLayoutEffect(() => {
    state.current = { index, info };
  });

  const handle = (action: LoungeAction) => {
    const { index: at, info: inInfo } = state.current;
    switch (action) {
      case "up":
      case "down": {
        if (inInfo) return;
        const next = Math.max(0, Math.min(items.length - 1, at + (action === "up" ? -1 : 1)));
        if (next === at) return;
        state.current = { index: next, info: false };
        setIndex(next);
        loungeSounds.play("move");
        return;
      }
      case "confirm": {
        if (inInfo) {
          state.current = { index: at, info: false };
          setInfo(false);
          loungeSounds.play("back");
          return;
        }
        const item = items[at];
        if (!item) return;
        if (item.key === INFO_KEY) {
          state.current = { index: at, info: true };
          setInfo(true);
          loungeSounds.play("open");
          return;
        }
        loungeSounds.play("confirm");
        launcher.run(game, item.key);
        return;
      }
      case "back":
        if (inInfo) {
          state.current = { index: at, info: false };
          setInfo(false);
          loungeSounds.play("back");
        } else onClose();
        return;
      case "secondary":
      case "left":
        onClose();
        return;
      case "prevTab":
        onStep(-1);
        return;
      case "nextTab":
        onStep(1);
        return;
      default:
        return;
    }
  };
  useInputHandler(handle, inputEnabled);

  return (
    <div className="flex min-h-0 flex-1 flex-col">
      <div
        className="aspect-[460/215] max-w-full shrink-0 overflow-hidden rounded-lg bg-black/30 shadow-lg shadow-black/40"
        style={{ height: "min(22cqh, 13cqw)" }}
      >
        <HeaderPicture game={game} art={art} />
      </div>
      <h2 className="mt-[2cqh] font-display text-[max(20px,1.6cqw)] leading-tight font-semibold">{game.name} options</h2>
      {info ? (
        <dl data-testid="mediabar-info" className="mt-4 grid grid-cols-[auto_1fr] gap-x-6 gap-y-2 text-[max(14px,1.05cqw)]">
          {infoRows(game, pending, openedAt).map((row) => (
            <div key={row.label} className="contents">
              <dt className="text-white/60">{row.label}</dt>
              <dd className="font-semibold">{row.value}</dd>
            </div>
          ))}
        </dl>
      ) : (
        <ul role="menu" aria-label={`${game.name} options`} className="mt-[2cqh] flex flex-col gap-1">
          {items.map((item, i) => (
            <li key={item.key} role="none">
              <button
                type="button"
                role="menuitem"
                aria-current={i === index ? "true" : undefined}
                onClick={() => {
                  state.current = { index: i, info: false };
                  setIndex(i);
                  handle("confirm");
                }}
                className={`w-full rounded-lg px-4 py-[max(6px,1cqh)] text-left text-[max(15px,1.15cqw)] font-semibold transition-colors ${
                  i === index ? "bg-white text-slate-900 shadow-lg" : "text-white/85 hover:bg-white/10"
                }`}
              >
                {item.label}
              </button>
            </li>
          ))}
        </ul>
      )}
      <p role="status" className="mt-4 min-h-[1.5em] text-[max(13px,1cqw)] text-white/75">
        {launcher.status?.text ?? ""}
      </p>
      <div className="mt-auto pt-4">
        <HintBar
          className="!justify-start !px-0"
          hints={[
            ...(info ? [] : [{ role: "confirm" as const, caption: "Select", keyName: "Enter" }]),
            { role: "back", caption: info ? "Back" : "Close", keyName: "Esc" },
            { role: "prevTab", caption: "Previous", keyName: "Q" },
            { role: "nextTab", caption: "Next", keyName: "E" },
          ]}
        />
      </div>
    </div>
  );
}

// The panel frame slides in once; its body starts afresh for every game.
export function OptionsPanel(props: BodyProps) {
  const ref = useRef<HTMLDivElement>(null);
  useLayoutEffect(() => {
    const el = ref.current;
    if (!el || typeof el.animate !== "function") return;
    el.animate([{ transform: "translateX(100%)" }, { transform: "translateX(0)" }], { duration: 200, easing: "ease-out" });
  }, []);
  return (
    <div
      ref={ref}
      role="dialog"
      aria-label={`${props.game.name} options`}
      data-testid="mediabar-options"
      className="absolute inset-y-0 right-0 flex w-[max(360px,32cqw)] flex-col border-l border-white/10 bg-slate-950/80 p-[2.2cqw] shadow-2xl shadow-black/60 backdrop-blur-md"
    >
      <PanelBody key={props.game.app_id} {...props} />
    </div>
  );
}
