import { useEffect, useLayoutEffect, useRef } from "react";
import { useQuery, useQueryClient } from "@tanstack/react-query";
import { runningGameQuery, sessionQuery, settingsQuery } from "../api/frameQueries";
import { keys } from "../api/keys";
import { listen, appWindow } from "../shell";
import { useLoungeStore, loungeStore } from "../state/lounge";
import { RunningGameHold } from "./runningGame";
import { onWindowFocusChanged } from "./windowFocus";
import LoungeInput from "../lounge/input/LoungeInput";

const ignore = () => {};

// Start in Lounge happens at most once per page load.
const start = { done: false };

// Entering and leaving the Lounge at frame level: F11, the PS button, start
// in Lounge, the window's fullscreen state, and the running-game poll.
export function LoungeController() {
  const qc = useQueryClient();
  const active = useLoungeStore((s) => s.active);

  // F11 anywhere, also in a text field; set up as the frame is committed,
  // so the key works from the frame's first paint on.
  useLayoutEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== "F11") return;
      e.preventDefault();
      // Holding the key down sends repeats: one press, one toggle.
      if (e.repeat) return;
      loungeStore.getState().toggle();
    };
    window.addEventListener("keydown", onKey, { capture: true });
    return () => window.removeEventListener("keydown", onKey, { capture: true });
  }, []);

  // The PS button closes a Lounge already in front, else opens it.
  useEffect(
    () =>
      listen<{ was_in_front?: unknown } | null>("ps-button-pressed", (payload) => {
        const wasInFront = payload?.was_in_front === true;
        const { active: on, setActive } = loungeStore.getState();
        setActive(!(wasInFront && on));
      }),
    [],
  );

  // A window already fullscreen at start opens the Lounge.
  useEffect(() => {
    appWindow
      .isFullscreen()
      .then((fullscreen) => {
        if (fullscreen) loungeStore.getState().setActive(true);
      })
      .catch(ignore);
  }, []);

  // Start in Lounge: once both answers are in, at once when the window is
  // visible, else on its first focus.
  const settings = useQuery(settingsQuery());
  const session = useQuery(sessionQuery());
  const decided = !settings.isPending && !session.isPending;
  const wanted = settings.data?.big_screen_on_start === true || session.data?.big_picture === true;
  useEffect(() => {
    if (!decided || start.done) return;
    if (!wanted) {
      start.done = true;
      return;
    }
    let stop: (() => void) | null = null;
    let cancelled = false;
    const open = () => {
      start.done = true;
      loungeStore.getState().setActive(true);
    };
    const waitForFocus = () => {
      if (cancelled) return;
      stop = onWindowFocusChanged((focused) => {
        if (!focused) return;
        stop?.();
        stop = null;
        open();
      });
    };
    appWindow
      .isVisible()
      .then((visible) => {
        if (cancelled) return;
        if (visible) open();
        else waitForFocus();
      })
      .catch(waitForFocus);
    return () => {
      cancelled = true;
      stop?.();
    };
  }, [decided, wanted]);

  // The window follows the flag (not at the first render while it is off).
  const firstRender = useRef(true);
  useEffect(() => {
    const first = firstRender.current;
    firstRender.current = false;
    if (first && !active) return;
    appWindow.setFullscreen(active).catch(ignore);
  }, [active]);

  // The running-game poll, faster while the Lounge is on.
  const running = useQuery(runningGameQuery(active));
  useEffect(() => {
    if (active) qc.refetchQueries({ queryKey: keys.runningApp(), exact: true }).catch(ignore);
  }, [active, qc]);

  const hold = useRef<RunningGameHold | null>(null);
  useEffect(() => {
    const h = new RunningGameHold((appId) => {
      const store = loungeStore.getState();
      const before = store.runningAppId;
      store.setRunningAppId(appId);
      if (before != null && appId == null && store.active) {
        appWindow
          .unminimize()
          .catch(ignore)
          .then(() => appWindow.setFocus())
          .catch(ignore);
      }
    }, undefined, loungeStore.getState().runningAppId);
    hold.current = h;
    return () => {
      h.dispose();
      hold.current = null;
    };
  }, []);

  const { data, dataUpdatedAt, isSuccess } = running;
  useEffect(() => {
    if (isSuccess) hold.current?.answer(data);
  }, [isSuccess, data, dataUpdatedAt]);

  // Keys and gamepads as Lounge actions (Select + Start toggles the Lounge),
  // with the frame's own code: they work as soon as the frame shows.
  return <LoungeInput />;
}
