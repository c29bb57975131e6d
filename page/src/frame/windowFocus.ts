// Focus changes of the main window as the page sees them: the web view's
// document gains and loses focus with its window.
export function onWindowFocusChanged(handler: (focused: boolean) => void): () => void {
  const gained = () => handler(true);
  const lost = () => handler(false);
  window.addEventListener("focus", gained);
  window.addEventListener("blur", lost);
  return () => {
    window.removeEventListener("focus", gained);
    window.removeEventListener("blur", lost);
  };
}
