// What the parts of the Lounge hand each other: actions, sounds, categories
// of games and the props of a theme view and of the pictures a theme gives
// the detail screen.
import type { ComponentType } from "react";
import type { ArtDescriptor } from "../games/art";
import type { LibraryEntry } from "../games/library";

export type LoungeAction =
  | "up"
  | "down"
  | "left"
  | "right"
  | "confirm"
  | "back"
  | "secondary"
  | "sort"
  | "prevTab"
  | "nextTab"
  | "menu";

export type SoundName = "move" | "switch" | "confirm" | "back" | "open";
export type SoundSet = "wood" | "glass" | "air";

export type PadFamily = "xbox" | "playstation" | "nintendo" | "generic";

// A game as the Lounge shows it: an entry of the library list.
export type LoungeGame = LibraryEntry;

// A category of games.
export interface Pivot {
  key: string;
  label: string;
  games: LoungeGame[];
}

// A screen rectangle, in CSS pixels of the viewport.
export interface Rect {
  left: number;
  top: number;
  width: number;
  height: number;
}

export interface ThemeViewProps {
  pivots: Pivot[];
  art: ReadonlyMap<number, ArtDescriptor | null>;
  isPending: (appId: number) => boolean;
  sort: string;
  onCycleSort: () => void;
  onOpenGame: (game: LoungeGame, list: readonly LoungeGame[], from?: Rect) => void;
  onOpenMenu: () => void;
  onFocusGame: (game: LoungeGame | null) => void;
  selectedAppId: number | null;
  inputEnabled: boolean;
}

// One fact row of a game: "Playtime", "Last played", "On disk", "Launcher".
export interface Fact {
  label: string;
  value: string;
}

// An action of the detail screen ("play", "install", "more", "back").
export interface DetailAction {
  key: string;
  label: string;
}

// A picture that stands in for the cover on the detail screen.
export interface DetailCaseProps {
  game: LoungeGame;
  art: ArtDescriptor | null;
  pending: boolean;
  facts: Fact[];
}

// A whole detail screen drawn by a theme over the dark backdrop.
export interface DetailLayoutProps extends DetailCaseProps {
  actions: DetailAction[];
  focused: number;
  status: string | null;
  from: Rect | null;
  onFocusAction: (index: number) => void;
  onRunAction: (index: number) => void;
}

export interface ThemeDefinition {
  View: ComponentType<ThemeViewProps>;
  Case?: ComponentType<DetailCaseProps>;
  Layout?: ComponentType<DetailLayoutProps>;
}
