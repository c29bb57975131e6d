// The game shelf theme: cases on store shelves, and a turning case on the
// detail screen.
import type { ThemeDefinition } from "../../types";
import { ShelfView } from "./ShelfView";
import { SpinningCase } from "./SpinningCase";

const shelf: ThemeDefinition = { View: ShelfView, Case: SpinningCase };
export default shelf;
