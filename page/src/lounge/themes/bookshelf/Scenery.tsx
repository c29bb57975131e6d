// The bookcase behind and under the books: the back wall below the
// headroom, per shelf the shadow of the board above and the board's top
// surface, and in front the cornice and the board fronts.
import { memo } from "react";
import { SHELVES, type Geometry } from "./geometry";

const GRAIN =
  "repeating-linear-gradient(90deg, rgba(0,0,0,0.06) 0 1px, transparent 1px 7px), repeating-linear-gradient(90deg, rgba(255,255,255,0.05) 0 2px, transparent 2px 23px), repeating-linear-gradient(0deg, rgba(0,0,0,0.05) 0 1px, transparent 1px 4px)";
const LIGHT_WOOD = "linear-gradient(180deg, #c08a55, #9a663a 14%, #84542d 70%, #5a3618)";
const WALL =
  "repeating-linear-gradient(90deg, rgba(0,0,0,0.32) 0 2px, rgba(255,255,255,0.03) 2px 4px, transparent 4px 170px), linear-gradient(180deg, #3b2414, #2a180c 60%, #1c1007)";

export const ROOM = "radial-gradient(ellipse at 50% 0%, #2a1a10, #0d0805 75%)";

export const Scenery = memo(function Scenery({ geo }: { geo: Geometry }) {
  const S = geo.shelf;
  const B = geo.board;
  const D = geo.depth;
  const shelves = Array.from({ length: SHELVES }, (_, i) => i);
  return (
    <div aria-hidden="true" className="pointer-events-none absolute inset-0">
      <div
        className="absolute inset-x-0 bottom-0"
        style={{ top: geo.headroom, backgroundImage: `${GRAIN}, ${WALL}` }}
      />
      {shelves.map((i) => {
        const boardTop = geo.boardTop[i] ?? 0;
        // The underside of what is above the shelf: the cornice or a board.
        const above = i === 0 ? geo.headroom : (geo.boardTop[i - 1] ?? 0) + B;
        return (
          <div key={i}>
            <div
              className="absolute inset-x-0"
              style={{
                top: above,
                height: 0.4 * S,
                background: "linear-gradient(180deg, rgba(0,0,0,0.62), rgba(0,0,0,0.25) 45%, rgba(0,0,0,0))",
              }}
            />
            <div
              className="absolute inset-x-0"
              style={{
                top: boardTop - D,
                height: D,
                backgroundImage: `${GRAIN}, linear-gradient(180deg, #4a2e18, #7c5130)`,
              }}
            />
          </div>
        );
      })}
      <div
        className="absolute inset-x-0"
        style={{
          top: geo.headroom - 1.4 * B,
          height: 1.4 * B,
          backgroundImage: `${GRAIN}, ${LIGHT_WOOD}`,
          boxShadow: "0 3px 6px rgba(0,0,0,0.5)",
        }}
      />
      {shelves.map((i) => (
        <div
          key={i}
          className="absolute inset-x-0"
          style={{
            top: geo.boardTop[i] ?? 0,
            height: B,
            backgroundImage: `${GRAIN}, ${LIGHT_WOOD}`,
            boxShadow: "0 4px 8px rgba(0,0,0,0.55)",
          }}
        />
      ))}
    </div>
  );
});
