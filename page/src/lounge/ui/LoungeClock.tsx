import { memo, useEffect, useState } from "react";

export const CLOCK_REFRESH_MS = 15_000;

// The local time (hour numeric, minute two digits), optionally after the date
// (month and day numeric) and two spaces.
export function clockText(at: Date, withDate: boolean, locale?: string): string {
  const time = at.toLocaleTimeString(locale, { hour: "numeric", minute: "2-digit" });
  if (!withDate) return time;
  return `${at.toLocaleDateString(locale, { month: "numeric", day: "numeric" })}  ${time}`;
}

// Drawn again on its own timer only, not with the view around it (building
// the text with the locale's rules is slow).
export const LoungeClock = memo(function LoungeClock({ withDate = false, className = "" }: { withDate?: boolean; className?: string }) {
  const [now, setNow] = useState(() => new Date());
  useEffect(() => {
    const timer = setInterval(() => setNow(new Date()), CLOCK_REFRESH_MS);
    return () => clearInterval(timer);
  }, []);
  return (
    <time
      dateTime={now.toISOString()}
      data-lounge-clock=""
      className={`font-display font-semibold whitespace-pre text-white/90 tabular-nums ${className}`}
    >
      {clockText(now, withDate)}
    </time>
  );
});
