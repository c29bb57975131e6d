import { useEffect } from "react";
import { hashKey, useQuery, useQueryClient } from "@tanstack/react-query";
import { keys } from "../api/keys";
import { crowdsourceStatusQuery } from "../api/frameQueries";
import { installationSizesSubmitMutation } from "../api/frameMutations";
import type { CrowdsourceStatus } from "../api/types";
import type { Timers } from "./runningGame";

export const SUBMIT_DELAY_MS = 5000;

// Sends the install sizes once, 5 s after the last successful library load,
// unless the last known status says the user opted out. A further load
// restarts the wait; an opt-out cancels it.
export class InstallSizeSubmitter {
  private timer: unknown = null;

  constructor(
    private readonly optedOut: () => boolean,
    private readonly submit: () => void,
    private readonly timers: Timers = {
      setTimeout: (fn, ms) => setTimeout(fn, ms),
      clearTimeout: (h) => clearTimeout(h as ReturnType<typeof setTimeout>),
    },
  ) {}

  libraryLoaded(): void {
    this.cancel();
    if (this.optedOut()) return;
    this.timer = this.timers.setTimeout(() => {
      this.timer = null;
      if (!this.optedOut()) this.submit();
    }, SUBMIT_DELAY_MS);
  }

  optOutChanged(optOut: boolean): void {
    if (optOut) this.cancel();
  }

  cancel(): void {
    if (this.timer != null) {
      this.timers.clearTimeout(this.timer);
      this.timer = null;
    }
  }
}

export function useInstallSizeAutoSubmit(): void {
  const qc = useQueryClient();
  // Keeps the status observed so its last known value is at hand.
  useQuery(crowdsourceStatusQuery());

  useEffect(() => {
    const cache = qc.getQueryCache();
    const submitter = new InstallSizeSubmitter(
      () => qc.getQueryData<CrowdsourceStatus>(keys.crowdsourceStatus())?.opt_out === true,
      () => {
        qc.getMutationCache()
          .build(qc, installationSizesSubmitMutation(qc))
          .execute(undefined)
          .catch(() => {});
      },
    );
    const libraryHash = hashKey(keys.library());
    const statusHash = hashKey(keys.crowdsourceStatus());
    const unsubscribe = cache.subscribe((event) => {
      if (event.type !== "updated" || event.action.type !== "success") return;
      if (event.query.queryHash !== libraryHash) return;
      submitter.libraryLoaded();
    });
    const unsubscribeStatus = cache.subscribe((event) => {
      if (event.type !== "updated" || event.action.type !== "success") return;
      if (event.query.queryHash !== statusHash) return;
      submitter.optOutChanged((event.query.state.data as CrowdsourceStatus | undefined)?.opt_out === true);
    });
    return () => {
      unsubscribe();
      unsubscribeStatus();
      submitter.cancel();
    };
  }, [qc]);
}
