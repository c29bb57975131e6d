import { useLayoutEffect, useRef, useState } from "react";
import { useInputHandler } from "./input/stack";
import { loungeSounds } from "./sounds";
import type { LoungeAction } from "./types";
import { HintBar } from "./ui/hints";

export interface MenuItem {
  key: string;
  label: string;
  run: () => void;
}

export interface Point {
  x: number;
  y: number;
}

export const MENU_MARGIN = 8;

// The attribute for the element holding a screen with a centred menu over it.
export function coveredBy(centredMenuOpen: boolean): { "data-covered-by-menu"?: "" } {
  return centredMenuOpen ? { "data-covered-by-menu": "" } : {};
}

// Where a menu of `width` × `height` opened at the pointer goes: at the
// pointer, moved so that it stays `MENU_MARGIN` px inside the window.
export function placeMenu(at: Point, width: number, height: number, windowWidth: number, windowHeight: number): Point {
  const x = Math.max(MENU_MARGIN, Math.min(at.x, windowWidth - width - MENU_MARGIN));
  const y = Math.max(MENU_MARGIN, Math.min(at.y, windowHeight - height - MENU_MARGIN));
  return { x, y };
}

const MENU_HINTS = [
  { role: "confirm", keyName: "Enter", caption: "Select" },
  { role: "back", keyName: "Esc", caption: "Close" },
] as const;

// A list of items in a dialog titled "Menu": centred over a dimmed, blurred
// screen, or at the pointer (`anchor`). The first item starts focused.
//
// Centred, its hints stand where the screen under it shows its own. Not
// every web view draws the blur behind the dimmed layer, so those would
// read through the menu's: the element that holds the covered screen is
// marked (`coveredBy`) while the menu is open, which hides every hint bar in
// it but the menu's (index.css).
export function LoungeMenu({
  items,
  anchor,
  onClose,
  label = "Menu",
}: {
  items: readonly MenuItem[];
  anchor: Point | null;
  onClose: () => void;
  label?: string;
}) {
  const [focus, setFocus] = useState(0);
  const index = Math.max(0, Math.min(focus, items.length - 1));
  const box = useRef<HTMLDivElement>(null);
  const [placed, setPlaced] = useState<Point | null>(null);

  useLayoutEffect(() => {
    const el = box.current;
    if (!anchor || !el) return;
    setPlaced(placeMenu(anchor, el.offsetWidth, el.offsetHeight, window.innerWidth, window.innerHeight));
  }, [anchor, items.length]);

  const run = (i: number) => {
    const item = items[i];
    if (!item) return;
    loungeSounds.play("confirm");
    item.run();
  };
  const close = () => {
    loungeSounds.play("back");
    onClose();
  };

  useInputHandler((action: LoungeAction) => {
    if (action === "up" || action === "down") {
      const next = Math.max(0, Math.min(items.length - 1, index + (action === "down" ? 1 : -1)));
      if (next !== index) {
        setFocus(next);
        loungeSounds.play("move");
      }
    } else if (action === "confirm") run(index);
    else if (action === "back" || action === "menu") close();
  }, true);

  const list = (
    <div
      ref={box}
      role="dialog"
      aria-modal="true"
      aria-label={label}
      onClick={(e) => e.stopPropagation()}
      onContextMenu={(e) => {
        e.preventDefault();
        e.stopPropagation();
      }}
      style={anchor ? { left: placed?.x ?? anchor.x, top: placed?.y ?? anchor.y, visibility: placed ? "visible" : "hidden" } : undefined}
      className={`flex min-w-[18rem] flex-col gap-1 rounded-2xl border border-white/15 bg-neutral-950/90 p-3 shadow-2xl shadow-black/60 ${
        anchor ? "fixed text-lg" : "text-2xl"
      }`}
    >
      <h2 className="px-4 pt-1 pb-2 text-sm font-semibold tracking-widest text-white/50 uppercase">{label}</h2>
      <ul role="menu" aria-label={label} className="flex flex-col gap-1">
        {items.map((item, i) => (
          <li key={item.key} role="none">
            <button
              type="button"
              role="menuitem"
              tabIndex={-1}
              data-focused={i === index ? "" : undefined}
              onMouseMove={() => setFocus(i)}
              onClick={() => run(i)}
              className={`w-full rounded-xl px-4 py-2.5 text-left font-display font-medium whitespace-nowrap transition-colors ${
                i === index ? "bg-white text-neutral-950" : "text-white/85"
              }`}
            >
              {item.label}
            </button>
          </li>
        ))}
      </ul>
    </div>
  );

  return (
    <div
      data-lounge-menu={anchor ? "anchored" : "centred"}
      onClick={close}
      className={`fixed inset-0 z-30 ${anchor ? "" : "flex flex-col items-center justify-center bg-black/55 backdrop-blur-md"}`}
    >
      {anchor ? (
        list
      ) : (
        <>
          <div className="flex flex-1 items-center justify-center">{list}</div>
          <HintBar hints={MENU_HINTS} className="w-full" covering />
        </>
      )}
    </div>
  );
}
