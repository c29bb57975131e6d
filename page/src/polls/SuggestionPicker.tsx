import { useEffect, useState } from "react";
import { useQuery } from "@tanstack/react-query";
import { normalizeSearchTerm } from "../api/keys";
import { storeSearchQuery } from "../api/queries";
import { Thumbnail } from "../games/Art";
import { useLibraryList } from "../games/useLibrary";

export interface Pick {
  appId: number;
  name: string;
}

// Library matches first (at most 5), then the store's; games left out never show.
export function SuggestionPicker({
  leaveOut,
  disabled = false,
  onPick,
}: {
  leaveOut: ReadonlySet<number>;
  disabled?: boolean;
  onPick: (pick: Pick) => void;
}) {
  const [text, setText] = useState("");
  const [taken, setTaken] = useState("");
  useEffect(() => {
    const t = setTimeout(() => setTaken(text), 300);
    return () => clearTimeout(t);
  }, [text]);
  const term = normalizeSearchTerm(taken);
  const store = useQuery(storeSearchQuery<Pick[]>(taken));
  const { list } = useLibraryList();

  const searching = term.length >= 2;
  const library = searching
    ? list
        .filter((e) => e.app_id > 0 && !e.bnet && !leaveOut.has(e.app_id) && e.name.toLowerCase().includes(term))
        .slice(0, 5)
    : [];
  const libIds = new Set(library.map((e) => e.app_id));
  const storeMatches = searching
    ? (store.data ?? []).filter((s) => !leaveOut.has(s.appId) && !libIds.has(s.appId))
    : [];
  const lines = [
    ...library.map((e) => ({ appId: e.app_id, name: e.name, owned: true })),
    ...storeMatches.map((s) => ({ ...s, owned: false })),
  ];

  const choose = (p: Pick) => {
    onPick(p);
    setText("");
    setTaken("");
  };

  return (
    <div className="flex flex-col gap-1.5">
      <input
        type="search"
        value={text}
        disabled={disabled}
        onChange={(e) => setText(e.target.value)}
        placeholder="Suggest a game…"
        aria-label="Search for a game to suggest"
        className="h-8 rounded-lg border border-white/10 bg-black/30 px-2.5 text-sm placeholder:text-white/40 disabled:opacity-50"
      />
      {searching && lines.length > 0 && (
        <ul aria-label="Search results" className="flex max-h-56 flex-col gap-0.5 overflow-y-auto">
          {lines.map((l) => (
            <li key={l.appId}>
              <button
                type="button"
                onClick={() => choose({ appId: l.appId, name: l.name })}
                className="flex w-full items-center gap-2 rounded-md px-1.5 py-1 text-left hover:bg-white/10"
              >
                <Thumbnail appId={l.appId} name={l.name} art={null} size="small" />
                <span className="min-w-0 flex-1 truncate text-sm">{l.name}</span>
                <span className="text-xs text-white/50">{l.owned ? "In your library" : "Store"}</span>
                <span aria-hidden="true" className="text-white/70">+</span>
              </button>
            </li>
          ))}
        </ul>
      )}
      {searching && lines.length === 0 && !store.isFetching && <p className="text-sm text-white/55">No games match.</p>}
    </div>
  );
}
