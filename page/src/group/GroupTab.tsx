import { lazy, memo, Suspense, useEffect, useMemo, useState, type FormEvent, type ReactNode } from "react";
import { useQuery } from "@tanstack/react-query";
import { openSteamFriendGame } from "../api/direct";
import { useFriendAdd, useFriendRemove } from "../api/mutations";
import {
  currentUserQuery,
  downloadEstimateQuery,
  groupFriendsQuery,
  groupMembersQuery,
  groupPlayingQuery,
  groupSharedQuery,
  machinesQuery,
  priceQuery,
  settingsQuery,
} from "../api/queries";
import { useSettingWrite } from "../api/settingsWrite";
import type { User } from "../api/types";
import { lastPlayedOn, type GameDetailRecord, type MachinesAnswer } from "../details/record";
import { DownloadEstimateLabel, MultiplayerBadge, PulsingDot } from "../games/Art";
import { playtimeText, priceStatus, type PriceFields } from "../games/format";
import { displayName, type MultiplayerStatus } from "../games/library";
import { useMetadataBundle } from "../games/useMetadataBundle";
import { Avatar } from "../ui/Avatar";
import { Segmented } from "../ui/Segmented";
import { Icon } from "../ui/Icon";
import { Skeleton } from "../ui/Skeleton";
import { FriendsPlayingSection } from "./FriendsPlaying";
import { PollDialogs, PollsList, type PollDialogState } from "../polls/PollsList";
import {
  addFailureText,
  filterShared,
  GROUP_LIMIT,
  INITIAL_SORT,
  joinFailureText,
  nextSort,
  sortShared,
  type Friend,
  type MemberPlaying,
  type OwnershipFilter,
  type Person,
  type SharedGame,
  type SharedGames,
  type SharedSort,
  type SortColumn,
} from "./model";

const GameDetailDialog = lazy(() => import("../details/GameDetailDialog"));
const GameActionsMenu = lazy(() => import("../details/GameActionsMenu"));

// The home tab "Group".
// Kept from rendering again when the frame around it does (a keystroke in the
// search box renders the frame).
export default memo(function GroupTab() {
  const host = useQuery(currentUserQuery());
  if (!host.data) return null;
  return <GroupContent host={host.data} />;
});

function GroupContent({ host }: { host: User }) {
  const settings = useQuery(settingsQuery());
  const members = useQuery(groupMembersQuery<Person[]>());
  const shared = useQuery(groupSharedQuery<SharedGames>());
  const memberList = useMemo(() => members.data ?? [], [members.data]);
  const writeOwnership = useSettingWrite("group_ownership_filter");
  const ownership: OwnershipFilter = settings.data?.group_ownership_filter === "some" ? "some" : "all";
  const [multiplayer, setMultiplayer] = useState<"all" | "multiplayer">("all");
  const [sort, setSort] = useState<SharedSort>(INITIAL_SORT);
  const [drawer, setDrawer] = useState(false);
  const [pollDialogs, setPollDialogs] = useState<PollDialogState>({ creating: false, open: null });

  const ids = useMemo(() => (shared.data?.games ?? []).map((g) => g.app_id).filter((id) => id > 0), [shared.data]);
  const { map: metadata } = useMetadataBundle(ids);
  const statusOf = (appId: number): MultiplayerStatus => {
    const m = metadata.get(appId);
    if (!m || m.is_multiplayer == null) return "unknown";
    return m.is_multiplayer ? "multiplayer" : "single_player";
  };
  const games = shared.data?.games ?? [];
  const shown = sortShared(
    filterShared(games, ownership, multiplayer === "multiplayer", (id) => statusOf(id) === "multiplayer"),
    sort,
  );
  const count = shared.data ? `${shown.length} of ${games.length} shared` : null;

  useEffect(() => {
    if (!drawer) return;
    const onKey = (e: KeyboardEvent) => e.key === "Escape" && setDrawer(false);
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [drawer]);

  const panel = (
    <div className="flex flex-col gap-5">
      <section aria-label="Shared games" className="flex flex-col gap-2">
        <h2 className="text-sm font-semibold tracking-wide text-white/80 uppercase">Shared games</h2>
        <Segmented
          label="Owners"
          value={ownership}
          onChoose={(v) => writeOwnership.mutate(v)}
          options={[
            { key: "all", label: "All members" },
            { key: "some", label: "Some members" },
          ]}
        />
        <Segmented
          label="Multiplayer filter"
          value={multiplayer}
          onChoose={setMultiplayer}
          options={[
            { key: "all", label: "All games" },
            { key: "multiplayer", label: "Multiplayer" },
          ]}
        />
        {count && <p className="text-sm text-white/60 tabular-nums">{count}</p>}
      </section>
      <section aria-label="Your group" className="flex flex-col gap-2">
        <h2 className="text-sm font-semibold tracking-wide text-white/80 uppercase">
          Your group ({memberList.length + 1} / {GROUP_LIMIT})
        </h2>
        <MemberList host={host} members={memberList} privateIds={shared.data?.private_member_ids ?? []} />
      </section>
      <PollsList
        onCreate={() => setPollDialogs((s) => ({ ...s, creating: true }))}
        onOpen={(open) => setPollDialogs((s) => ({ ...s, open }))}
      />
      <section aria-label="Add friends" className="flex flex-col gap-2">
        <h2 className="text-sm font-semibold tracking-wide text-white/80 uppercase">Add friends</h2>
        <AddFriends />
      </section>
    </div>
  );

  return (
    <div className="flex gap-6 lg:h-[calc(100vh-9rem)]">
      {drawer && (
        <div
          data-testid="drawer-backdrop"
          className="fixed inset-0 z-40 bg-black/60 lg:hidden"
          onClick={() => setDrawer(false)}
        />
      )}
      {/* One panel: a column from 1024 px, a drawer below when opened. */}
      <aside
        aria-label="Filters & group"
        className={`${drawer ? "fixed inset-y-0 left-0 z-50 flex w-[22rem] max-w-[85vw] flex-col gap-3 border-r border-white/10 bg-neutral-950 p-4 shadow-2xl" : "hidden"} overflow-y-auto lg:static lg:z-auto lg:block lg:w-[22rem] lg:max-w-[22rem] lg:shrink-0 lg:border-0 lg:bg-transparent lg:p-0 lg:pr-1 lg:shadow-none`}
      >
        {drawer && (
          <button
            type="button"
            onClick={() => setDrawer(false)}
            className="flex items-center gap-1.5 self-end rounded-lg border border-white/10 bg-white/5 px-3 py-1.5 text-sm text-white/80 hover:bg-white/10 lg:hidden"
          >
            <Icon name="close" size={14} />
            Close panel
          </button>
        )}
        {panel}
      </aside>
      <PollDialogs state={pollDialogs} members={memberList} onChange={setPollDialogs} />
      <div className="flex min-w-0 flex-1 flex-col gap-5 lg:overflow-y-auto">
        <div className="flex items-center gap-3 lg:hidden">
          <button
            type="button"
            onClick={() => setDrawer(true)}
            className="flex items-center gap-1.5 rounded-lg border border-white/10 bg-white/5 px-3 py-1.5 text-sm text-white/85 hover:bg-white/10"
          >
            <Icon name="filter" size={14} />
            Filters &amp; group
          </button>
          {count && <span className="text-sm text-white/60 tabular-nums">{count}</span>}
        </div>
        <FriendsPlayingSection form="full" />
        {shared.data && shared.data.private_member_ids.length > 0 && (
          <Notice>
            A Steam API key can&apos;t bypass other users&apos; privacy. Members with private Game Details are excluded from
            the union. Ask them to set Game Details to <strong>Public</strong> in Steam → Privacy Settings to include their
            library.
          </Notice>
        )}
        {shared.isPending ? (
          <div role="status" aria-label="Fetching each member's library" className="flex flex-col gap-2">
            {Array.from({ length: 8 }, (_, i) => (
              <Skeleton key={i} className="h-9" />
            ))}
          </div>
        ) : shared.isError ? (
          <p role="alert" className="rounded-xl border border-rose-300/30 bg-rose-500/10 p-4 text-sm text-rose-100">
            Could not compute shared games: {String(shared.error)}
          </p>
        ) : (
          <SharedTable
            host={host}
            members={memberList}
            data={shared.data}
            games={shown}
            sort={sort}
            onSort={(c) => setSort((s) => nextSort(s, c))}
            ownership={ownership}
            statusOf={statusOf}
            metadata={metadata}
          />
        )}
      </div>
    </div>
  );
}

export function Notice({ children }: { children: ReactNode }) {
  return (
    <p className="rounded-xl border border-amber-300/30 bg-amber-400/10 px-4 py-3 text-sm text-amber-100">{children}</p>
  );
}

// ---- members ---------------------------------------------------------------

function MemberList({ host, members, privateIds }: { host: User; members: Person[]; privateIds: string[] }) {
  const playing = useQuery(groupPlayingQuery<MemberPlaying[]>(members.length > 0));
  const remove = useFriendRemove();
  const [joinFailure, setJoinFailure] = useState<{ steamId: string; text: string } | null>(null);
  const join = (steamId: string) => {
    setJoinFailure(null);
    openSteamFriendGame(steamId).catch((e: unknown) => setJoinFailure({ steamId, text: joinFailureText(String(e)) }));
  };
  return (
    <ul className="flex flex-col gap-1.5">
      <li className="flex items-center gap-2.5 rounded-lg bg-white/5 px-2.5 py-2">
        <Avatar url={host.avatar_url} />
        <div className="min-w-0">
          <p className="truncate text-sm font-medium">{host.persona_name}</p>
          <p className="text-xs text-white/55">You (host)</p>
        </div>
      </li>
      {members.length === 0 && <li className="px-1 text-sm text-white/60">No friends in the group yet. Add some below.</li>}
      {members.map((m) => {
        const now = playing.data?.find((p) => p.steam_id === m.steam_id);
        return (
          <li key={m.steam_id} className="flex flex-col gap-1 rounded-lg bg-white/5 px-2.5 py-2">
            <div className="flex items-center gap-2.5">
              <Avatar url={m.avatar_url} />
              <div className="min-w-0 flex-1">
                <p className="truncate text-sm font-medium">{m.persona_name}</p>
                {now && (
                  <p className="flex items-center gap-1.5 text-xs text-emerald-300">
                    <PulsingDot />
                    <span className="truncate">Playing {now.game_name}</span>
                  </p>
                )}
                {privateIds.includes(m.steam_id) && (
                  <p className="text-xs text-amber-200/80">Private profile — library unavailable</p>
                )}
              </div>
              {now && (
                <button
                  type="button"
                  aria-label={`Join ${m.persona_name} in ${now.game_name}`}
                  title="Joins their game through Steam"
                  onClick={() => join(m.steam_id)}
                  className="rounded-md bg-emerald-500/20 px-2 py-1 text-xs font-semibold text-emerald-100 hover:bg-emerald-500/30"
                >
                  Join
                </button>
              )}
              <button
                type="button"
                aria-label={`Remove ${m.persona_name}`}
                title="Remove from group"
                disabled={remove.isPending}
                onClick={() => remove.mutate(m.steam_id)}
                className="rounded-md p-1 text-white/50 hover:bg-white/10 hover:text-white disabled:opacity-40"
              >
                <Icon name="close" size={14} />
              </button>
            </div>
            {joinFailure?.steamId === m.steam_id && (
              <p role="alert" className="text-xs text-rose-200">
                {joinFailure.text}
              </p>
            )}
          </li>
        );
      })}
    </ul>
  );
}

// ---- adding friends --------------------------------------------------------

function AddFriends() {
  const friends = useQuery(groupFriendsQuery<Friend[]>());
  const add = useFriendAdd();
  const [search, setSearch] = useState("");
  const [typed, setTyped] = useState("");
  const failure = add.error != null ? addFailureText(String(add.error)) : null;

  const submit = (e: FormEvent) => {
    e.preventDefault();
    const input = typed.trim();
    if (!input || add.isPending) return;
    add.mutate(input, { onSuccess: () => setTyped("") });
  };

  const term = search.trim().toLowerCase();
  const list = friends.data ?? [];
  const matching = list.filter((f) => f.persona_name.toLowerCase().includes(term));

  return (
    <div className="flex flex-col gap-3">
      {friends.isPending ? (
        <div role="status" aria-label="Loading friends" className="flex flex-col gap-1.5">
          {Array.from({ length: 5 }, (_, i) => (
            <Skeleton key={i} className="h-8" />
          ))}
        </div>
      ) : friends.isError ? (
        <p className="text-sm text-rose-200">Could not load friends list.</p>
      ) : list.length === 0 ? (
        <p className="text-sm text-white/60">
          Your Steam friends list is empty or private. Use the SteamID / vanity input below instead.
        </p>
      ) : (
        <>
          <input
            type="search"
            value={search}
            onChange={(e) => setSearch(e.target.value)}
            placeholder="Search your friends…"
            aria-label="Search your friends…"
            className="h-8 rounded-lg border border-white/10 bg-black/30 px-2.5 text-sm placeholder:text-white/40"
          />
          {matching.length === 0 ? (
            <p className="text-sm text-white/60">No friends match.</p>
          ) : (
            <ul aria-label="Friends" className="flex max-h-72 flex-col gap-1 overflow-y-auto">
              {matching.map((f) => (
                <li key={f.steam_id} className="flex items-center gap-2.5 rounded-lg px-1.5 py-1 hover:bg-white/5">
                  <Avatar url={f.avatar_url} className="h-7 w-7" />
                  <span className="min-w-0 flex-1 truncate text-sm">{f.persona_name}</span>
                  {f.in_group ? (
                    <span className="text-xs text-white/50">In group</span>
                  ) : (
                    <button
                      type="button"
                      aria-label={`Add ${f.persona_name}`}
                      title="Add to group"
                      disabled={add.isPending}
                      onClick={() => add.mutate(f.steam_id)}
                      className="rounded-md bg-accent-400/20 px-2 py-0.5 text-xs font-semibold text-accent-100 hover:bg-accent-400/30 disabled:opacity-40"
                    >
                      Add
                    </button>
                  )}
                </li>
              ))}
            </ul>
          )}
        </>
      )}
      <form onSubmit={submit} aria-label="Or add by SteamID / vanity URL" className="flex flex-col gap-1.5">
        <label htmlFor="group-add-id" className="text-xs text-white/60">
          Or add by SteamID / vanity URL
        </label>
        <div className="flex gap-2">
          <input
            id="group-add-id"
            value={typed}
            onChange={(e) => setTyped(e.target.value)}
            placeholder="76561197960287930 or gabelogannewell"
            className="h-8 min-w-0 flex-1 rounded-lg border border-white/10 bg-black/30 px-2.5 text-sm placeholder:text-white/35"
          />
          <button
            type="submit"
            disabled={add.isPending || typed.trim() === ""}
            className="rounded-lg bg-accent-400 px-3 text-sm font-semibold text-black hover:bg-accent-300 disabled:opacity-50"
          >
            {add.isPending ? "Adding…" : "Add"}
          </button>
        </div>
        {failure && (
          <p role="alert" className="text-sm text-rose-200">
            {failure}
          </p>
        )}
      </form>
    </div>
  );
}

// ---- the shared-games table ------------------------------------------------

const COLUMNS: { key: SortColumn; label: string; align: string }[] = [
  { key: "name", label: "Game", align: "text-left" },
  { key: "installed", label: "Installed", align: "text-right" },
  { key: "playtime", label: "Total playtime", align: "text-right" },
];

interface Chosen {
  appId: number;
}

function SharedTable({
  host,
  members,
  data,
  games,
  sort,
  onSort,
  ownership,
  statusOf,
  metadata,
}: {
  host: User;
  members: Person[];
  data: SharedGames;
  games: SharedGame[];
  sort: SharedSort;
  onSort: (c: SortColumn) => void;
  ownership: OwnershipFilter;
  statusOf: (appId: number) => MultiplayerStatus;
  metadata: ReturnType<typeof useMetadataBundle>["map"];
}) {
  const [chosen, setChosen] = useState<Chosen | null>(null);
  const [menu, setMenu] = useState<{ appId: number; x: number; y: number; installed: boolean } | null>(null);
  const visible = useMemo(
    () => [host as Person, ...members.filter((m) => !data.private_member_ids.includes(m.steam_id))],
    [host, members, data.private_member_ids],
  );
  const chosenGame = chosen ? data.games.find((g) => g.app_id === chosen.appId) : undefined;
  if (chosen && !chosenGame) setChosen(null);

  if (games.length === 0) {
    return (
      <p className="rounded-xl border border-white/10 bg-black/20 px-6 py-10 text-center text-white/65">
        No games match the current filters.
      </p>
    );
  }
  return (
    <>
      <table className="w-full border-separate border-spacing-0 text-sm">
        <thead>
          <tr className="text-white/60">
            {COLUMNS.map((c) => (
              <th key={c.key} scope="col" className={`${c.align} border-b border-white/10 px-2 py-2 font-medium`}>
                <button
                  type="button"
                  onClick={() => onSort(c.key)}
                  aria-sort={sort.column === c.key ? (sort.ascending ? "ascending" : "descending") : undefined}
                  className="hover:text-white"
                >
                  {c.label}
                  {sort.column === c.key && (sort.ascending ? " ↑" : " ↓")}
                </button>
              </th>
            ))}
            {ownership === "some" && (
              <th scope="col" className="border-b border-white/10 px-2 py-2 text-left font-medium">
                Owners
              </th>
            )}
          </tr>
        </thead>
        <tbody>
          {games.map((g) => {
            const hostOwns = g.owners.some((o) => o.steam_id === host.steam_id);
            const name = displayName(g.app_id, g.name);
            return (
              <tr
                key={g.app_id}
                onClick={() => setChosen({ appId: g.app_id })}
                onContextMenu={(e) => {
                  e.preventDefault();
                  setMenu({ appId: g.app_id, x: e.clientX, y: e.clientY, installed: g.host_installed });
                }}
                className="cursor-pointer hover:bg-white/5"
              >
                <td className="border-b border-white/5 px-2 py-1.5">
                  <div className="flex min-w-0 items-center gap-2">
                    {g.icon_url ? (
                      <img src={g.icon_url} alt="" className="h-6 w-6 shrink-0 rounded" />
                    ) : (
                      <span aria-hidden="true" className="h-6 w-6 shrink-0 rounded bg-white/10" />
                    )}
                    <span title={name} className="truncate">
                      {name}
                    </span>
                    <MultiplayerBadge status={statusOf(g.app_id)} compact />
                    {!hostOwns && (
                      <span
                        title="Steam price available — click for details"
                        aria-label="Steam price available"
                        className="rounded bg-emerald-400/15 px-1 text-[11px] font-semibold text-emerald-200"
                      >
                        $
                      </span>
                    )}
                  </div>
                </td>
                <td className="border-b border-white/5 px-2 py-1.5 text-right tabular-nums">
                  {g.host_installed ? (
                    <span className="text-xs text-emerald-200">You</span>
                  ) : (
                    <DownloadEstimateLabel appId={g.app_id} compact />
                  )}
                </td>
                <td className="border-b border-white/5 px-2 py-1.5 text-right tabular-nums text-white/80">
                  {g.total_playtime_minutes === 0 ? "—" : playtimeText(g.total_playtime_minutes)}
                </td>
                {ownership === "some" && (
                  <td className="border-b border-white/5 px-2 py-1.5">
                    <div className="flex gap-1">
                      {visible.map((p) => {
                        const owns = g.owners.some((o) => o.steam_id === p.steam_id);
                        return (
                          <span
                            key={p.steam_id}
                            role="img"
                            aria-label={`${p.persona_name}${owns ? " owns" : " does not own"} this game`}
                            title={owns ? p.persona_name : `${p.persona_name} — does not own`}
                            className={owns ? "rounded-full ring-2 ring-emerald-400" : "opacity-30 grayscale"}
                          >
                            <Avatar url={p.avatar_url} className="h-5 w-5" />
                          </span>
                        );
                      })}
                    </div>
                  </td>
                )}
              </tr>
            );
          })}
        </tbody>
      </table>
      <Suspense fallback={null}>
        {menu && (
          <GameActionsMenu
            appId={menu.appId}
            x={menu.x}
            y={menu.y}
            installed={false}
            running={false}
            lightingItem={false}
            onLighting={() => {}}
            onClose={() => setMenu(null)}
          />
        )}
        {chosenGame && (
          <SharedGameDialog
            game={chosenGame}
            host={host}
            visible={visible}
            status={statusOf(chosenGame.app_id)}
            metadata={metadata}
            onClose={() => setChosen(null)}
          />
        )}
      </Suspense>
    </>
  );
}

// The detail dialog of one shared game.
function SharedGameDialog({
  game,
  host,
  visible,
  status,
  metadata,
  onClose,
}: {
  game: SharedGame;
  host: User;
  visible: Person[];
  status: MultiplayerStatus;
  metadata: ReturnType<typeof useMetadataBundle>["map"];
  onClose: () => void;
}) {
  const hostOwns = game.owners.some((o) => o.steam_id === host.steam_id);
  const settings = useQuery(settingsQuery());
  const playSync = settings.data?.play_sync_enabled === true;
  const machines = useQuery(machinesQuery<MachinesAnswer>(playSync));
  const estimate = useQuery(downloadEstimateQuery<{ size_bytes?: number | null }>(game.app_id));
  const price = useQuery(priceQuery<PriceFields>(game.app_id, !hostOwns));
  const meta = metadata.get(game.app_id);
  const people = new Map(visible.map((p) => [p.steam_id, p]));
  const record: GameDetailRecord = {
    appId: game.app_id,
    name: game.name,
    sizeBytes: estimate.data?.size_bytes ?? null,
    showSizeWhenNull: true,
    isInstalled: game.host_installed,
    multiplayerStatus: status,
    ...(hostOwns ? {} : { priceStatus: priceStatus(price.data) }),
    hasPendingUpdate: false,
    isRunning: false,
    isOwned: hostOwns,
    owners: game.owners.flatMap((o) => {
      const p = people.get(o.steam_id);
      return p
        ? [{ steamId: p.steam_id, personaName: p.persona_name, avatarUrl: p.avatar_url, playtimeMinutes: o.playtime_minutes }]
        : [];
    }),
    totalPlaytimeMinutes: game.total_playtime_minutes,
    lastPlayedOn: playSync ? lastPlayedOn(machines.data, game.app_id) : [],
    art: meta ? { cover_url: meta.cover_url, header_url: meta.header_url, hero_url: meta.hero_url } : null,
  };
  return <GameDetailDialog record={record} onClose={onClose} />;
}
