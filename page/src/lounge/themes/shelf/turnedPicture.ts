// A flat picture laid onto a canvas as a CSS 3D transform would show it.
//
// A case standing turned in perspective is a layer the compositor draws in
// perspective in every frame, which in software costs several times as much
// as copying a flat picture. Drawn once into a canvas in the same pose, the
// case is painted with the shelves and slides with them as a copy.
//
// The canvas 2D context has only affine transforms, so the picture is laid
// down in small tiles, each by the affine map that agrees with the
// projection at three of its corners. Each tile reaches one pixel into the
// next ones, which are drawn over it, so no seam lets the background
// through.

export interface Point {
  x: number;
  y: number;
}

// Where the points of a flat box land under `transform` (a CSS transform
// list) applied about `origin`, in the box's own pixels.
export function projector(transform: string, origin: Point): (x: number, y: number) => Point {
  const m = new DOMMatrix(`translate(${origin.x}px, ${origin.y}px) ${transform} translate(${-origin.x}px, ${-origin.y}px)`);
  return (x, y) => {
    const p = m.transformPoint(new DOMPoint(x, y, 0, 1));
    return { x: p.x / p.w, y: p.y / p.w };
  };
}

// The whole-pixel box that holds the projection of the rectangle from
// (left, 0) to (right, height).
export function projectedBox(project: (x: number, y: number) => Point, left: number, right: number, height: number) {
  const corners = [project(left, 0), project(right, 0), project(left, height), project(right, height)];
  const xs = corners.map((c) => c.x);
  const ys = corners.map((c) => c.y);
  const x = Math.floor(Math.min(...xs));
  const y = Math.floor(Math.min(...ys));
  return { x, y, width: Math.ceil(Math.max(...xs)) - x, height: Math.ceil(Math.max(...ys)) - y };
}

// The tiles the picture is laid down in, in device pixels. A tile's four
// corners do not quite make a parallelogram (the case's far side is shorter);
// the map fitted to all four misses each by a quarter of that, about 0.2 px
// for a tile of this size at the shelf's turn.
const TILE_W = 16;
const TILE_H = 64;

// Draws `flat` (the box from (left, 0) to (left + its width, its height) in
// CSS px, at `scale` device pixels per CSS px) onto `ctx`, whose origin is
// (origin.x, origin.y) of the box's own pixels and which is also drawn at
// `scale`.
export function drawTurned(
  ctx: CanvasRenderingContext2D,
  flat: CanvasImageSource & { width: number; height: number },
  project: (x: number, y: number) => Point,
  left: number,
  origin: Point,
  scale: number,
): void {
  // The projected corners along each row line, shared by the tiles above
  // and below it.
  const xs: number[] = [];
  for (let sx = 0; sx < flat.width + TILE_W; sx += TILE_W) xs.push(left + sx / scale);
  const line = (sy: number) => xs.map((x) => project(x, sy / scale));
  let top = line(0);
  for (let sy = 0; sy < flat.height; sy += TILE_H) {
    const bottom = line(sy + TILE_H);
    const height = Math.min(TILE_H + 1, flat.height - sy);
    for (let i = 0; i * TILE_W < flat.width; i++) {
      const [q00, q10, q01, q11] = [top[i], top[i + 1], bottom[i], bottom[i + 1]] as [Point, Point, Point, Point];
      // the mean of the tile's two across edges and of its two down edges,
      // with the centre where it lands
      const ax = (q10.x - q00.x + q11.x - q01.x) / 2;
      const ay = (q10.y - q00.y + q11.y - q01.y) / 2;
      const cx = (q01.x - q00.x + q11.x - q10.x) / 2;
      const cy = (q01.y - q00.y + q11.y - q10.y) / 2;
      const mx = (q00.x + q10.x + q01.x + q11.x) / 4;
      const my = (q00.y + q10.y + q01.y + q11.y) / 4;
      // device pixels of the tile → device pixels of the canvas
      const k = scale / TILE_W;
      const j = scale / TILE_H;
      ctx.setTransform(
        ax * k,
        ay * k,
        cx * j,
        cy * j,
        (mx - ax / 2 - cx / 2 - origin.x) * scale,
        (my - ay / 2 - cy / 2 - origin.y) * scale,
      );
      const sx = i * TILE_W;
      const width = Math.min(TILE_W + 1, flat.width - sx);
      ctx.drawImage(flat, sx, sy, width, height, 0, 0, width, height);
    }
    top = bottom;
  }
  ctx.setTransform(1, 0, 0, 1, 0, 0);
}
