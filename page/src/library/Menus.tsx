import { useEffect, useRef, useState, type ReactNode } from "react";
import { Icon, type IconName } from "../ui/Icon";
import { CATEGORY_GROUPS, GENRES, SORT_OPTIONS, sortLabel, tagOptions, type MenuCounts, type SortKey } from "../games/library";

// A drop-down panel under its trigger. It closes on its trigger, on a mouse
// press outside, and on Escape, which gives the focus back to the trigger.
function Dropdown({
  trigger,
  triggerLabel,
  panelLabel,
  children,
  align = "left",
  width = "w-80",
}: {
  trigger: ReactNode;
  triggerLabel: string;
  panelLabel?: string;
  children: (close: () => void) => ReactNode;
  align?: "left" | "right";
  width?: string;
}) {
  const [open, setOpen] = useState(false);
  const box = useRef<HTMLDivElement>(null);
  const button = useRef<HTMLButtonElement>(null);
  useEffect(() => {
    if (!open) return;
    const onDown = (e: MouseEvent) => {
      if (box.current && !box.current.contains(e.target as Node)) setOpen(false);
    };
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== "Escape") return;
      e.stopPropagation();
      setOpen(false);
      button.current?.focus();
    };
    document.addEventListener("mousedown", onDown);
    document.addEventListener("keydown", onKey, true);
    return () => {
      document.removeEventListener("mousedown", onDown);
      document.removeEventListener("keydown", onKey, true);
    };
  }, [open]);
  return (
    <div ref={box} className="relative">
      <button
        ref={button}
        type="button"
        aria-label={triggerLabel}
        aria-expanded={open}
        aria-haspopup="dialog"
        onClick={() => setOpen((o) => !o)}
        className={`flex h-8 items-center gap-1.5 rounded-lg border px-2.5 text-sm transition focus-visible:outline-2 focus-visible:outline-accent-300 ${open ? "border-accent-300/60 bg-white/10 text-white" : "border-white/10 bg-white/5 text-white/80 hover:bg-white/10 hover:text-white"}`}
      >
        {trigger}
        <Icon name="chevronDown" size={14} className="text-white/50" />
      </button>
      {open && (
        <div
          role="dialog"
          aria-label={panelLabel ?? triggerLabel}
          className={`absolute top-full z-30 mt-1.5 ${align === "right" ? "right-0" : "left-0"} ${width} rounded-xl border border-white/10 bg-neutral-900/95 p-2 text-sm shadow-xl shadow-black/50 backdrop-blur-md`}
        >
          {children(() => setOpen(false))}
        </div>
      )}
    </div>
  );
}

function CountBadge({ n }: { n: number }) {
  if (n <= 0) return null;
  return (
    <span className="rounded-full bg-accent-400 px-1.5 text-[11px] leading-4 font-semibold text-black">{n}</span>
  );
}

function TriggerText({ icon, text }: { icon: IconName; text: string }) {
  return (
    <>
      <Icon name={icon} size={14} className="text-white/60" />
      <span>{text}</span>
    </>
  );
}

function CheckLine({
  label,
  count,
  checked,
  onToggle,
}: {
  label: string;
  count: number;
  checked: boolean;
  onToggle: () => void;
}) {
  return (
    <label className="flex cursor-pointer items-center gap-2 rounded-md px-2 py-1 hover:bg-white/5">
      <input type="checkbox" checked={checked} onChange={onToggle} className="accent-accent-400" />
      <span className="flex-1 truncate text-white/85">{label}</span>
      <span className="text-xs text-white/40 tabular-nums">{count}</span>
    </label>
  );
}

function Footer({ note, disabled, onClear }: { note: string; disabled: boolean; onClear: () => void }) {
  return (
    <div className="mt-2 flex items-center justify-between gap-2 border-t border-white/10 px-2 pt-2">
      <span className="text-xs text-white/45">{note}</span>
      <button
        type="button"
        disabled={disabled}
        onClick={onClear}
        className="rounded-md px-2 py-1 text-xs font-medium text-accent-200 hover:bg-white/5 disabled:cursor-default disabled:text-white/30 disabled:hover:bg-transparent"
      >
        Clear
      </button>
    </div>
  );
}

const toggle = (list: readonly number[], id: number) =>
  list.includes(id) ? list.filter((x) => x !== id) : [...list, id];

export function FiltersMenu({
  counts,
  categories,
  genres,
  onCategories,
  onGenres,
}: {
  // Counted when the panel opens: the trigger needs none of it.
  counts: () => MenuCounts;
  categories: readonly number[];
  genres: readonly number[];
  onCategories: (ids: number[]) => void;
  onGenres: (ids: number[]) => void;
}) {
  const active = categories.length + genres.length;
  return (
    <Dropdown
      triggerLabel={active > 0 ? `Filters, ${active} active` : "Filters"}
      panelLabel="Filters"
      trigger={
        <>
          <TriggerText icon="filter" text="Filters" />
          <CountBadge n={active} />
        </>
      }
    >
      {() => {
        const c = counts();
        const genreOptions = GENRES.filter((g) => (c.tags.get(g.id) ?? 0) > 0);
        const groups = CATEGORY_GROUPS.map((g) => ({
          label: g.label,
          options: g.options.filter((o) => (c.categories.get(o.id) ?? 0) > 0),
        })).filter((g) => g.options.length > 0);
        return (
          <>
            <div className="max-h-[min(26rem,60vh)] overflow-y-auto pr-1">
              {genreOptions.length === 0 && groups.length === 0 ? (
                <p className="px-2 py-3 text-white/55">Category data is still loading.</p>
              ) : (
                <>
                  {genreOptions.length > 0 && (
                    <fieldset className="mb-1">
                      <legend className="px-2 pt-1 pb-0.5 text-[11px] font-semibold tracking-wide text-white/45 uppercase">
                        Genre
                      </legend>
                      {genreOptions.map((g) => (
                        <CheckLine
                          key={g.id}
                          label={g.label}
                          count={c.tags.get(g.id) ?? 0}
                          checked={genres.includes(g.id)}
                          onToggle={() => onGenres(toggle(genres, g.id))}
                        />
                      ))}
                    </fieldset>
                  )}
                  {groups.map((group) => (
                    <fieldset key={group.label} className="mb-1">
                      <legend className="px-2 pt-1 pb-0.5 text-[11px] font-semibold tracking-wide text-white/45 uppercase">
                        {group.label}
                      </legend>
                      {group.options.map((o) => (
                        <CheckLine
                          key={o.id}
                          label={o.label}
                          count={c.categories.get(o.id) ?? 0}
                          checked={categories.includes(o.id)}
                          onToggle={() => onCategories(toggle(categories, o.id))}
                        />
                      ))}
                    </fieldset>
                  ))}
                </>
              )}
            </div>
            <Footer
              note="Any genre, all other filters"
              disabled={active === 0}
              onClear={() => {
                onCategories([]);
                onGenres([]);
              }}
            />
          </>
        );
      }}
    </Dropdown>
  );
}

function TagsPanel({
  counts,
  names,
  tags,
  onTags,
}: {
  counts: () => MenuCounts;
  names: ReadonlyMap<number, string>;
  tags: readonly number[];
  onTags: (ids: number[]) => void;
}) {
  const [search, setSearch] = useState("");
  const counted = counts();
  const options = tagOptions(counted.tags, names, search);
  return (
    <>
      <input
        type="search"
        autoFocus
        placeholder="Search tags"
        aria-label="Search tags"
        value={search}
        onChange={(e) => setSearch(e.target.value)}
        className="mb-1.5 h-8 w-full rounded-md border border-white/10 bg-black/30 px-2.5 text-sm text-white placeholder:text-white/40 focus:border-accent-300 focus:outline-none"
      />
      <div className="max-h-[min(22rem,55vh)] overflow-y-auto pr-1">
        {options.length === 0 ? (
          <p className="px-2 py-3 text-white/55">
            {names.size === 0 || counted.tags.size === 0 ? "Tag data is still loading." : "No matching tags."}
          </p>
        ) : (
          options.map((o) => (
            <CheckLine
              key={o.id}
              label={o.label}
              count={o.count}
              checked={tags.includes(o.id)}
              onToggle={() => onTags(toggle(tags, o.id))}
            />
          ))
        )}
      </div>
      <Footer note="Games must match all selected" disabled={tags.length === 0} onClear={() => onTags([])} />
    </>
  );
}

export function TagsMenu(props: {
  // Counted when the panel opens, as for the filters.
  counts: () => MenuCounts;
  names: ReadonlyMap<number, string>;
  tags: readonly number[];
  onTags: (ids: number[]) => void;
}) {
  const n = props.tags.length;
  return (
    <Dropdown
      triggerLabel={n > 0 ? `Tags, ${n} active` : "Tags"}
      panelLabel="Tags"
      trigger={
        <>
          <TriggerText icon="tag" text="Tags" />
          <CountBadge n={n} />
        </>
      }
    >
      {() => <TagsPanel {...props} />}
    </Dropdown>
  );
}

export function SortMenu({ value, onChoose }: { value: string | undefined; onChoose: (key: SortKey) => void }) {
  const label = sortLabel(value);
  const current = SORT_OPTIONS.some((o) => o.key === value) ? value : "name";
  return (
    <div className="flex items-center gap-1.5">
      <span className="text-xs text-white/50">Sort</span>
      <Dropdown
        triggerLabel={`Sort by ${label}`}
        panelLabel="Sort by"
        width="w-44"
        trigger={<TriggerText icon="sort" text={label} />}
      >
        {(close) => (
          <div role="radiogroup" aria-label="Sort by">
            {SORT_OPTIONS.map((o) => (
              <button
                key={o.key}
                type="button"
                role="radio"
                aria-checked={o.key === current}
                onClick={() => {
                  onChoose(o.key);
                  close();
                }}
                className="flex w-full items-center gap-2 rounded-md px-2 py-1.5 text-left text-white/85 hover:bg-white/5"
              >
                <span className="w-4">{o.key === current && <Icon name="check" size={14} className="text-accent-300" />}</span>
                {o.label}
              </button>
            ))}
          </div>
        )}
      </Dropdown>
    </div>
  );
}
