import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { QueryClientProvider } from "@tanstack/react-query";
import { createQueryClient } from "./api/client";
import { takeFirstCalls } from "./api/frameQueries";
import { AppRoot } from "./App";

// The views, mounted once their code has arrived (main.tsx sends the first
// calls before).
export function start(root: HTMLElement): void {
  const queryClient = createQueryClient();
  takeFirstCalls(queryClient);
  createRoot(root).render(
    <StrictMode>
      <QueryClientProvider client={queryClient}>
        <AppRoot />
      </QueryClientProvider>
    </StrictMode>,
  );
}
