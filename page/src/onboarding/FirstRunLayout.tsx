import type { ReactNode } from "react";

// First-run screens fill the window with the page gradient and centre their
// content.
export function FirstRunLayout({ children }: { children: ReactNode }) {
  return (
    <main className="page-gradient flex min-h-full w-full items-center justify-center overflow-auto p-6">
      {children}
    </main>
  );
}
