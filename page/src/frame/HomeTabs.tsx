import type { HomeTab } from "../api/types";
import { Icon, type IconName } from "../ui/Icon";

export const HOME_TABS: { key: HomeTab; label: string; icon: IconName }[] = [
  { key: "library", label: "Library", icon: "library" },
  { key: "group", label: "Group", icon: "group" },
  { key: "stats", label: "Stats", icon: "stats" },
];

export const tabId = (key: HomeTab) => `home-tab-${key}`;
export const paneId = (key: HomeTab) => `home-pane-${key}`;

export function HomeTabs({ active, onChoose }: { active: HomeTab; onChoose: (tab: HomeTab) => void }) {
  return (
    <div
      role="tablist"
      aria-label="Home"
      className="flex gap-1"
      onKeyDown={(e) => {
        if (e.key !== "ArrowRight" && e.key !== "ArrowLeft") return;
        const at = HOME_TABS.findIndex((t) => t.key === active);
        const step = e.key === "ArrowRight" ? 1 : HOME_TABS.length - 1;
        const next = HOME_TABS[(at + step) % HOME_TABS.length];
        if (!next) return;
        e.preventDefault();
        onChoose(next.key);
        document.getElementById(tabId(next.key))?.focus();
      }}
    >
      {HOME_TABS.map((tab) => {
        const selected = tab.key === active;
        return (
          <button
            key={tab.key}
            id={tabId(tab.key)}
            type="button"
            role="tab"
            aria-selected={selected}
            aria-controls={paneId(tab.key)}
            tabIndex={selected ? 0 : -1}
            onClick={() => onChoose(tab.key)}
            className={`flex items-center gap-2 border-b-2 px-3 py-2 text-sm font-medium transition focus-visible:outline-2 focus-visible:outline-accent-300 ${
              selected
                ? "border-accent-400 text-white"
                : "border-transparent text-white/60 hover:border-white/20 hover:text-white/90"
            }`}
          >
            <Icon name={tab.icon} />
            {tab.label}
          </button>
        );
      })}
    </div>
  );
}
