import { useId } from "react";

// The product's square logo: a quill over a marsh line.
export function Logo({ size = 32, className }: { size?: number; className?: string }) {
  const gradient = useId();
  return (
    <svg
      aria-hidden="true"
      focusable="false"
      width={size}
      height={size}
      viewBox="0 0 64 64"
      className={className}
    >
      <defs>
        <linearGradient id={gradient} x1="0" y1="0" x2="0" y2="1">
          <stop offset="0" stopColor="var(--color-accent-400)" />
          <stop offset="1" stopColor="var(--color-accent-900)" />
        </linearGradient>
      </defs>
      <rect width="64" height="64" rx="14" fill={`url(#${gradient})`} />
      <path
        d="M46 10C30 14 21 27 19 44l5-3c3-10 9-18 19-24-7 6-12 13-15 21 10-3 17-12 18-28z"
        fill="var(--color-accent-50)"
      />
      <path d="M12 50c6-3 10 3 16 0s10-3 16 0 8 2 8 2" fill="none" stroke="var(--color-accent-100)" strokeWidth="3" strokeLinecap="round" />
    </svg>
  );
}

// The logo with the product name in the display font.
export function Brand({ size = 32, large = false }: { size?: number; large?: boolean }) {
  return (
    <span className="flex items-center gap-2.5">
      <Logo size={size} />
      <span className={`font-display font-semibold tracking-tight text-white ${large ? "text-3xl" : "text-lg"}`}>
        Quillmarsh
      </span>
    </span>
  );
}
