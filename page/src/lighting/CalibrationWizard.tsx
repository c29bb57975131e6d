import { useId, useMemo, useState } from "react";
import { useQuery } from "@tanstack/react-query";
import { useLightingCalibrateRepeat } from "./calibrateRepeat";
import { useLightingCalibrationSet } from "../api/mutations";
import { lightingCalibrationQuery } from "../api/queries";
import type { LightingCorrection } from "../api/types";
import { Button, CheckRow } from "../ui/controls";
import {
  REFERENCES,
  calibrationView,
  gainOf,
  resetTargets,
  sameJson,
  sameTarget,
  savedCorrectionsText,
  setChannel,
  toggleTarget,
  type SourceReport,
  type Target,
} from "./model";

const CHANNELS = [
  { label: "Red", accent: "accent-red-400" },
  { label: "Green", accent: "accent-emerald-400" },
  { label: "Blue", accent: "accent-sky-400" },
] as const;

interface Open {
  corrections: LightingCorrection[];
  selection: Target[];
  reference: number;
  onlySelected: boolean;
}

function Toggle({ on, label, name, onClick }: { on: boolean; label: string; name: string; onClick: () => void }) {
  return (
    <button
      type="button"
      aria-pressed={on}
      aria-label={name}
      onClick={onClick}
      className={`min-w-9 rounded-md border px-2.5 py-1 text-xs font-medium transition ${
        on ? "border-accent-300 bg-accent-400/25 text-white" : "border-white/15 bg-black/20 text-white/75 hover:bg-white/10"
      }`}
    >
      {label}
    </button>
  );
}

function Slider({
  label,
  accent,
  value,
  disabled,
  onChange,
}: {
  label: string;
  accent: string;
  value: number;
  disabled: boolean;
  onChange: (v: number) => void;
}) {
  const id = useId();
  return (
    <div className="grid grid-cols-[3.5rem_minmax(0,1fr)_3rem] items-center gap-3">
      <label htmlFor={id} className="text-sm text-white/80">
        {label}
      </label>
      <input
        id={id}
        type="range"
        min={0}
        max={100}
        step={1}
        aria-label={`${label} strength`}
        value={value}
        disabled={disabled}
        onChange={(e) => onChange(Number(e.target.value))}
        className={`w-full ${accent} disabled:opacity-40`}
      />
      <span className="text-right text-sm text-white/70 tabular-nums">{value}%</span>
    </div>
  );
}

// "Match colours": turns down the red, green or blue of the lights that show
// a colour differently, while they all show a reference colour.
export function CalibrationWizard({ sources }: { sources: SourceReport[] }) {
  const saved = useQuery(lightingCalibrationQuery());
  const save = useLightingCalibrationSet();
  const [open, setOpen] = useState<Open | null>(null);
  const [failed, setFailed] = useState(false);

  const reference = REFERENCES[open?.reference ?? 0] ?? REFERENCES[0];
  const view = useMemo(
    () => (open ? calibrationView(reference.color, open.corrections, open.selection, open.onlySelected) : null),
    [open, reference.color],
  );
  useLightingCalibrateRepeat(view);

  const savedList = saved.data ?? [];

  if (!open) {
    return (
      <div className="flex flex-col gap-2" data-calibration="closed">
        <p className="text-sm text-white/65">
          If some lights show a colour differently from the rest, turn down their red, green or blue until they match.
          {savedCorrectionsText(savedList.length)}
        </p>
        <div>
          <Button
            disabled={!saved.isSuccess}
            onClick={() => {
              setFailed(false);
              setOpen({ corrections: structuredClone(savedList), selection: [], reference: 0, onlySelected: false });
            }}
          >
            Match colours
          </Button>
        </div>
      </div>
    );
  }

  const change = (next: Partial<Open>) => setOpen({ ...open, ...next });
  const first = open.selection[0];
  const gain = first ? gainOf(open.corrections, first) : ([1, 1, 1] as const);
  const changed = !sameJson(open.corrections, savedList);
  const selected = (t: Target) => open.selection.some((s) => sameTarget(s, t));
  const toggle = (t: Target) => change({ selection: toggleTarget(open.selection, t) });

  return (
    <div className="flex flex-col gap-4 rounded-lg border border-accent-300/30 bg-black/25 p-4" data-calibration="open">
      <div className="flex flex-col gap-2">
        <div role="group" aria-label="Reference colour" className="flex flex-wrap gap-1.5">
          {REFERENCES.map((r, i) => (
            <button
              key={r.label}
              type="button"
              aria-pressed={i === open.reference}
              onClick={() => change({ reference: i })}
              className={`flex items-center gap-2 rounded-lg border px-3 py-1.5 text-sm transition ${
                i === open.reference ? "border-accent-300 bg-accent-400/20 text-white" : "border-white/10 bg-black/20 text-white/75 hover:bg-white/10"
              }`}
            >
              <span aria-hidden="true" className="h-3.5 w-3.5 rounded-full border border-white/30" style={{ background: r.color }} />
              {r.label}
            </button>
          ))}
        </div>
        <p className="text-sm text-white/70">
          Everything is showing {reference.label.toLowerCase()}. {reference.hint} Pick the lights that look different, then
          turn their colours down until they match the rest.
        </p>
      </div>
      <ul aria-label="Lights" className="flex flex-col divide-y divide-white/5 rounded-lg border border-white/10">
        {sources.flatMap((s) =>
          s.devices.map((d) => {
            const fans = Array.isArray(d.fans) ? d.fans.length : 0;
            const whole: Target = { source: s.source, device_id: d.id, fan: 0 };
            return (
              <li key={`${s.source}/${d.id}`} className="flex flex-wrap items-center gap-2 px-3 py-2">
                <span className="min-w-0 flex-1 truncate text-sm text-white/90" title={d.name}>
                  {d.name}
                </span>
                <Toggle
                  on={selected(whole)}
                  label={fans > 1 ? "All" : "Select"}
                  name={fans > 1 ? `${d.name}, whole device` : `Select ${d.name}`}
                  onClick={() => toggle(whole)}
                />
                {fans > 1 &&
                  Array.from({ length: fans }, (_, i) => {
                    const fan: Target = { ...whole, fan: i + 1 };
                    return <Toggle key={i} on={selected(fan)} label={String(i + 1)} name={`${d.name}, fan ${i + 1}`} onClick={() => toggle(fan)} />;
                  })}
              </li>
            );
          }),
        )}
      </ul>
      <CheckRow label="Light only the selected ones" checked={open.onlySelected} onChange={(v) => change({ onlySelected: v })} />
      <div className="flex max-w-lg flex-col gap-2">
        {CHANNELS.map((c, i) => (
          <Slider
            key={c.label}
            label={c.label}
            accent={c.accent}
            value={Math.round((gain[i] ?? 1) * 100)}
            disabled={!first}
            onChange={(v) => change({ corrections: setChannel(open.corrections, open.selection, i as 0 | 1 | 2, v / 100) })}
          />
        ))}
        {!first && <p className="text-sm text-white/55">Select a device or fan to adjust it.</p>}
      </div>
      <div className="flex flex-wrap gap-2">
        <Button
          primary
          disabled={!changed || save.isPending}
          onClick={() => {
            setFailed(false);
            save.mutate(open.corrections, { onError: () => setFailed(true) });
          }}
        >
          Save
        </Button>
        <Button disabled={open.selection.length === 0} onClick={() => change({ corrections: resetTargets(open.corrections, open.selection) })}>
          Reset selected
        </Button>
        <Button onClick={() => setOpen(null)}>{changed ? "Discard and close" : "Close"}</Button>
      </div>
      {failed && (
        <p role="alert" className="text-sm text-red-300">
          Couldn&apos;t save these corrections.
        </p>
      )}
    </div>
  );
}
