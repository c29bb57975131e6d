import { useEffect, useRef } from "react";
import { callIgnoringFailure } from "../api/call";

// How often the calibration view is sent again while it stays the same; the
// lighting manager drops a view it has not heard of for a while.
export const CALIBRATE_REPEAT_MS = 30_000;

// While `view` is given (compared as JSON text) it is sent at once, whenever
// it changes and again 30 s after each send, the next send reckoned from the
// last one. Nothing is sent while the page is hidden; a send that fell due
// meanwhile goes out as soon as it shows again. Once a view was sent, a null
// view or the caller going away sends null, which ends the calibration.
export function useLightingCalibrateRepeat(view: unknown | null): void {
  const text = view == null ? null : JSON.stringify(view);
  const sent = useRef(false);
  useEffect(() => {
    if (text == null) return;
    const args = { view: JSON.parse(text) as unknown };
    let last = -Infinity;
    let timer: ReturnType<typeof setTimeout> | undefined;
    const send = () => {
      last = Date.now();
      sent.current = true;
      callIgnoringFailure("lighting_calibrate", args);
    };
    const schedule = () => {
      clearTimeout(timer);
      if (document.hidden) return;
      const due = last + CALIBRATE_REPEAT_MS - Date.now();
      if (due <= 0) {
        send();
        timer = setTimeout(schedule, CALIBRATE_REPEAT_MS);
      } else {
        timer = setTimeout(schedule, due);
      }
    };
    schedule();
    document.addEventListener("visibilitychange", schedule);
    return () => {
      clearTimeout(timer);
      document.removeEventListener("visibilitychange", schedule);
    };
  }, [text]);
  useEffect(() => {
    if (text != null || !sent.current) return;
    sent.current = false;
    callIgnoringFailure("lighting_calibrate", { view: null });
  }, [text]);
  useEffect(
    () => () => {
      if (sent.current) callIgnoringFailure("lighting_calibrate", { view: null });
    },
    [],
  );
}
