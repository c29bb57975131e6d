import { Activity, useCallback, useEffect, useState } from "react";
import { useQuery } from "@tanstack/react-query";
import { currentUserQuery, settingsQuery } from "../api/frameQueries";
import { useAccountChangedListener } from "../api/events";
import { useSettingWrite } from "../api/settingsWrite";
import type { HomeTab } from "../api/types";
import { useDetailsRequest } from "../state/details";
import { useLoungeStore } from "../state/lounge";
import { Brand } from "../ui/Logo";
import { Icon } from "../ui/Icon";
import { LoungeButton, ScreenSyncButton, UpdatesButton } from "./HeaderButtons";
import { HOME_TABS, HomeTabs, paneId, tabId } from "./HomeTabs";
import { LoungeController } from "./LoungeController";
import {
  GroupPane,
  LibraryPane,
  LoungeScreen,
  PrivateProfilePane,
  SettingsPane,
  StatsPane,
  UpdatePromptPane,
  UpdatesPane,
} from "./Panes";
import { PlayingChip } from "./PlayingChip";
import { useUpdateStore } from "../updates/updateStore";
import { UserMenu } from "./UserMenu";
import { useInstallSizeAutoSubmit } from "./installSizeSubmit";
import { useThemeApplication } from "./theme";

export type Overlay = "none" | "settings" | "updates";

// Closes the shown overlay on Escape.
function useEscape(active: boolean, close: () => void) {
  useEffect(() => {
    if (!active) return;
    const onKey = (e: KeyboardEvent) => {
      if (e.key === "Escape") close();
    };
    document.addEventListener("keydown", onKey);
    return () => document.removeEventListener("keydown", onKey);
  }, [active, close]);
}

// The signed-in frame: header, home tabs, overlays and the Lounge.
export function HomeFrame() {
  const user = useQuery(currentUserQuery());
  const settings = useQuery(settingsQuery());
  const writeTab = useSettingWrite("home_active_tab");
  const [overlay, setOverlay] = useState<Overlay>("none");
  const [search, setSearch] = useState("");
  const loungeActive = useLoungeStore((s) => s.active);
  const setLoungeActive = useLoungeStore((s) => s.setActive);
  const requestDetails = useDetailsRequest((s) => s.requestDetails);
  const updateOffered = useUpdateStore((s) => s.availableUpdate !== null);

  useThemeApplication();
  useInstallSizeAutoSubmit();
  useAccountChangedListener();

  const close = useCallback(() => setOverlay("none"), []);
  useEscape(overlay !== "none", close);

  if (!user.data) return null;
  const current = user.data;

  const activeTab: HomeTab = settings.data?.home_active_tab ?? "library";
  const chooseTab = (tab: HomeTab) => {
    if (tab !== activeTab) writeTab.mutate(tab);
  };

  const onPlayingChosen = (appId: number) => {
    setOverlay("none");
    if (activeTab !== "library") writeTab.mutate("library");
    requestDetails(appId);
  };

  const desktop = (
    <div className="page-gradient flex min-h-full flex-col md:min-w-[48rem] lg:min-w-[64rem]">
      <header className="header-backdrop sticky top-0 z-20 border-b border-white/10">
        <div className="mx-auto flex w-full max-w-[120rem] items-center gap-3 px-6 py-3">
          <Brand size={30} />
          <div className="flex-1" />
          {overlay === "none" && activeTab === "library" && (
            <div className="relative w-64 max-w-[40vw]">
              <Icon
                name="search"
                className="pointer-events-none absolute top-1/2 left-2.5 -translate-y-1/2 text-white/50"
              />
              <input
                type="search"
                placeholder="Search library…"
                aria-label="Search library"
                value={search}
                onChange={(e) => setSearch(e.target.value)}
                className="h-9 w-full rounded-lg border border-white/10 bg-black/25 pr-3 pl-8 text-sm text-white placeholder:text-white/40 focus:border-accent-300 focus:ring-2 focus:ring-accent-300/40 focus:outline-none"
              />
            </div>
          )}
          <PlayingChip onChoose={onPlayingChosen} />
          <ScreenSyncButton />
          <UpdatesButton
            open={overlay === "updates"}
            onToggle={() => setOverlay((o) => (o === "updates" ? "none" : "updates"))}
          />
          <LoungeButton onOpen={() => setLoungeActive(true)} />
          <UserMenu user={current} onOpenSettings={() => setOverlay("settings")} />
        </div>
        {overlay === "none" && (
          <nav className="mx-auto w-full max-w-[120rem] px-6">
            <HomeTabs active={activeTab} onChoose={chooseTab} />
          </nav>
        )}
      </header>
      <main className="mx-auto flex w-full max-w-[120rem] flex-1 flex-col gap-4 px-6 py-5">
        {overlay === "settings" && <SettingsPane onClose={close} />}
        {overlay === "updates" && <UpdatesPane onClose={close} />}
        <Activity mode={overlay === "none" ? "visible" : "hidden"}>
          {current.game_details_private && <PrivateProfilePane />}
          {HOME_TABS.map((tab) => (
            <Activity key={tab.key} mode={tab.key === activeTab ? "visible" : "hidden"}>
              <section id={paneId(tab.key)} role="tabpanel" aria-labelledby={tabId(tab.key)}>
                {tab.key === "library" && <LibraryPane search={search} />}
                {tab.key === "group" && <GroupPane />}
                {tab.key === "stats" && <StatsPane />}
              </section>
            </Activity>
          ))}
        </Activity>
      </main>
      {updateOffered && <UpdatePromptPane />}
    </div>
  );

  return (
    <>
      <LoungeController />
      <Activity mode={loungeActive ? "hidden" : "visible"}>{desktop}</Activity>
      {loungeActive && <LoungeScreen />}
    </>
  );
}
