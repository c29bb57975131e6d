import { Icon, type IconName } from "./Icon";

// A row of mutually exclusive buttons.
export function Segmented<T extends string>({
  label,
  value,
  options,
  onChoose,
}: {
  label: string;
  value: T;
  options: { key: T; label: string; icon?: IconName }[];
  onChoose: (key: T) => void;
}) {
  return (
    <div role="radiogroup" aria-label={label} className="flex h-8 rounded-lg border border-white/10 bg-black/20 p-0.5">
      {options.map((o) => (
        <button
          key={o.key}
          type="button"
          role="radio"
          aria-checked={o.key === value}
          onClick={() => o.key !== value && onChoose(o.key)}
          className={`flex items-center gap-1.5 rounded-md px-2.5 text-sm whitespace-nowrap transition focus-visible:outline-2 focus-visible:outline-accent-300 ${o.key === value ? "bg-white/15 text-white" : "text-white/60 hover:text-white"}`}
        >
          {o.icon && <Icon name={o.icon} size={14} />}
          {o.label}
        </button>
      ))}
    </div>
  );
}
