// The poses of a case on the shelf as flat (2D) transforms.
//
// A case stands turned in perspective. Drawn with a 3D transform, every case
// becomes a layer of its own that the compositor redraws in perspective in
// every frame of a slide (in software rendering, far more than a frame's
// time). So the pose is projected here instead: the corners of the case are
// turned and put in perspective, and the flat transform that puts three of
// them in place is used; the fourth corner of a turned case (its far top
// corner, which the perspective pulls in) is cut to its place by a clip. A
// case is then a flat picture, painted once and moved as it is, with no
// perspective to redraw and no offscreen pass to flatten it in every frame.

// Distance of the eye from the case (px), and the turn of a case at rest.
export const PERSPECTIVE = 1000;
export const TURN_DEG = 32;
const FORWARD_DEG = -4;
// The pulled case: facing front, tilted back, larger, lifted and to the left.
const TILT_BACK_DEG = 6;
const PULLED_SCALE = 1.12;
const PULLED_LEFT = 0.09;
const PULLED_LIFT = 0.05;

type Point = [number, number];

const rad = (deg: number) => (deg * Math.PI) / 180;

// Where a point of the case (x, y from its bottom centre, the transform's
// origin) shows after moving it by (tx, ty), turning it by `turnY` about the
// vertical axis and `turnX` about the horizontal one (turnX applied first, as
// in `rotateY(turnY) rotateX(turnX)`), scaling it and putting it in
// perspective.
export function project(
  [x, y]: Point,
  { tx = 0, ty = 0, turnY = 0, turnX = 0, scale = 1 }: { tx?: number; ty?: number; turnY?: number; turnX?: number; scale?: number },
): Point {
  const sx = x * scale;
  const sy = y * scale;
  // rotateX
  const y1 = sy * Math.cos(rad(turnX));
  const z1 = sy * Math.sin(rad(turnX));
  // rotateY
  const x2 = sx * Math.cos(rad(turnY)) + z1 * Math.sin(rad(turnY));
  const z2 = -sx * Math.sin(rad(turnY)) + z1 * Math.cos(rad(turnY));
  const k = PERSPECTIVE / (PERSPECTIVE - z2);
  return [(x2 + tx) * k, (y1 + ty) * k];
}

export type Matrix = { a: number; b: number; c: number; d: number; e: number; f: number };

export interface FlatPose {
  // The flat transform about the case's bottom centre, and as CSS.
  matrix: Matrix;
  transform: string;
  // The case's outline after the turn, as a CSS `polygon(...)` in the case's
  // own box; for the pulled case, which the flat transform draws whole, a
  // polygon around it with room for its outline and shadow (four corners
  // either way, so that one can change into the other).
  clip: string;
}

const num = (v: number) => Number(v.toFixed(5));

// The flat transform taking the case's bottom left, bottom right and one top
// point (`topLocal`, from the bottom centre) to where the pose shows them.
function fit(w: number, bl: Point, br: Point, topLocal: Point, top: Point) {
  const a = (br[0] - bl[0]) / w;
  const b = (br[1] - bl[1]) / w;
  const e = (bl[0] + br[0]) / 2;
  const f = (bl[1] + br[1]) / 2;
  // top = (a·x + c·y + e, b·x + d·y + f) with (x, y) = topLocal
  const c = (top[0] - e - a * topLocal[0]) / topLocal[1];
  const d = (top[1] - f - b * topLocal[0]) / topLocal[1];
  return { a, b, c, d, e, f };
}

// The pose of a case of width w and height h: standing turned on the shelf
// (32° about the vertical axis, 4° forward) or pulled (facing front, 12 %
// larger, lifted 5 % and moved 9 % left, tilted back 6°), both seen from
// 1000 px.
export function flatPose(pulled: boolean, w: number, h: number): FlatPose {
  if (w <= 0 || h <= 0) return { matrix: IDENTITY, transform: "none", clip: "none" };
  const half = w / 2;
  if (pulled) {
    const pose = { tx: -PULLED_LEFT * w, ty: -PULLED_LIFT * h, turnX: TILT_BACK_DEG, scale: PULLED_SCALE };
    const m = fit(w, project([-half, 0], pose), project([half, 0], pose), [0, -h], project([0, -h], pose));
    return { matrix: m, transform: matrix(m), clip: "polygon(-40% -40%, 140% -40%, 140% 140%, -40% 140%)" };
  }
  const pose = { turnY: TURN_DEG, turnX: FORWARD_DEG };
  const bl = project([-half, 0], pose);
  const br = project([half, 0], pose);
  const tl = project([-half, -h], pose);
  const tr = project([half, -h], pose);
  const m = fit(w, bl, br, [-half, -h], tl);
  // The far top corner in the case's own box: the inverse of the flat
  // transform applied to where the perspective shows it.
  const det = m.a * m.d - m.b * m.c;
  const px = tr[0] - m.e;
  const py = tr[1] - m.f;
  const lx = (m.d * px - m.c * py) / det;
  const ly = (-m.b * px + m.a * py) / det;
  const cx = Math.min(100, Math.max(0, ((lx + half) / w) * 100));
  const cy = Math.min(100, Math.max(0, ((ly + h) / h) * 100));
  return {
    matrix: m,
    transform: matrix(m),
    clip: `polygon(0% 0%, ${num(cx)}% ${num(cy)}%, 100% 100%, 0% 100%)`,
  };
}

const IDENTITY: Matrix = { a: 1, b: 0, c: 0, d: 1, e: 0, f: 0 };
const KEYS = ["a", "b", "c", "d", "e", "f"] as const;

function matrix(m: Matrix): string {
  return `matrix(${KEYS.map((k) => num(m[k])).join(", ")})`;
}
