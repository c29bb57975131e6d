import type { ReactNode } from "react";
import { Brand } from "../../ui/Logo";
import { LoungeClock } from "./LoungeClock";

// The top bar of a theme view: the application logo at the left, the clock
// at the right, anything else between them.
export function ThemeHeader({ children, className = "" }: { children?: ReactNode; className?: string }) {
  return (
    <header className={`flex shrink-0 items-center gap-6 px-[3vw] pt-[2.5vh] pb-[1.5vh] ${className}`}>
      <Brand size={36} />
      <div className="min-w-0 flex-1">{children}</div>
      <LoungeClock className="text-2xl" />
    </header>
  );
}
