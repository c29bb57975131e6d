import type { ThemeDefinition } from "../../types";
import { MediaBarView } from "./MediaBarView";

// The media bar theme: categories in a bar, games as a list, an options panel.
const mediabar: ThemeDefinition = { View: MediaBarView };

export default mediabar;
