import { useId, type ReactNode } from "react";
import { Icon, type IconName } from "./Icon";

// Building blocks of the settings panels and of the panels of other views
// shown in them (the maker's account, app updates) or beside them.

// `action`: a control shown at the end of the heading's line.
export function Card({ title, tip, action, children }: { title: string; tip?: ReactNode; action?: ReactNode; children: ReactNode }) {
  const heading = (
    <h3 className="flex items-center gap-2 font-display text-lg font-semibold text-white">
      {title}
      {tip}
    </h3>
  );
  return (
    <section className="flex flex-col gap-3 rounded-xl border border-white/10 bg-white/5 p-5 backdrop-blur-sm">
      {action ? (
        <div className="flex flex-wrap items-center justify-between gap-2">
          {heading}
          {action}
        </div>
      ) : (
        heading
      )}
      {children}
    </section>
  );
}

export function Explain({ children }: { children: ReactNode }) {
  return <p className="text-sm text-white/65">{children}</p>;
}

export function Divider() {
  return <hr className="border-white/10" />;
}

// A small "i" button whose tooltip shows on hover and keyboard focus.
export function InfoTip({ label = "More information", children }: { label?: string; children: ReactNode }) {
  const id = useId();
  return (
    <span className="group relative inline-flex">
      <button
        type="button"
        aria-label={label}
        aria-describedby={id}
        className="flex h-5 w-5 items-center justify-center rounded-full border border-white/25 text-[11px] font-semibold text-white/70 hover:text-white focus-visible:outline-2 focus-visible:outline-accent-300"
      >
        i
      </button>
      <span
        role="tooltip"
        id={id}
        className="pointer-events-none invisible absolute bottom-full left-1/2 z-30 mb-2 w-max max-w-[18rem] -translate-x-1/2 rounded-md bg-slate-950 px-3 py-2 text-xs font-normal text-white/90 opacity-0 shadow-lg transition group-focus-within:visible group-focus-within:opacity-100 group-hover:visible group-hover:opacity-100"
      >
        {children}
      </span>
    </span>
  );
}

// A check box with its label and optional hint.
export function CheckRow({
  label,
  hint,
  checked,
  disabled,
  onChange,
}: {
  label: ReactNode;
  hint?: string;
  checked: boolean;
  disabled?: boolean;
  onChange: (checked: boolean) => void;
}) {
  const id = useId();
  return (
    <div className="flex items-start gap-3">
      <input
        id={id}
        type="checkbox"
        checked={checked}
        disabled={disabled}
        onChange={(e) => onChange(e.target.checked)}
        className="mt-0.5 h-4 w-4 accent-accent-400 disabled:opacity-50"
      />
      <div className="flex flex-col gap-0.5">
        <label htmlFor={id} className="text-sm text-white">
          {label}
        </label>
        {hint && <p className="text-xs text-white/55">{hint}</p>}
      </div>
    </div>
  );
}

const BUTTON =
  "inline-flex items-center justify-center gap-1.5 rounded-lg px-3 py-1.5 text-sm font-medium transition disabled:cursor-not-allowed disabled:opacity-50 focus-visible:outline-2 focus-visible:outline-accent-300";

export function Button({
  children,
  primary,
  danger,
  icon,
  spin,
  ...rest
}: React.ButtonHTMLAttributes<HTMLButtonElement> & {
  primary?: boolean;
  danger?: boolean;
  icon?: IconName;
  spin?: boolean;
}) {
  const tone = primary
    ? "bg-accent-400 text-accent-950 hover:bg-accent-300"
    : danger
      ? "border border-red-400/30 bg-red-500/10 text-red-200 hover:bg-red-500/20"
      : "border border-white/15 bg-white/5 text-white/90 hover:bg-white/10";
  return (
    <button type="button" {...rest} className={`${BUTTON} ${tone} ${rest.className ?? ""}`}>
      {icon && <Icon name={icon} className={spin ? "animate-spin" : ""} />}
      {children}
    </button>
  );
}

export function LinkButton(props: React.ButtonHTMLAttributes<HTMLButtonElement>) {
  return (
    <button
      type="button"
      {...props}
      className={`inline-flex items-center gap-1.5 text-sm text-accent-300 underline-offset-2 hover:underline disabled:cursor-not-allowed disabled:opacity-50 ${props.className ?? ""}`}
    />
  );
}

// A group of radio choices shown as buttons.
export function RadioCards<V extends string>({
  label,
  value,
  options,
  onChange,
  columns = "",
}: {
  label: string;
  value: V;
  options: { value: V; label: string; description?: string; title?: string }[];
  onChange: (v: V) => void;
  columns?: string;
}) {
  const name = useId();
  return (
    <div role="radiogroup" aria-label={label} className={`grid gap-2 ${columns}`}>
      {options.map((o) => (
        <label
          key={o.value}
          title={o.title}
          className={`flex cursor-pointer flex-col rounded-lg border px-3 py-2 text-sm transition ${
            o.value === value ? "border-accent-300 bg-accent-400/15 text-white" : "border-white/10 bg-black/15 text-white/80 hover:bg-white/5"
          }`}
        >
          <span className="flex items-center gap-2">
            <input
              type="radio"
              name={name}
              value={o.value}
              checked={o.value === value}
              onChange={() => onChange(o.value)}
              className="accent-accent-400"
            />
            <span className="font-medium">{o.label}</span>
          </span>
          {o.description && <span className="mt-0.5 pl-6 text-xs text-white/55">{o.description}</span>}
        </label>
      ))}
    </div>
  );
}
