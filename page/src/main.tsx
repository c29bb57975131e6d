// The document's script. It holds only what sends the first screen's calls
// (boot.ts), so they go out as soon as it has arrived: it runs without
// waiting for the document's parsing or its stylesheet (an async module;
// the stylesheet still holds the first paint back). The views, React among
// them, come in a chunk of their own, evaluated once the first answers are
// in (see boot.ts) and the document has been parsed.
import { firstAnswers } from "./boot";
import "./index.css";

const parsed =
  document.readyState === "loading"
    ? new Promise<void>((resolve) => document.addEventListener("DOMContentLoaded", () => resolve(), { once: true }))
    : Promise.resolve();

void Promise.all([firstAnswers, parsed])
  .then(() => import("./start"))
  .then(({ start }) => {
    const root = document.getElementById("root");
    if (!root) throw new Error("Root element not found");
    void start(root);
  });
