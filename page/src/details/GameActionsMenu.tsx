import { useEffect, useLayoutEffect, useRef, useState } from "react";
import { callIgnoringFailure } from "../api/call";
import { openSteamStorePage } from "../api/direct";
import { storeAppUrl } from "../games/art";
import { useDialogFocus } from "../ui/useDialogFocus";
import { copyText } from "./clipboard";

interface Item {
  label: string;
  run: () => void;
}

// The right-click menu of a Steam game, opened at the pointer.
export default function GameActionsMenu({
  appId,
  x,
  y,
  installed,
  running,
  lightingItem,
  onLighting,
  onClose,
}: {
  appId: number;
  x: number;
  y: number;
  installed: boolean;
  running: boolean;
  lightingItem: boolean;
  onLighting: () => void;
  onClose: () => void;
}) {
  const items: Item[] = [
    { label: "Open Steam store page", run: () => void openSteamStorePage(appId).catch(() => {}) },
    { label: "Patch notes", run: () => callIgnoringFailure("open_steam_game", { appId, action: "news" }) },
    { label: "Copy SteamID", run: () => void copyText(String(appId)) },
    { label: "Copy store URL", run: () => void copyText(storeAppUrl(appId)) },
  ];
  if (lightingItem) items.push({ label: "Lighting…", run: onLighting });
  if (installed && !running)
    items.push({ label: "Uninstall…", run: () => callIgnoringFailure("open_steam_game", { appId, action: "uninstall" }) });

  const [active, setActive] = useState(0);
  const box = useRef<HTMLDivElement>(null);
  const [pos, setPos] = useState({ left: x, top: y });

  // Keep the menu inside the window.
  useLayoutEffect(() => {
    const el = box.current;
    if (!el) return;
    const r = el.getBoundingClientRect();
    setPos({
      left: Math.max(4, Math.min(x, window.innerWidth - r.width - 4)),
      top: Math.max(4, Math.min(y, window.innerHeight - r.height - 4)),
    });
  }, [x, y]);
  // The keys go to the menu while it is open, and back to the game after.
  useDialogFocus(box);

  useEffect(() => {
    const onDown = (e: MouseEvent) => {
      if (box.current && !box.current.contains(e.target as Node)) onClose();
    };
    document.addEventListener("mousedown", onDown);
    return () => document.removeEventListener("mousedown", onDown);
  }, [onClose]);

  const runItem = (i: number) => {
    const item = items[i];
    onClose();
    item?.run();
  };

  return (
    <div
      ref={box}
      role="menu"
      aria-label="Game actions"
      tabIndex={-1}
      aria-activedescendant={`game-action-${active}`}
      style={{ left: pos.left, top: pos.top }}
      onKeyDown={(e) => {
        if (e.key === "ArrowDown" || e.key === "ArrowUp") {
          e.preventDefault();
          const step = e.key === "ArrowDown" ? 1 : items.length - 1;
          setActive((a) => (a + step) % items.length);
        } else if (e.key === "Enter" || e.key === " ") {
          e.preventDefault();
          runItem(active);
        } else if (e.key === "Escape") {
          e.preventDefault();
          e.stopPropagation();
          onClose();
        }
      }}
      className="fixed z-50 min-w-[13rem] rounded-xl border border-white/10 bg-neutral-900/95 p-1.5 text-sm shadow-xl shadow-black/60 backdrop-blur-md focus:outline-none"
    >
      {items.map((item, i) => (
        <div
          key={item.label}
          id={`game-action-${i}`}
          role="menuitem"
          data-active={i === active}
          onMouseEnter={() => setActive(i)}
          onMouseDown={(e) => e.preventDefault()}
          onClick={() => runItem(i)}
          className={`cursor-pointer rounded-md px-3 py-1.5 ${i === active ? "bg-white/10 text-white" : "text-white/80"} ${item.label === "Uninstall…" ? "text-rose-200" : ""}`}
        >
          {item.label}
        </div>
      ))}
    </div>
  );
}
