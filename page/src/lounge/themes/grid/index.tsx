import type { ThemeDefinition } from "../../types";
import { GridView } from "./GridView";

const grid: ThemeDefinition = { View: GridView };
export default grid;
