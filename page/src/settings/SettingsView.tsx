import { lazy, Suspense, useRef, useState } from "react";
import { useQuery } from "@tanstack/react-query";
import { accountStatusQuery } from "../api/queries";
import { Icon, type IconName } from "../ui/Icon";
import { useDialogFocus } from "../ui/useDialogFocus";
import { AccountSection } from "./AccountSection";
import { AppearanceSection } from "./AppearanceSection";
import { ConnectionSection, NotificationsSection, PrivacySection } from "./OtherSections";

export type SectionKey = "account" | "appearance" | "lighting" | "notifications" | "connection" | "remote" | "privacy";

const SECTIONS: { key: SectionKey; label: string; icon: IconName }[] = [
  { key: "account", label: "Account", icon: "user" },
  { key: "appearance", label: "Appearance", icon: "palette" },
  { key: "lighting", label: "Lighting", icon: "lights" },
  { key: "notifications", label: "Notifications", icon: "bell" },
  { key: "connection", label: "Connection", icon: "gauge" },
  { key: "remote", label: "Remote", icon: "remote" },
  { key: "privacy", label: "Privacy", icon: "shield" },
];

// The lighting and remote sections load only when they are first shown.
const LightingSection = lazy(() => import("../lighting/LightingSection"));
const RemoteSection = lazy(() => import("./RemoteSection"));

// The containers of the sections of the lighting and remote features.
function LightingSettingsPane() {
  return (
    <div data-pane="settings-lighting" className="flex min-h-[30vh] flex-col gap-4">
      <Suspense fallback={null}>
        <LightingSection />
      </Suspense>
    </div>
  );
}

function RemoteSettingsPane() {
  return (
    <div data-pane="settings-remote" className="flex min-h-[30vh] flex-col gap-4">
      <Suspense fallback={null}>
        <RemoteSection />
      </Suspense>
    </div>
  );
}

// The sections shown: lighting only while the feature is enabled.
export function shownSections(enabledFeatures: readonly string[] | undefined) {
  const lighting = enabledFeatures?.includes("lighting") ?? false;
  return SECTIONS.filter((s) => s.key !== "lighting" || lighting);
}

// The settings overlay: a section list beside the selected section.
export function SettingsView({ onClose }: { onClose: () => void }) {
  const account = useQuery(accountStatusQuery());
  const [selected, setSelected] = useState<SectionKey>("account");
  const sections = shownSections(account.data?.enabledFeatures);
  const current = sections.some((s) => s.key === selected) ? selected : "account";
  const closeRef = useRef<HTMLButtonElement>(null);
  useDialogFocus(closeRef);

  return (
    <section aria-label="Settings" className="mx-auto flex w-full max-w-[72rem] flex-col gap-4 [scrollbar-gutter:stable]">
      <div className="sticky top-[3.75rem] z-10 flex items-center justify-between rounded-xl bg-black/30 px-4 py-2.5 backdrop-blur-md">
        <h2 className="font-display text-2xl font-semibold text-white">Settings</h2>
        <button
          ref={closeRef}
          type="button"
          aria-label="Close settings"
          onClick={onClose}
          className="flex items-center gap-1.5 rounded-lg border border-white/10 bg-white/5 px-3 py-1.5 text-sm text-white/80 transition hover:bg-white/10 hover:text-white focus-visible:outline-2 focus-visible:outline-accent-300"
        >
          <Icon name="close" />
          Close
        </button>
      </div>
      <div className="flex items-start gap-6">
        <div
          role="tablist"
          aria-label="Settings sections"
          aria-orientation="vertical"
          className="sticky top-[9rem] flex w-56 shrink-0 flex-col gap-1"
        >
          {sections.map((s) => (
            <button
              key={s.key}
              type="button"
              role="tab"
              id={`settings-tab-${s.key}`}
              aria-selected={s.key === current}
              aria-controls="settings-panel"
              onClick={() => setSelected(s.key)}
              className={`flex items-center gap-2.5 rounded-lg px-3 py-2 text-left text-sm ${
                s.key === current ? "bg-accent-400/20 text-white ring-1 ring-accent-300/40" : "text-white/70 hover:bg-white/5 hover:text-white"
              }`}
            >
              <Icon name={s.icon} />
              {s.label}
            </button>
          ))}
        </div>
        <div
          id="settings-panel"
          role="tabpanel"
          aria-labelledby={`settings-tab-${current}`}
          className="flex min-w-0 flex-1 flex-col gap-4 pb-10"
        >
          {current === "account" && <AccountSection />}
          {current === "appearance" && <AppearanceSection />}
          {current === "lighting" && <LightingSettingsPane />}
          {current === "notifications" && <NotificationsSection />}
          {current === "connection" && <ConnectionSection />}
          {current === "remote" && <RemoteSettingsPane />}
          {current === "privacy" && <PrivacySection />}
        </div>
      </div>
    </section>
  );
}
