// The game shelf's focus, aisle and scroll position, and how the Lounge's
// actions change them. Pure: the view plays the sounds and calls back.
import type { LoungeAction, SoundName } from "../../types";
import { SHELVES, clampFirst, placeOf, scrollToShow, type ShelfGeometry } from "./geometry";

export interface ShelfState {
  // Index of the current aisle among the pivots.
  aisle: number;
  // Index of the focused game in the aisle.
  focus: number;
  // First visible column.
  first: number;
  // Direction of the last aisle change (the new content slides in from it).
  enter: "next" | "previous" | null;
}

export const INITIAL_STATE: ShelfState = { aisle: 0, focus: 0, first: 0, enter: null };

export interface ShelfContext {
  aisles: number;
  // Games of the current aisle.
  games: number;
  geometry: Pick<ShelfGeometry, "columns" | "visible">;
}

export type ShelfEffect = "open" | "menu" | "sort" | null;

export interface ShelfStep {
  state: ShelfState;
  sound: SoundName | null;
  effect: ShelfEffect;
}

// The focus after a direction, or the same index when it cannot move.
export function moveFocus(focus: number, action: "up" | "down" | "left" | "right", games: number, columns: number): number {
  if (games <= 0) return focus;
  const { shelf, column } = placeOf(focus, columns);
  switch (action) {
    case "left":
      return column > 0 ? focus - 1 : focus;
    case "right":
      return column < columns - 1 && focus + 1 < games ? focus + 1 : focus;
    case "up":
      return shelf > 0 ? focus - columns : focus;
    case "down": {
      if (shelf + 1 >= SHELVES) return focus;
      const below = focus + columns;
      if (below < games) return below;
      // The place below is empty: the last game, when the lower shelf has any.
      return games > (shelf + 1) * columns ? games - 1 : focus;
    }
  }
}

function focusOn(state: ShelfState, focus: number, ctx: ShelfContext): ShelfState {
  const column = placeOf(focus, ctx.geometry.columns).column;
  return { ...state, focus, first: scrollToShow(state.first, column, ctx.geometry) };
}

export function shelfStep(state: ShelfState, action: LoungeAction, ctx: ShelfContext): ShelfStep {
  const none: ShelfStep = { state, sound: null, effect: null };
  switch (action) {
    case "up":
    case "down":
    case "left":
    case "right": {
      const focus = moveFocus(state.focus, action, ctx.games, ctx.geometry.columns);
      if (focus === state.focus) return none;
      return { state: focusOn(state, focus, ctx), sound: "move", effect: null };
    }
    case "back":
      if (ctx.games === 0 || state.focus === 0) return none;
      return { state: focusOn(state, 0, ctx), sound: "move", effect: null };
    case "prevTab":
    case "nextTab": {
      if (ctx.aisles <= 0) return none;
      const step = action === "nextTab" ? 1 : -1;
      const aisle = (state.aisle + step + ctx.aisles) % ctx.aisles;
      return {
        state: { aisle, focus: 0, first: 0, enter: action === "nextTab" ? "next" : "previous" },
        sound: "switch",
        effect: null,
      };
    }
    case "confirm":
      return ctx.games > 0 ? { state, sound: "open", effect: "open" } : none;
    case "sort":
      return { state: { ...state, focus: 0, first: 0 }, sound: "switch", effect: "sort" };
    case "menu":
      return { state, sound: "open", effect: "menu" };
    case "secondary":
      return none;
  }
}

// Focuses a game of the aisle (followed from the detail screen) and scrolls it
// into view.
export function focusGame(state: ShelfState, index: number, ctx: ShelfContext): ShelfState {
  if (index < 0 || index >= ctx.games) return state;
  return focusOn(state, index, ctx);
}

// Keeps focus and scroll valid after the aisle's games or the view's size
// changed.
export function settle(state: ShelfState, ctx: ShelfContext): ShelfState {
  const aisle = ctx.aisles > 0 ? Math.min(state.aisle, ctx.aisles - 1) : 0;
  const focus = ctx.games > 0 ? Math.min(state.focus, ctx.games - 1) : 0;
  const first = clampFirst(state.first, ctx.geometry);
  if (aisle === state.aisle && focus === state.focus && first === state.first) return state;
  return { ...state, aisle, focus, first };
}

// Scrolls by whole columns (mouse wheel), keeping the focus.
export function scrollBy(state: ShelfState, columns: number, ctx: ShelfContext): ShelfState {
  const first = clampFirst(state.first + columns, ctx.geometry);
  return first === state.first ? state : { ...state, first };
}
