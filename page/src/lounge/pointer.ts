import { useEffect, useState } from "react";
import { inputStack } from "./input/stack";

export const POINTER_SHOWN_MS = 2500;

// Whether the mouse pointer shows over the Lounge: hidden until the mouse
// moves, then shown for 2.5 s after each move; any action hides it at once.
export function usePointerShown(): boolean {
  const [shown, setShown] = useState(false);
  useEffect(() => {
    let timer: ReturnType<typeof setTimeout> | null = null;
    const hide = () => {
      if (timer != null) clearTimeout(timer);
      timer = null;
      setShown(false);
    };
    const onMove = () => {
      if (timer != null) clearTimeout(timer);
      setShown(true);
      timer = setTimeout(hide, POINTER_SHOWN_MS);
    };
    window.addEventListener("mousemove", onMove, { passive: true });
    const stopListening = inputStack.addListener(hide);
    return () => {
      window.removeEventListener("mousemove", onMove);
      stopListening();
      if (timer != null) clearTimeout(timer);
    };
  }, []);
  return shown;
}
