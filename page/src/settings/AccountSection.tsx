import { useState } from "react";
import { useIsMutating, useQuery } from "@tanstack/react-query";
import { keys } from "../api/keys";
import { useApiKeySet, useAuthSignOut, useLibraryRefresh } from "../api/mutations";
import { apiKeyStatusQuery, libraryQuery, pingQuery, settingsQuery } from "../api/queries";
import { useSettingWrite } from "../api/settingsWrite";
import { AccountPanel } from "../account/AccountPanel";
import { AppUpdatesSection } from "../updates/AppUpdatesSection";
import { IndeterminateBar, Skeleton } from "../ui/Skeleton";
import { formatAgo } from "../ui/timeText";
import { apiKeyMessage, regionOptions } from "./format";
import { Button, Card, Divider, Explain, LinkButton } from "../ui/controls";

function SteamKeyCard() {
  const status = useQuery(apiKeyStatusQuery());
  const setKey = useApiKeySet();
  const signOut = useAuthSignOut();
  const [open, setOpen] = useState(false);
  const [text, setText] = useState("");
  const [message, setMessage] = useState<string | null>(null);

  const close = () => {
    setOpen(false);
    setText("");
    setMessage(null);
  };
  const submit = (e: React.FormEvent) => {
    e.preventDefault();
    if (text.trim() === "" || setKey.isPending) return;
    setMessage(null);
    setKey.mutate(text, {
      onSuccess: (answer) => {
        if (answer.valid) close();
        else setMessage(apiKeyMessage(answer.error));
      },
    });
  };

  return (
    <Card title="Account">
      <Explain>
        Your Steam Web API key is stored in your system keychain and never leaves this machine except to talk to Steam.
      </Explain>
      <p className="text-sm text-white/80">
        API key: <span className="text-white">{status.data?.present ? "Saved" : "Not set"}</span>
      </p>
      {open ? (
        <form onSubmit={submit} className="flex flex-col gap-2">
          <div className="flex flex-wrap gap-2">
            <input
              type="password"
              autoComplete="off"
              spellCheck={false}
              placeholder="Paste new Steam Web API key"
              aria-label="Paste new Steam Web API key"
              value={text}
              onChange={(e) => setText(e.target.value)}
              className="h-9 min-w-0 flex-1 rounded-lg border border-white/15 bg-black/25 px-3 text-sm text-white placeholder:text-white/40 focus:border-accent-300 focus:outline-none"
            />
            <Button primary type="submit" disabled={setKey.isPending || text.trim() === ""}>
              {setKey.isPending ? "Validating…" : "Save key"}
            </Button>
            <Button onClick={close}>Cancel</Button>
          </div>
          {message && (
            <p role="alert" className="text-sm text-red-300">
              {message}
            </p>
          )}
        </form>
      ) : (
        <div>
          <LinkButton onClick={() => setOpen(true)}>Replace API key</LinkButton>
        </div>
      )}
      <Divider />
      <div className="flex flex-wrap gap-2">
        <Button disabled={signOut.isPending} onClick={() => signOut.mutate(false)}>
          Sign out
        </Button>
        <Button
          danger
          disabled={signOut.isPending}
          title="Signs out and removes the API key from your system keychain"
          onClick={() => signOut.mutate(true)}
        >
          Sign out and forget key
        </Button>
      </div>
    </Card>
  );
}

function GameDataCard() {
  const library = useQuery(libraryQuery());
  const refresh = useLibraryRefresh();
  const updating = useIsMutating({ mutationKey: keys.metadataRefresh() }) > 0;
  const fetchedAt = library.data?.fetched_at ?? 0;
  return (
    <Card title="Game data">
      <div className="flex flex-wrap items-center justify-between gap-3">
        <div className="text-sm">
          <p className="text-white">Library</p>
          <p className="text-white/60">
            {library.data?.source === "stale_cache" && <span className="text-amber-300">Cached · </span>}
            {fetchedAt > 0 ? `Updated ${formatAgo(fetchedAt)}` : "Not loaded yet"}
          </p>
        </div>
        <Button icon="refresh" spin={refresh.isPending} disabled={refresh.isPending} onClick={() => refresh.mutate()}>
          {refresh.isPending ? "Refreshing…" : "Refresh library"}
        </Button>
      </div>
      <Divider />
      <div className="flex flex-col gap-2 text-sm">
        <div className="flex items-center justify-between">
          <p className="text-white">Metadata</p>
          <p className="text-white/60">{updating ? "Updating…" : "Up to date"}</p>
        </div>
        <div role="progressbar" aria-label="Game metadata refresh" aria-busy={updating}>
          {updating ? <IndeterminateBar /> : <div className="h-1 rounded-full bg-white/10" />}
        </div>
        <Explain>
          Multiplayer flags and current Steam prices refresh in the background after your library loads. The bar animates
          while a refresh is in flight; otherwise the local cache is fresh.
        </Explain>
      </div>
    </Card>
  );
}

let regionsCache: { code: string; name: string }[] | null = null;

function StoreRegionCard() {
  const settings = useQuery(settingsQuery());
  const write = useSettingWrite("store_region");
  const [regions] = useState(() => (regionsCache ??= regionOptions()));
  return (
    <Card title="Store region">
      <Explain>
        Prices for games you don&apos;t own come from this country&apos;s Steam store. Automatic uses the country on your Steam
        profile when it&apos;s public, otherwise the United States.
      </Explain>
      <select
        aria-label="Store region"
        value={settings.data?.store_region ?? ""}
        onChange={(e) => write.mutate(e.target.value === "" ? null : e.target.value)}
        className="h-9 w-full max-w-xs rounded-lg border border-white/15 bg-slate-900 px-2 text-sm text-white"
      >
        <option value="">Automatic</option>
        {regions.map((r) => (
          <option key={r.code} value={r.code}>
            {r.name}
          </option>
        ))}
      </select>
    </Card>
  );
}

function AboutCard() {
  const ping = useQuery(pingQuery());
  return (
    <Card title="About">
      {ping.data ? (
        <p className="text-sm text-white/75">
          <span className="font-medium text-white">{ping.data.name}</span> v{ping.data.version}
        </p>
      ) : (
        <Skeleton label="Loading version" className="h-5 w-40" />
      )}
    </Card>
  );
}

export function AccountSection() {
  return (
    <>
      <SteamKeyCard />
      <AccountPanel />
      <GameDataCard />
      <StoreRegionCard />
      <AppUpdatesSection />
      <AboutCard />
    </>
  );
}
