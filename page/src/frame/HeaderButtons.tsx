import { useQuery } from "@tanstack/react-query";
import { accountStatusQuery, battlenetGamesQuery, installedGamesQuery, settingsQuery } from "../api/frameQueries";
import { useSettingWrite } from "../api/settingsWrite";
import { Icon } from "../ui/Icon";
import { pendingUpdateCount } from "../gameUpdates/pendingCount";

const buttonClass = (pressed: boolean) =>
  `relative flex h-9 items-center gap-1.5 rounded-lg border px-2.5 text-sm transition focus-visible:outline-2 focus-visible:outline-accent-300 ${
    pressed
      ? "border-accent-300/60 bg-accent-400/25 text-accent-50"
      : "border-white/10 bg-white/5 text-white/80 hover:bg-white/10 hover:text-white"
  }`;

// Switches screen sync for every game; shown only with the lighting feature
// and lighting on.
export function ScreenSyncButton() {
  const account = useQuery(accountStatusQuery());
  const settings = useQuery(settingsQuery());
  const write = useSettingWrite("lighting_sync_all");
  const featured = account.data?.enabledFeatures?.includes("lighting") === true;
  if (!featured || settings.data?.lighting_enabled !== true) return null;
  const on = settings.data.lighting_sync_all;
  return (
    <button
      type="button"
      title={on ? "Screen sync on: every game follows the screen" : "Screen sync off"}
      aria-label="Sync lights to the screen"
      aria-pressed={on}
      onClick={() => write.mutate(!on)}
      className={buttonClass(on)}
    >
      <Icon name="lights" />
    </button>
  );
}

export function UpdatesButton({ open, onToggle }: { open: boolean; onToggle: () => void }) {
  const installed = useQuery(installedGamesQuery());
  const battlenet = useQuery(battlenetGamesQuery());
  const count = pendingUpdateCount(installed.data, battlenet.data);
  return (
    <button
      type="button"
      title={count > 0 ? `Updates (${count} pending)` : "Updates"}
      aria-label={count > 0 ? `Updates, ${count} pending` : "Updates"}
      aria-pressed={open}
      onClick={onToggle}
      className={buttonClass(open)}
    >
      <Icon name="updates" />
      {count > 0 && (
        <span
          aria-hidden="true"
          className="min-w-5 rounded-full bg-accent-400 px-1.5 text-center text-xs leading-5 font-semibold text-accent-950"
        >
          {count}
        </span>
      )}
    </button>
  );
}

export function LoungeButton({ onOpen }: { onOpen: () => void }) {
  return (
    <button type="button" title="Lounge (F11)" aria-label="Lounge" onClick={onOpen} className={buttonClass(false)}>
      <Icon name="lounge" />
    </button>
  );
}
