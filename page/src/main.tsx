// The document's script. It holds only what sends the first screen's calls
// (boot.ts), so they go out as soon as the document is parsed; the views,
// React among them, come in a chunk of their own that the document fetches
// alongside this one (a module preload), so waiting for it costs nothing.
import "./boot";
import "./index.css";

const root = document.getElementById("root");
if (!root) throw new Error("Root element not found");

void import("./start").then(({ start }) => start(root));
