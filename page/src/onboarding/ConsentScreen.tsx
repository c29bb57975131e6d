import { useInstallationSizesOptOut } from "../api/mutations";
import { useSettingWrite } from "../api/settingsWrite";
import { Logo } from "../ui/Logo";
import { FirstRunLayout } from "./FirstRunLayout";

// Signed in, onboarding not completed: the install-size question. Whatever
// the opt-out call answers, onboarding is then marked completed.
export function ConsentScreen() {
  const optOut = useInstallationSizesOptOut();
  const complete = useSettingWrite("onboarding_completed");
  const busy = optOut.isPending || complete.isPending;

  const choose = (value: boolean) => {
    optOut.mutate(value, { onSettled: () => complete.mutate(true) });
  };

  return (
    <FirstRunLayout>
      <section className="flex w-full max-w-2xl flex-col gap-6">
        <div className="flex items-center gap-3">
          <Logo size={36} />
          <h1 className="text-2xl font-semibold tracking-tight">Welcome to Quillmarsh</h1>
        </div>
        <div className="flex flex-col gap-4 rounded-2xl border border-white/10 bg-black/30 p-7 shadow-2xl backdrop-blur">
          <h2 className="text-xl font-semibold">Help others estimate download times?</h2>
          <p className="text-sm leading-relaxed text-accent-100/90">
            Quillmarsh can send the on-disk size of games you have installed to a shared community pool, so other
            users can estimate how long an uninstalled game would take to download on their connection.
          </p>
          <div className="flex flex-col gap-3 rounded-xl border border-white/10 bg-black/25 p-4 text-sm leading-relaxed text-white/80">
            <p>
              <strong className="text-white">What we send:</strong> the Steam app ID, the on-disk size in bytes, your
              operating system (Linux or Windows), and a random anonymous ID generated the first time you run
              Quillmarsh.
            </p>
            <p>
              <strong className="text-white">What we never send:</strong> your SteamID, your persona name, your full
              game list, your API key, or anything that could identify you.
            </p>
            <p>You can change this any time from Settings → Share install sizes.</p>
          </div>
          <div className="flex flex-wrap justify-end gap-3">
            <button
              type="button"
              disabled={busy}
              onClick={() => choose(true)}
              className="rounded-lg border border-white/15 px-4 py-2.5 text-sm font-medium text-white/90 transition hover:bg-white/10 focus-visible:outline-2 focus-visible:outline-accent-200 disabled:cursor-not-allowed disabled:opacity-50"
            >
              No thanks
            </button>
            <button
              type="button"
              disabled={busy}
              onClick={() => choose(false)}
              className="rounded-lg bg-accent-400 px-4 py-2.5 text-sm font-semibold text-accent-950 transition hover:bg-accent-300 focus-visible:outline-2 focus-visible:outline-offset-2 focus-visible:outline-accent-200 disabled:cursor-not-allowed disabled:opacity-50"
            >
              Share install sizes
            </button>
          </div>
        </div>
      </section>
    </FirstRunLayout>
  );
}
