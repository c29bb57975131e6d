import { useId, useState, type FormEvent } from "react";
import { useApiKeySet } from "../api/mutations";
import { openExternal } from "../api/direct";
import { Icon } from "../ui/Icon";
import { Logo } from "../ui/Logo";
import { FirstRunLayout } from "./FirstRunLayout";
import { STEAM_API_KEY_PAGE, keyCheckMessage } from "./messages";

// First run, no key stored: asks for the Steam Web API key and checks it.
export function ApiKeyScreen() {
  const [key, setKey] = useState("");
  const check = useApiKeySet();
  const fieldId = useId();
  const messageId = useId();

  const submit = (e: FormEvent) => {
    e.preventDefault();
    if (check.isPending || key.trim() === "") return;
    check.mutate(key);
  };

  const rejected = check.data && !check.data.valid ? keyCheckMessage(check.data.error) : null;
  const failed = check.isError ? `Unexpected error: ${check.error}` : null;

  return (
    <FirstRunLayout>
      <section className="w-full max-w-[32rem] rounded-2xl border border-white/10 bg-black/30 p-8 shadow-2xl backdrop-blur">
        <div className="mb-5 flex items-center gap-3">
          <Logo size={40} />
          <h1 className="text-2xl font-semibold tracking-tight">Welcome to Quillmarsh</h1>
        </div>
        <p className="mb-5 text-sm leading-relaxed text-accent-100/90">
          To read your Steam library, Quillmarsh needs your personal Steam Web API key. The key stays in your
          system keychain and is only used to talk to Steam from this machine.
        </p>
        <button
          type="button"
          className="mb-5 inline-flex items-center gap-1.5 text-sm font-medium text-accent-300 underline-offset-4 hover:text-accent-200 hover:underline focus-visible:outline-2 focus-visible:outline-accent-300"
          onClick={() => {
            openExternal(`https://${STEAM_API_KEY_PAGE}`).catch(() => {});
          }}
        >
          Get a key from {STEAM_API_KEY_PAGE}
          <Icon name="external" size={14} />
        </button>
        <form onSubmit={submit} className="flex flex-col gap-3">
          <label htmlFor={fieldId} className="sr-only">
            Steam Web API key
          </label>
          <input
            id={fieldId}
            type="password"
            autoComplete="off"
            spellCheck={false}
            autoCapitalize="off"
            autoCorrect="off"
            placeholder="Paste your Steam Web API key"
            value={key}
            onChange={(e) => setKey(e.target.value)}
            aria-describedby={rejected || failed ? messageId : undefined}
            className="w-full rounded-lg border border-white/15 bg-black/30 px-3 py-2.5 font-mono text-sm text-white placeholder:font-sans placeholder:text-white/40 focus:border-accent-300 focus:outline-none focus:ring-2 focus:ring-accent-300/40"
          />
          {(rejected || failed) && (
            <div id={messageId} role="alert" className="flex flex-col gap-1 text-sm text-rose-300">
              {rejected && <p>{rejected}</p>}
              {failed && <p>{failed}</p>}
            </div>
          )}
          <button
            type="submit"
            disabled={check.isPending || key.trim() === ""}
            className="rounded-lg bg-accent-400 px-4 py-2.5 text-sm font-semibold text-accent-950 transition hover:bg-accent-300 focus-visible:outline-2 focus-visible:outline-offset-2 focus-visible:outline-accent-200 disabled:cursor-not-allowed disabled:opacity-50"
          >
            {check.isPending ? "Validating with Steam…" : "Validate & save"}
          </button>
        </form>
      </section>
    </FirstRunLayout>
  );
}
