import { useEffect, useId, useRef, useState } from "react";
import { useAuthSignOut } from "../api/frameMutations";
import type { User } from "../api/types";
import { Icon } from "../ui/Icon";

// The signed-in user's button and menu: "Settings" and "Sign out".
export function UserMenu({ user, onOpenSettings }: { user: User; onOpenSettings: () => void }) {
  const [open, setOpen] = useState(false);
  const signOut = useAuthSignOut();
  const wrapper = useRef<HTMLDivElement>(null);
  const trigger = useRef<HTMLButtonElement>(null);
  const menuId = useId();

  useEffect(() => {
    if (!open) return;
    const onPointer = (e: MouseEvent) => {
      if (wrapper.current && !wrapper.current.contains(e.target as Node)) setOpen(false);
    };
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== "Escape") return;
      trigger.current?.focus();
      setOpen(false);
    };
    document.addEventListener("mousedown", onPointer);
    document.addEventListener("keydown", onKey);
    wrapper.current?.querySelector<HTMLElement>('[role="menuitem"]')?.focus();
    return () => {
      document.removeEventListener("mousedown", onPointer);
      document.removeEventListener("keydown", onKey);
    };
  }, [open]);

  // The menu's button has the focus again before the choice runs, so a
  // view the choice opens gives it back there when it closes.
  const choose = (action: () => void) => {
    trigger.current?.focus();
    setOpen(false);
    action();
  };

  const itemClass =
    "flex w-full items-center gap-2.5 rounded-md px-3 py-2 text-left text-sm text-white/90 hover:bg-white/10 focus:bg-white/10 focus:outline-none";

  return (
    <div ref={wrapper} className="relative">
      <button
        ref={trigger}
        type="button"
        aria-haspopup="menu"
        aria-expanded={open}
        aria-controls={open ? menuId : undefined}
        onClick={() => setOpen((o) => !o)}
        className="flex items-center gap-2 rounded-full border border-white/10 bg-white/5 py-1 pr-3 pl-1 text-sm text-white/90 transition hover:bg-white/10 focus-visible:outline-2 focus-visible:outline-accent-300"
      >
        {user.avatar_url ? (
          <img
            src={user.avatar_url}
            alt={`${user.persona_name}'s Steam avatar`}
            className="h-7 w-7 overflow-hidden rounded-full bg-white/10 object-cover text-[0px]"
            referrerPolicy="no-referrer"
          />
        ) : (
          <span aria-hidden="true" className="h-7 w-7 rounded-full bg-accent-400/30" />
        )}
        <span className="max-w-[10rem] truncate">{user.persona_name}</span>
        <Icon name="chevronDown" size={14} className="text-white/60" />
      </button>
      {open && (
        <div
          id={menuId}
          role="menu"
          aria-label={user.persona_name}
          onKeyDown={(e) => {
            if (e.key !== "ArrowDown" && e.key !== "ArrowUp") return;
            e.preventDefault();
            const items = [...(e.currentTarget.querySelectorAll<HTMLElement>('[role="menuitem"]') ?? [])];
            const at = items.indexOf(document.activeElement as HTMLElement);
            const next = e.key === "ArrowDown" ? (at + 1) % items.length : (at - 1 + items.length) % items.length;
            items[next]?.focus();
          }}
          className="absolute right-0 z-30 mt-2 w-48 rounded-lg border border-white/10 bg-slate-900/95 p-1 shadow-xl backdrop-blur"
        >
          <button type="button" role="menuitem" className={itemClass} onClick={() => choose(onOpenSettings)}>
            <Icon name="settings" />
            Settings
          </button>
          <button type="button" role="menuitem" className={itemClass} onClick={() => choose(() => signOut.mutate(false))}>
            <Icon name="signOut" />
            Sign out
          </button>
        </div>
      )}
    </div>
  );
}
