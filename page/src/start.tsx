import { StrictMode } from "react";
import { flushSync } from "react-dom";
import { createRoot, type Root } from "react-dom/client";
import { QueryClientProvider } from "@tanstack/react-query";
import { createQueryClient } from "./api/client";
import { takeFirstCalls } from "./api/frameQueries";
import { AppRoot } from "./App";

// How long the views wait for the answers of the first calls still on their
// way (the library's parts, once a user is signed in) before they mount
// without them and show their loading state.
export const FIRST_DATA_WAIT_MS = 200;

// The views, mounted once their code has arrived (main.tsx sends the first
// calls before) and the first calls have answered: the first screen then
// paints once, with its data, not as a loading state painted and at once
// replaced. Only an answer slower than the wait shows the loading state.
// The first render is done at once, not in a task of its own. Settles with
// the mounted root.
export function start(root: HTMLElement): Promise<Root> {
  const queryClient = createQueryClient();
  const waited = new Promise<void>((resolve) => setTimeout(resolve, FIRST_DATA_WAIT_MS));
  return Promise.race([takeFirstCalls(queryClient), waited]).then(() => {
    const reactRoot = createRoot(root);
    flushSync(() =>
      reactRoot.render(
        <StrictMode>
          <QueryClientProvider client={queryClient}>
            <AppRoot />
          </QueryClientProvider>
        </StrictMode>,
      ),
    );
    return reactRoot;
  });
}
