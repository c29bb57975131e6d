import { useId, useState } from "react";
import { useQuery } from "@tanstack/react-query";
import { errorText } from "../api/call";
import { lightingDiscoveryQuery, lightingStatusQuery, settingsQuery } from "../api/queries";
import { useSettingWrite } from "../api/settingsWrite";
import type { LightingTheme } from "../api/types";
import { Button, Card, CheckRow, Explain, RadioCards } from "../ui/controls";
import { CalibrationWizard } from "./CalibrationWizard";
import { GoveePanel } from "./GoveePanel";
import {
  STARTING_THEME,
  STATE_LABELS,
  VIVIDNESS,
  deviceLine,
  sameJson,
  shownState,
  sourceName,
  sourceNote,
  statusLine,
  toggleItem,
  type Discovery,
  type LightingStatus,
  type SourceReport,
  type SourceState,
} from "./model";
import { ThemeEditor } from "./ThemeEditor";

const BOARD_REST_COLOUR = "#1e3a8a";

const CHIP: Record<SourceState, string> = {
  connected: "bg-emerald-400/15 text-emerald-100 ring-emerald-300/30",
  needs_action: "bg-amber-400/15 text-amber-100 ring-amber-300/30",
  not_installed: "bg-white/10 text-white/60 ring-white/15",
};

function SourceRow({
  report,
  status,
  checked,
  onChange,
}: {
  report: SourceReport;
  status: LightingStatus | undefined;
  checked: boolean;
  onChange: (on: boolean) => void;
}) {
  const id = useId();
  const { state, reason } = shownState(report, status?.problems);
  const devices = deviceLine(report);
  const note = sourceNote(report.source, state, reason);
  return (
    <li className="flex items-start gap-3 px-3 py-2.5" data-source={report.source}>
      <input
        id={id}
        type="checkbox"
        checked={checked}
        disabled={report.status.state === "not_installed"}
        onChange={(e) => onChange(e.target.checked)}
        className="mt-0.5 h-4 w-4 shrink-0 accent-accent-400 disabled:opacity-50"
      />
      <div className="flex min-w-0 flex-1 flex-col gap-0.5">
        <div className="flex flex-wrap items-center gap-2">
          <label htmlFor={id} className="text-sm font-medium text-white">
            {sourceName(report.source)}
          </label>
          <span className={`rounded-full px-2 py-0.5 text-[11px] font-medium ring-1 ${CHIP[state]}`} data-state={state}>
            {STATE_LABELS[state]}
          </span>
        </div>
        {devices && <p className="text-xs break-words text-white/70 [overflow-wrap:anywhere]">{devices}</p>}
        {note && <p className={`text-xs ${state === "needs_action" ? "text-amber-200/90" : "text-white/55"}`}>{note}</p>}
      </div>
    </li>
  );
}

function Sources({ discovery, status }: { discovery: ReturnType<typeof useDiscovery>; status: LightingStatus | undefined }) {
  const settings = useQuery(settingsQuery());
  const writeSources = useSettingWrite("lighting_sources");
  const chosen = settings.data?.lighting_sources ?? [];
  const scanning = discovery.isFetching;
  return (
    <Card
      title="Lighting sources"
      action={
        <Button icon="refresh" spin={scanning} disabled={scanning} onClick={() => void discovery.refetch()}>
          {scanning ? "Scanning…" : "Scan again"}
        </Button>
      }
    >
      {discovery.data ? (
        discovery.data.sources.length > 0 && (
          <ul aria-label="Lighting sources" className="flex flex-col divide-y divide-white/5 rounded-lg border border-white/10 bg-black/15">
            {discovery.data.sources.map((r) => (
              <SourceRow
                key={r.source}
                report={r}
                status={status}
                checked={chosen.includes(r.source)}
                onChange={(on) => writeSources.mutate(toggleItem(chosen, r.source, on))}
              />
            ))}
          </ul>
        )
      ) : discovery.isError ? null : (
        <p className="text-sm text-white/60">Looking for lighting devices…</p>
      )}
      {discovery.isError && !scanning && (
        <p role="alert" className="text-sm text-red-300">
          Error: {errorText(discovery.error)}
        </p>
      )}
      {discovery.data && chosen.includes("govee") && <GoveePanel discovery={discovery.data} />}
    </Card>
  );
}

function BoardRest() {
  const settings = useQuery(settingsQuery());
  const write = useSettingWrite("lighting_board_rest");
  const current = settings.data?.lighting_board_rest ?? null;
  const [last, setLast] = useState<string | null>(null);
  const pickerId = useId();
  return (
    <Card title="Motherboard between games">
      <Explain>The motherboard can&apos;t report its own lighting, so Quillmarsh sets it to this when a theme ends.</Explain>
      <RadioCards
        label="Motherboard between games"
        value={current ? "colour" : "off"}
        columns="sm:grid-cols-2"
        onChange={(v) => write.mutate(v === "off" ? null : (current ?? last ?? BOARD_REST_COLOUR))}
        options={[
          { value: "off", label: "Off" },
          { value: "colour", label: "Colour" },
        ]}
      />
      {current && (
        <div className="flex items-center gap-3">
          <input
            id={pickerId}
            type="color"
            value={current}
            onChange={(e) => {
              setLast(e.target.value);
              write.mutate(e.target.value);
            }}
            className="h-9 w-14 cursor-pointer rounded-md border border-white/15 bg-transparent"
          />
          <label htmlFor={pickerId} className="text-sm text-white/80">
            Motherboard colour between games
          </label>
        </div>
      )}
    </Card>
  );
}

function Trigger() {
  const settings = useQuery(settingsQuery());
  const write = useSettingWrite("lighting_trigger");
  return (
    <Card title="Change lights">
      <RadioCards
        label="Change lights"
        value={settings.data?.lighting_trigger ?? "launch"}
        onChange={(v) => write.mutate(v)}
        columns="sm:grid-cols-2"
        options={[
          { value: "launch", label: "When a game launches", description: "Lights change once the game is running." },
          {
            value: "big_screen",
            label: "When a game is selected in Lounge",
            description: "Lights follow the game you land on in Lounge and stay with it when it launches.",
          },
        ]}
      />
    </Card>
  );
}

function ScreenSync() {
  const settings = useQuery(settingsQuery());
  const writeAll = useSettingWrite("lighting_sync_all");
  const writeVivid = useSettingWrite("lighting_sync_vividness");
  const writeCapture = useSettingWrite("lighting_sync_capture");
  return (
    <Card title="Screen sync">
      <Explain>
        How themes set to Sync to screen pick a colour from your main monitor. A game&apos;s own theme can override this.
      </Explain>
      <CheckRow
        label="Sync every game to the screen"
        hint="Running games use Sync to screen instead of their own themes. Also in the top bar."
        checked={settings.data?.lighting_sync_all ?? false}
        disabled={writeAll.isPending}
        onChange={(v) => writeAll.mutate(v)}
      />
      <span className="text-sm font-medium text-white/85">Vividness</span>
      <RadioCards
        label="Vividness"
        value={settings.data?.lighting_sync_vividness ?? "balanced"}
        onChange={(v) => writeVivid.mutate(v)}
        columns="md:grid-cols-3"
        options={VIVIDNESS.map((v) => ({ value: v.value, label: v.label, description: v.hint }))}
      />
      <span className="text-sm font-medium text-white/85">Capture method</span>
      <RadioCards
        label="Capture method"
        value={settings.data?.lighting_sync_capture ?? "gpu"}
        onChange={(v) => writeCapture.mutate(v)}
        columns="sm:grid-cols-2"
        options={[
          { value: "gpu", label: "GPU downscale", title: "The GPU averages each frame down to a small image before reading it." },
          { value: "grid", label: "Grid sample", title: "Reads the whole frame and samples it on a grid." },
        ]}
      />
    </Card>
  );
}

// The default theme's working copy, reset whenever the stored one changes.
function DefaultTheme() {
  const settings = useQuery(settingsQuery());
  const write = useSettingWrite("lighting_default_theme");
  const saved = settings.data?.lighting_default_theme ?? null;
  const savedText = JSON.stringify(saved);
  const [work, setWork] = useState<{ from: string; theme: LightingTheme | null }>({ from: savedText, theme: saved });
  const theme = work.from === savedText ? work.theme : saved;
  const set = (t: LightingTheme | null) => setWork({ from: savedText, theme: t });
  return (
    <Card title="Default theme">
      <CheckRow
        label="Use a theme when no game is running"
        hint="Otherwise your lighting apps keep control between games."
        checked={theme != null}
        onChange={(on) => set(on ? structuredClone(saved ?? STARTING_THEME) : null)}
      />
      {theme && <ThemeEditor value={theme} onChange={set} />}
      {!sameJson(theme, saved) && (
        <div>
          <Button primary disabled={write.isPending} onClick={() => write.mutate(theme)}>
            Save
          </Button>
        </div>
      )}
    </Card>
  );
}

function useDiscovery(on: boolean) {
  return useQuery(lightingDiscoveryQuery<Discovery>(on));
}

// The settings section "Lighting".
export default function LightingSection() {
  const settings = useQuery(settingsQuery());
  const writeEnabled = useSettingWrite("lighting_enabled");
  const on = settings.data?.lighting_enabled === true;
  const discovery = useDiscovery(on);
  const status = useQuery(lightingStatusQuery<LightingStatus>(on));

  if (discovery.data?.supported === false) {
    return (
      <Card title="Game lighting">
        <Explain>Game lighting is available on Windows.</Explain>
      </Card>
    );
  }

  const chosen = settings.data?.lighting_sources ?? [];
  const line = on ? statusLine(status.data) : null;
  const board = discovery.data?.sources.some((s) => s.source === "aura" && s.devices.some((d) => d.id === "board")) ?? false;
  const calibrated = (discovery.data?.sources ?? []).filter((s) => chosen.includes(s.source) && s.status.state === "connected");

  return (
    <>
      <Card title="Game lighting">
        <Explain>
          Change your RGB lights to each game&apos;s colours while it runs, then hand them back to your lighting apps when it
          closes.
        </Explain>
        <CheckRow
          label="Enable game lighting"
          checked={on}
          disabled={writeEnabled.isPending}
          onChange={(v) => writeEnabled.mutate(v)}
        />
        {line && (
          <p role="status" className="text-sm text-accent-200">
            {line}
          </p>
        )}
      </Card>
      {on && (
        <>
          <Sources discovery={discovery} status={status.data} />
          {board && <BoardRest />}
          <Trigger />
          <ScreenSync />
          <DefaultTheme />
          <Card title="Match colours">
            <CalibrationWizard sources={calibrated} />
          </Card>
        </>
      )}
    </>
  );
}
