import { useId, useState } from "react";
import { useQuery } from "@tanstack/react-query";
import { errorText } from "../api/call";
import { useLightingGoveeKeySet } from "../api/mutations";
import { settingsQuery } from "../api/queries";
import { useSettingWrite } from "../api/settingsWrite";
import { Button, CheckRow, RadioCards } from "../ui/controls";
import { goveeKeyErrorText, goveeSelection, groupPressed, presentGroups, toggleGroup, toggleItem, type Discovery } from "./model";

function KeyForm({ stored }: { stored: boolean }) {
  const [key, setKey] = useState("");
  const [error, setError] = useState<string | null>(null);
  const keySet = useLightingGoveeKeySet();
  const fieldId = useId();
  const hintId = useId();

  if (stored) {
    return (
      <div className="flex flex-wrap items-center gap-3">
        <p className="text-sm text-emerald-200">Saved. Lights without LAN Control and your Govee Home groups are listed below.</p>
        <Button
          danger
          disabled={keySet.isPending}
          onClick={() => {
            setError(null);
            keySet.mutate(null, { onError: (e) => setError(goveeKeyErrorText(errorText(e))) });
          }}
        >
          Forget key
        </Button>
        {error && (
          <p role="alert" className="w-full text-sm text-red-300">
            {error}
          </p>
        )}
      </div>
    );
  }

  const trimmed = key.trim();
  return (
    <form
      className="flex flex-col gap-2"
      onSubmit={(e) => {
        e.preventDefault();
        if (!trimmed) return;
        setError(null);
        keySet.mutate(trimmed, {
          onSuccess: () => setKey(""),
          onError: (err) => setError(goveeKeyErrorText(errorText(err))),
        });
      }}
    >
      <label htmlFor={fieldId} className="sr-only">
        Govee API key
      </label>
      <div className="flex flex-wrap gap-2">
        <input
          id={fieldId}
          type="password"
          autoComplete="off"
          spellCheck={false}
          placeholder="Paste your key"
          aria-describedby={hintId}
          value={key}
          onChange={(e) => setKey(e.target.value)}
          className="min-w-0 flex-1 rounded-lg border border-white/15 bg-black/30 px-3 py-1.5 text-sm text-white placeholder:text-white/40 focus-visible:outline-2 focus-visible:outline-accent-300"
        />
        <Button type="submit" primary disabled={!trimmed || keySet.isPending}>
          {keySet.isPending ? "Checking…" : "Save key"}
        </Button>
      </div>
      <p id={hintId} className="text-xs text-white/55">
        Optional. Reaches lights without LAN Control and your groups through Govee&apos;s servers. Get one in the Govee Home
        app under Profile → Settings → Apply for API Key.
      </p>
      {error && (
        <p role="alert" className="text-sm text-red-300">
          {error}
        </p>
      )}
    </form>
  );
}

// The Govee settings: which colour room lights take, the cloud key, and
// which lights and groups are driven.
export function GoveePanel({ discovery }: { discovery: Discovery }) {
  const settings = useQuery(settingsQuery());
  const writeColour = useSettingWrite("lighting_govee_color");
  const writeLights = useSettingWrite("lighting_govee_lights");
  const devices = discovery.sources.find((s) => s.source === "govee")?.devices ?? [];
  const selection = goveeSelection(settings.data?.lighting_govee_lights, discovery.govee_lan);
  const groups = presentGroups(
    discovery.govee_groups,
    devices.map((d) => d.id),
  );
  const write = (next: string[]) => writeLights.mutate(next);

  return (
    <div className="flex flex-col gap-4 rounded-lg border border-white/10 bg-black/20 p-4" data-govee-panel="">
      <div className="flex flex-col gap-1">
        <h4 className="font-display text-base font-semibold text-white">Govee lights</h4>
        <p className="text-sm text-white/65">
          Room lights hold one colour while a game is running or selected, and go back to how they were between games.
        </p>
      </div>
      <div className="flex flex-col gap-2">
        <span className="text-sm font-medium text-white/85">Govee colour</span>
        <RadioCards
          label="Govee colour"
          value={settings.data?.lighting_govee_color ?? "game"}
          onChange={(v) => writeColour.mutate(v)}
          columns="sm:grid-cols-2"
          options={[
            { value: "game", label: "The game's colour", description: "Its theme's main colour, or its cover's when it has none." },
            { value: "wallpaper", label: "The wallpaper's colour", description: "Your main monitor's wallpaper." },
          ]}
        />
      </div>
      <div className="flex flex-col gap-2">
        <span className="text-sm font-medium text-white/85">Govee API key</span>
        <KeyForm stored={discovery.govee_key} />
      </div>
      {devices.length > 0 && (
        <div className="flex flex-col gap-2">
          {groups.length > 0 && (
            <div role="group" aria-label="Govee groups" className="flex flex-wrap gap-1.5">
              {groups.map((g, i) => {
                const pressed = groupPressed(selection, g.members);
                return (
                  <button
                    key={`${g.name}-${i}`}
                    type="button"
                    aria-pressed={pressed}
                    onClick={() => write(toggleGroup(selection, g.members))}
                    className={`rounded-full border px-3 py-1 text-sm transition ${
                      pressed ? "border-accent-300 bg-accent-400/20 text-white" : "border-white/15 bg-black/20 text-white/75 hover:bg-white/10"
                    }`}
                  >
                    {g.name} ({g.members.length})
                  </button>
                );
              })}
            </div>
          )}
          <div className="grid gap-2 sm:grid-cols-2">
            {devices.map((d) => (
              <CheckRow
                key={d.id}
                label={d.name}
                checked={selection.includes(d.id)}
                onChange={(on) => write(toggleItem(selection, d.id, on))}
              />
            ))}
          </div>
        </div>
      )}
    </div>
  );
}
