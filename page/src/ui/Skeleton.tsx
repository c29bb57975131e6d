// A pulsing translucent block shown while something loads; with a label it
// announces itself as a busy status.
export function Skeleton({ label, className = "" }: { label?: string; className?: string }) {
  const a11y = label ? { role: "status", "aria-busy": true, "aria-label": label } : { "aria-hidden": true };
  return <div {...a11y} className={`animate-pulse rounded-md bg-white/10 ${className}`} />;
}

// An indeterminate progress bar.
export function IndeterminateBar({ className = "" }: { className?: string }) {
  return (
    <div className={`relative h-1 overflow-hidden rounded-full bg-white/10 ${className}`}>
      <div className="progress-indeterminate absolute inset-y-0 left-0 w-1/3 rounded-full bg-accent-400" />
    </div>
  );
}
