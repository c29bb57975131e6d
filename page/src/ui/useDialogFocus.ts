import { useLayoutEffect, type RefObject } from "react";

// A dialog (or an overlay in place of the page) takes the keyboard focus when
// it opens, on `initial`, and gives it back when it closes to the element
// that had it before, the one that opened it, when that is still in the page.
export function useDialogFocus(initial: RefObject<HTMLElement | null>) {
  useLayoutEffect(() => {
    const active = document.activeElement;
    const opener = active instanceof HTMLElement && active !== document.body ? active : null;
    initial.current?.focus();
    return () => {
      if (opener?.isConnected) opener.focus();
    };
  }, [initial]);
}
