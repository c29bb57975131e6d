import { useState } from "react";
import { useQuery } from "@tanstack/react-query";
import { errorText } from "../api/call";
import { errorLogReveal } from "../api/direct";
import { useInstallationSizesOptOut, useInstallationSizesSubmit, useSpeedTestRun } from "../api/mutations";
import { crowdsourceStatusQuery, settingsQuery, speedLatestQuery } from "../api/queries";
import { useSettingWrite } from "../api/settingsWrite";
import { Icon } from "../ui/Icon";
import { Skeleton } from "../ui/Skeleton";
import { formatAgo } from "../ui/timeText";
import { isOlderThanADay, speedText, submitSummary, type SubmitAnswer } from "./format";
import { Button, Card, CheckRow, Divider, Explain, InfoTip, LinkButton } from "../ui/controls";

// The host that the connection test downloads from.
export const SPEED_TEST_HOST = "speed.cloudflare.com";

export function NotificationsSection() {
  const settings = useQuery(settingsQuery());
  const writeNotify = useSettingWrite("update_notifications");
  const writeLogin = useSettingWrite("launch_at_login");
  return (
    <Card title="Game update notifications">
      <Explain>
        Quillmarsh checks your installed games every 30 minutes and notifies you when one has an update waiting. Clicking
        the notification opens Steam&apos;s Downloads page.
      </Explain>
      <CheckRow
        label="Notify me when installed games have updates"
        hint="While this is on, closing the window keeps Quillmarsh running in the tray."
        checked={settings.data?.update_notifications ?? true}
        disabled={writeNotify.isPending}
        onChange={(v) => writeNotify.mutate(v)}
      />
      <CheckRow
        label="Launch Quillmarsh at login"
        hint="Starts hidden in the tray."
        checked={settings.data?.launch_at_login ?? false}
        disabled={writeLogin.isPending}
        onChange={(v) => writeLogin.mutate(v)}
      />
    </Card>
  );
}

interface SpeedResult {
  mbps: number;
  measured_at: number;
}

export function ConnectionSection() {
  const latest = useQuery(speedLatestQuery<SpeedResult | null>());
  const run = useSpeedTestRun();
  const [mine, setMine] = useState<SpeedResult | null>(null);
  const [error, setError] = useState<string | null>(null);
  const result = mine ?? latest.data ?? null;
  const old = result ? isOlderThanADay(result.measured_at) : false;

  const start = () => {
    setError(null);
    run.mutate(undefined, {
      onSuccess: (r) => setMine(r as SpeedResult),
      onError: (e) => setError(errorText(e)),
    });
  };

  return (
    <Card title="Connection speed">
      <Explain>
        Measure your download speed so Quillmarsh can estimate how long uninstalled games will take to download. The test
        runs five 10 MB samples against <span className="font-mono text-white/85">{SPEED_TEST_HOST}</span> (~50 MB
        total); never runs without this button.
      </Explain>
      {mine == null && latest.isPending ? (
        <div className="flex flex-col gap-2">
          <Skeleton label="Loading last speed test" className="h-9 w-40" />
          <Skeleton className="h-4 w-32" />
        </div>
      ) : result ? (
        <div>
          <p className="font-display text-4xl font-semibold text-white">{speedText(result.mbps)}</p>
          <p className={`text-sm ${old ? "text-amber-300" : "text-white/60"}`}>
            Measured {formatAgo(result.measured_at)}
            {old && " · older than 24h"}
          </p>
        </div>
      ) : (
        <p className="text-sm text-white/60">Not measured yet.</p>
      )}
      <div>
        <Button primary icon="gauge" disabled={run.isPending} onClick={start}>
          {run.isPending ? "Measuring…" : "Test Connection"}
        </Button>
      </div>
      {error && (
        <p role="alert" className="text-sm text-red-300">
          Test failed: {error}
        </p>
      )}
    </Card>
  );
}

const OPT_IN = <span className="text-white/50">(opt-in)</span>;

function InstallSizesCard() {
  const status = useQuery(crowdsourceStatusQuery());
  const optOut = useInstallationSizesOptOut();
  const submit = useInstallationSizesSubmit();
  const [summary, setSummary] = useState<string | null>(null);
  const optedOut = status.data?.opt_out ?? false;
  const last = typeof status.data?.last_submission_at === "number" ? status.data.last_submission_at : null;
  return (
    <Card
      title="Share install sizes"
      tip={
        <InfoTip label="What gets shared when this is on">
          Quillmarsh sends the on-disk size of your installed Steam games to the community pool so others can estimate
          download times for uninstalled games. Only app ID, size in bytes, and platform are sent — never your SteamID,
          name, or game list.
        </InfoTip>
      }
    >
      <CheckRow
        label={<>Contribute install-size observations {OPT_IN}</>}
        checked={status.data ? !optedOut : false}
        disabled={!status.data || optOut.isPending}
        onChange={(ticked) => optOut.mutate(!ticked)}
      />
      <Divider />
      <div className="flex flex-wrap items-center gap-3 text-sm text-white/65">
        <span>
          {last != null ? `Last submitted ${formatAgo(last)}` : "No submissions yet"}
          {summary && ` · ${summary}`}
        </span>
        <LinkButton
          disabled={submit.isPending || optedOut}
          onClick={() => submit.mutate(undefined, { onSuccess: (a) => setSummary(submitSummary(a as SubmitAnswer)) })}
        >
          {submit.isPending ? "Submitting…" : "Submit now"}
        </LinkButton>
      </div>
    </Card>
  );
}

function PlayActivityCard() {
  const settings = useQuery(settingsQuery());
  const writeSync = useSettingWrite("play_sync_enabled");
  const writeName = useSettingWrite("machine_name");
  const saved = settings.data?.machine_name ?? "";
  const enabled = settings.data?.play_sync_enabled ?? true;
  const [name, setName] = useState(saved);
  const [shownSaved, setShownSaved] = useState(saved);
  const [syncError, setSyncError] = useState<string | null>(null);
  // The field follows the saved name whenever that changes.
  if (saved !== shownSaved) {
    setShownSaved(saved);
    setName(saved);
  }

  const canSave = enabled && name.trim() !== saved.trim() && !writeName.isPending;
  const reportSync = (outcome: { playSyncError: string | null }) => setSyncError(outcome.playSyncError);
  const save = (e: React.FormEvent) => {
    e.preventDefault();
    if (!canSave) return;
    setSyncError(null);
    writeName.mutate(name, { onSuccess: reportSync });
  };

  return (
    <Card
      title="Play activity"
      tip={
        <InfoTip label="What gets shared when this is on">
          Quillmarsh sends this machine&apos;s name, its platform, and the last time you launched each installed game so you
          can see what you last played on each of your computers. It&apos;s tied to your Steam API key and only you can see it
          — never your friends, your playtime, or the key itself. Turning this off deletes this machine&apos;s data.
        </InfoTip>
      }
    >
      <CheckRow
        label="Sync play activity across my machines"
        checked={enabled}
        disabled={writeSync.isPending}
        onChange={(v) => {
          setSyncError(null);
          writeSync.mutate(v, { onSuccess: reportSync });
        }}
      />
      <Divider />
      <form onSubmit={save} className="flex flex-col gap-1.5">
        <label htmlFor="machine-name" className="text-sm text-white">
          This machine&apos;s name
        </label>
        <div className="flex flex-wrap gap-2">
          <input
            id="machine-name"
            maxLength={64}
            placeholder={settings.data?.default_machine_name ?? ""}
            disabled={!enabled}
            value={name}
            onChange={(e) => setName(e.target.value)}
            className="h-9 min-w-0 flex-1 rounded-lg border border-white/15 bg-black/25 px-3 text-sm text-white placeholder:text-white/40 focus:border-accent-300 focus:outline-none disabled:opacity-50"
          />
          <Button type="submit" primary disabled={!canSave}>
            {writeName.isPending ? "Saving…" : "Save"}
          </Button>
        </div>
      </form>
      {syncError && (
        <p role="alert" className="text-sm text-amber-300">
          Saved, but play activity couldn&apos;t sync right now ({syncError}).
        </p>
      )}
    </Card>
  );
}

function ErrorReportsCard() {
  const settings = useQuery(settingsQuery());
  const write = useSettingWrite("error_log_opt_out");
  return (
    <Card
      title="Error reports"
      tip={
        <InfoTip label="What gets shared when this is on">
          Quillmarsh keeps a local log of errors so you can share it if something goes wrong. With sharing on, new entries
          are also sent to hestmoor-api. Each entry contains an error code, the module that raised it, your Quillmarsh
          version, your OS, and an anonymous client UUID — never SteamIDs, persona names, error messages, or your API key.
        </InfoTip>
      }
    >
      <CheckRow
        label={<>Share error reports {OPT_IN}</>}
        checked={!(settings.data?.error_log_opt_out ?? false)}
        disabled={write.isPending}
        onChange={(ticked) => write.mutate(!ticked)}
      />
      <Divider />
      <div className="flex flex-wrap items-center gap-3 text-sm text-white/65">
        <span>
          Local log: <span className="font-mono text-white/80">{"<app_data_dir>/logs/error.log"}</span>
        </span>
        <LinkButton onClick={() => void errorLogReveal().catch(() => {})}>
          <Icon name="folder" />
          View local log
        </LinkButton>
      </div>
    </Card>
  );
}

export function PrivacySection() {
  return (
    <>
      <InstallSizesCard />
      <PlayActivityCard />
      <ErrorReportsCard />
    </>
  );
}
