import { useLoungeInput } from "./useLoungeInput";

// The Lounge's keyboard and gamepads at frame level (see useLoungeInput),
// loaded on demand: the first screen does not wait for it.
export default function LoungeInput() {
  useLoungeInput();
  return null;
}
