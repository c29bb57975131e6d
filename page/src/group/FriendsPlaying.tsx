import { lazy, Suspense, useMemo, useState } from "react";
import { useQuery } from "@tanstack/react-query";
import { openSteamFriendGame } from "../api/direct";
import { useFriendsPlayingRefresh } from "../api/mutations";
import { friendsPlayingQuery, friendsPresenceQuery, settingsQuery } from "../api/queries";
import { useSettingWrite } from "../api/settingsWrite";
import type { GameDetailRecord } from "../details/record";
import { PulsingDot } from "../games/Art";
import { headerArt } from "../games/art";
import { priceStatus } from "../games/format";
import { Segmented } from "../ui/Segmented";
import { Icon } from "../ui/Icon";
import { Skeleton } from "../ui/Skeleton";
import {
  friendsLine,
  hiddenNoticeLead,
  joinFailureText,
  mergePresence,
  resultAgeText,
  statusLine,
  type FriendsPlaying,
  type PlayingGame,
  type Presence,
} from "./model";

const GameDetailDialog = lazy(() => import("../details/GameDetailDialog"));

type Form = "full" | "compact";

// What friends play: the full form in the group tab, the compact one above the library.
export function FriendsPlayingSection({ form }: { form: Form }) {
  const settings = useQuery(settingsQuery());
  const scope = settings.data?.friends_playing_scope === "friends" ? "friends" : "group";
  const result = useQuery(friendsPlayingQuery<FriendsPlaying>(scope));
  const presence = useQuery(friendsPresenceQuery<Presence[]>(scope, form === "full" && result.data !== undefined));
  const refresh = useFriendsPlayingRefresh();
  const writeScope = useSettingWrite("friends_playing_scope");
  const writeCollapsed = useSettingWrite("friends_playing_library_collapsed");
  const collapsed = settings.data?.friends_playing_library_collapsed === true;
  const [chosen, setChosen] = useState<number | null>(null);
  const [joinFailure, setJoinFailure] = useState<string | null>(null);
  const [now] = useState(() => Date.now());

  const games = useMemo(() => {
    const list = result.data?.games ?? [];
    return form === "full" && presence.data ? mergePresence(list, presence.data) : list;
  }, [result.data, presence.data, form]);

  const data = result.data;
  if (data && data.friend_count === 0) return null;
  if (form === "compact" && (result.isError || (data && data.games.length === 0))) return null;

  const refreshing = refresh.isPending || result.isFetching;
  const retry = () => refresh.mutate(scope);
  const join = (steamId: string) => {
    setJoinFailure(null);
    openSteamFriendGame(steamId).catch((e: unknown) => setJoinFailure(joinFailureText(String(e))));
  };
  const chosenGame = chosen != null ? games.find((g) => g.app_id === chosen) : undefined;
  if (chosen != null && data && !chosenGame) setChosen(null);

  const full = form === "full";
  return (
    <section aria-label="Friends are playing" className="flex min-w-0 flex-col gap-3">
      {full ? (
        <div className="flex flex-wrap items-center gap-3">
          <h2 className="text-lg font-semibold">Friends are playing</h2>
          <Segmented
            label="Whose games"
            value={scope}
            onChoose={(v) => writeScope.mutate(v)}
            options={[
              { key: "group", label: "Group" },
              { key: "friends", label: "All friends" },
            ]}
          />
          <button
            type="button"
            aria-label="Refresh friends' games"
            title="Refresh"
            disabled={refreshing}
            onClick={retry}
            className="ml-auto rounded-lg border border-white/10 bg-white/5 p-1.5 text-white/75 hover:bg-white/10 disabled:opacity-50"
          >
            <Icon name="refresh" size={14} className={refreshing ? "animate-spin" : ""} />
          </button>
        </div>
      ) : (
        <button
          type="button"
          aria-expanded={!collapsed}
          onClick={() => writeCollapsed.mutate(!collapsed)}
          className="flex items-center gap-1.5 self-start text-sm font-semibold text-white/85 hover:text-white"
        >
          Friends are playing
          <Icon name="chevronDown" size={14} className={`transition ${collapsed ? "-rotate-90" : ""}`} />
        </button>
      )}
      {(full || !collapsed) && (
        <>
          {full && data && data.hidden_friends.count > 0 && (
            <p className="rounded-xl border border-amber-300/30 bg-amber-400/10 px-4 py-3 text-sm text-amber-100">
              {hiddenNoticeLead(data.hidden_friends)}
              <strong>Public</strong> in Steam → Privacy Settings.
            </p>
          )}
          {full && data && data.failed_friends > 0 && (
            <p className="text-sm text-white/70">
              Couldn&apos;t load {data.failed_friends === 1 ? "1 friend" : `${data.failed_friends} friends`}{" "}
              <RetryLink onClick={retry} />
            </p>
          )}
          {full && result.isError && (
            <p role="alert" className="text-sm text-rose-200">
              {data ? `Couldn't refresh; showing results from ${resultAgeText(data.fetched_at, now)}.` : "Couldn’t load friends’ games."}{" "}
              <RetryLink onClick={retry} />
            </p>
          )}
          {joinFailure && (
            <p role="alert" className="text-sm text-rose-200">
              {joinFailure}
            </p>
          )}
          {result.isPending && !result.isError && (
            <div role="status" aria-label="Loading friends' games" className="flex gap-3 overflow-hidden">
              {Array.from({ length: full ? 4 : 5 }, (_, i) => (
                <Skeleton key={i} className={full ? "h-44 w-64 shrink-0" : "h-28 w-52 shrink-0"} />
              ))}
            </div>
          )}
          {full && data && data.games.length === 0 && (
            <p className="text-sm text-white/60">
              None of your friends have played an online multiplayer game in the last 2 weeks.
            </p>
          )}
          {games.length > 0 && (
            <ul aria-label="Friends' games" className="flex gap-3 overflow-x-auto pb-2">
              {games.map((g) => (
                <li key={g.app_id} className="flex shrink-0 flex-col gap-1.5">
                  <GameCard game={g} form={form} onOpen={() => setChosen(g.app_id)} />
                  {full &&
                    g.friends
                      .filter((f) => f.playing_now)
                      .map((f) => (
                        <div key={f.steam_id} className="flex w-64 items-center gap-1.5 text-xs">
                          <PulsingDot />
                          <span className="min-w-0 flex-1 truncate">{f.persona_name}</span>
                          <button
                            type="button"
                            title="Joins their game through Steam"
                            aria-label={`Join ${f.persona_name} in ${g.name}`}
                            onClick={() => join(f.steam_id)}
                            className="rounded-md bg-emerald-500/20 px-2 py-0.5 font-semibold text-emerald-100 hover:bg-emerald-500/30"
                          >
                            Join
                          </button>
                        </div>
                      ))}
                </li>
              ))}
            </ul>
          )}
        </>
      )}
      <Suspense fallback={null}>
        {chosenGame && <GameDetailDialog record={detailRecord(chosenGame)} onClose={() => setChosen(null)} />}
      </Suspense>
    </section>
  );
}

function RetryLink({ onClick }: { onClick: () => void }) {
  return (
    <button type="button" onClick={onClick} className="font-semibold text-accent-200 underline hover:text-accent-100">
      Retry
    </button>
  );
}

function GameCard({ game, form, onOpen }: { game: PlayingGame; form: Form; onOpen: () => void }) {
  const [failed, setFailed] = useState<string | null>(null);
  const url = headerArt(game.app_id, { cover_url: game.cover_url, header_url: game.header_url });
  const line = friendsLine(game);
  const status = statusLine(game);
  const full = form === "full";
  const more = game.friends.length - 4;
  return (
    <button
      type="button"
      onClick={onOpen}
      aria-label={`${game.name}: ${line}${status ? `, ${status}` : ""}`}
      className={`${full ? "w-64" : "w-52"} flex flex-col overflow-hidden rounded-xl border border-white/10 bg-white/5 text-left transition hover:border-white/25 hover:bg-white/10`}
    >
      <div className={`relative ${full ? "h-[7.5rem]" : "h-[4.5rem]"} w-full bg-white/5`}>
        {url && failed !== url && (
          <img src={url} alt="" loading="lazy" onError={() => setFailed(url)} className="h-full w-full object-cover" />
        )}
        <div className="absolute bottom-1.5 left-1.5 flex items-center">
          {game.friends.slice(0, 4).map((f, i) => (
            <span
              key={f.steam_id}
              title={f.playing_now ? `${f.persona_name} · Playing now` : f.persona_name}
              className={`${i > 0 ? "-ml-2" : ""} rounded-full ${f.playing_now ? "ring-2 ring-emerald-400" : "ring-2 ring-black/60"}`}
            >
              {f.avatar_url ? (
                <img src={f.avatar_url} alt="" className="h-7 w-7 rounded-full object-cover" />
              ) : (
                <span className="block h-7 w-7 rounded-full bg-white/25" />
              )}
            </span>
          ))}
          {more > 0 && (
            <span className="-ml-2 flex h-7 min-w-7 items-center justify-center rounded-full bg-black/75 px-1 text-[11px] font-semibold ring-2 ring-black/60">
              +{more}
            </span>
          )}
        </div>
      </div>
      <div className="flex flex-col gap-0.5 px-2.5 py-2">
        <span className="truncate text-sm font-semibold">{game.name}</span>
        <span className="truncate text-xs text-white/65">{line}</span>
        {status && <span className="truncate text-xs text-white/50">{status}</span>}
      </div>
    </button>
  );
}

function detailRecord(g: PlayingGame): GameDetailRecord {
  return {
    appId: g.app_id,
    name: g.name,
    sizeBytes: g.download?.size_bytes ?? null,
    showSizeWhenNull: !g.installed,
    isInstalled: g.installed,
    multiplayerStatus: "multiplayer",
    ...(g.owned ? {} : { priceStatus: priceStatus(g.price) }),
    hasPendingUpdate: g.update_pending,
    isRunning: false,
    isOwned: g.owned,
    owners: g.friends.map((f) => ({
      steamId: f.steam_id,
      personaName: f.persona_name,
      avatarUrl: f.avatar_url,
      playtimeMinutes: f.playtime_minutes,
    })),
    lastPlayedOn: [],
    art: { cover_url: g.cover_url, header_url: g.header_url },
  };
}
