import { useEffect } from "react";
import { Icon } from "../ui/Icon";
import { Button } from "../ui/controls";
import { progressText, progressWidth } from "./format";
import { useUpdateCheck } from "./updateCheck";
import { promptVisible } from "./updateStore";

// The dialog that offers an available update.
export function UpdatePrompt() {
  const u = useUpdateCheck();
  const shown = promptVisible(u);
  const { isInstalling, dismiss } = u;

  useEffect(() => {
    if (!shown || isInstalling) return;
    const onKey = (e: KeyboardEvent) => {
      if (e.key === "Escape") dismiss();
    };
    document.addEventListener("keydown", onKey);
    return () => document.removeEventListener("keydown", onKey);
  }, [shown, isInstalling, dismiss]);

  if (!shown || !u.availableUpdate) return null;
  const update = u.availableUpdate;
  const width = progressWidth(u.downloadedBytes, u.contentLength);

  return (
    <div className="fixed inset-0 z-50 flex items-center justify-center bg-black/60 p-4 backdrop-blur-sm">
      <div
        role="dialog"
        aria-modal="true"
        aria-labelledby="update-prompt-title"
        className="flex w-full max-w-lg flex-col gap-4 rounded-2xl border border-white/10 bg-slate-900/95 p-6 shadow-2xl"
      >
        <div className="flex items-start justify-between gap-4">
          <div>
            <h2 id="update-prompt-title" className="font-display text-xl font-semibold text-white">
              Update available
            </h2>
            <p className="text-sm text-white/70">
              v{update.currentVersion} → v{update.version}
            </p>
          </div>
          {!u.isInstalling && (
            <button
              type="button"
              aria-label="Dismiss update prompt"
              onClick={dismiss}
              className="rounded-md p-1 text-white/60 hover:bg-white/10 hover:text-white"
            >
              <Icon name="close" />
            </button>
          )}
        </div>
        {update.body ? (
          <div className="max-h-48 overflow-y-auto rounded-lg bg-black/25 p-3 text-sm whitespace-pre-wrap text-white/80">
            {update.body}
          </div>
        ) : (
          <p className="text-sm text-white/55 italic">No release notes provided.</p>
        )}
        {u.errorMessage && (
          <p role="alert" className="text-sm text-red-300">
            Install failed: {u.errorMessage}
          </p>
        )}
        {u.isInstalling && (
          <div className="flex flex-col gap-1.5">
            <p className="text-sm text-white/75" aria-live="polite">
              {progressText(u.downloadedBytes, u.contentLength)}
            </p>
            {width != null && (
              <div className="h-1.5 overflow-hidden rounded-full bg-white/10">
                <div className="h-full rounded-full bg-accent-400" style={{ width: `${width}%` }} />
              </div>
            )}
          </div>
        )}
        <div className="flex justify-end gap-2">
          <Button disabled={u.isInstalling} onClick={dismiss}>
            Later
          </Button>
          <Button primary disabled={u.isInstalling} onClick={() => void u.installAndRelaunch()}>
            {u.isInstalling ? "Installing…" : "Install and restart"}
          </Button>
        </div>
      </div>
    </div>
  );
}
