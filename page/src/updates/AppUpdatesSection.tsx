import { useQuery } from "@tanstack/react-query";
import { settingsQuery } from "../api/queries";
import { useSettingWrite } from "../api/settingsWrite";
import { formatAgo } from "../ui/timeText";
import { Button, Card, CheckRow, Divider, Explain, InfoTip } from "../ui/controls";
import { useUpdateCheck } from "./updateCheck";

// The app's own updates: the daily check's switch and the manual check.
export function AppUpdatesSection() {
  const settings = useQuery(settingsQuery());
  const writeAuto = useSettingWrite("auto_update_check");
  const { checkState, availableUpdate, errorMessage, runCheck } = useUpdateCheck();
  const last = settings.data?.last_update_check_at ?? null;

  let status;
  if (checkState === "available" && availableUpdate) status = <span>Update available: v{availableUpdate.version}</span>;
  else if (checkState === "up_to_date") status = <span>Up to date</span>;
  else if (checkState === "error")
    status = (
      <span className="flex items-center gap-2 text-red-300">
        Check failed
        {errorMessage && <InfoTip label="Why the update check failed">{errorMessage}</InfoTip>}
      </span>
    );
  else status = <span>{last != null ? `Last checked ${formatAgo(last)}` : "Never checked"}</span>;

  return (
    <Card title="App updates">
      <Explain>Quillmarsh checks GitHub for new releases. Updates are signed with a key embedded in this build.</Explain>
      <CheckRow
        label="Check for updates automatically (once per day)"
        checked={settings.data?.auto_update_check ?? true}
        disabled={writeAuto.isPending}
        onChange={(v) => writeAuto.mutate(v)}
      />
      <Divider />
      <div className="flex flex-wrap items-center gap-3 text-sm text-white/75">
        <Button
          icon="refresh"
          spin={checkState === "checking"}
          disabled={checkState === "checking"}
          onClick={() => void runCheck()}
        >
          {checkState === "checking" ? "Checking…" : "Check for updates"}
        </Button>
        <span aria-live="polite">{status}</span>
      </div>
    </Card>
  );
}
