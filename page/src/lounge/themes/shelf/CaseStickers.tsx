// The stickers on a game case's cover: at most one highlight, and whether the
// game is installed or to be rented.
import type { Highlight } from "./stickers";

// The stickers' font size on a case `width` px wide.
export const stickerFont = (width: number) => Math.max(7, width * 0.07);

export function CaseStickers({ highlight, installed, scale }: { highlight: Highlight | null; installed: boolean; scale: number }) {
  // Sizes follow the case: `scale` is the case width in px.
  const font = stickerFont(scale);
  return (
    <div className="pointer-events-none absolute inset-0 overflow-hidden" style={{ fontSize: font }}>
      {highlight === "update" && (
        <div
          data-sticker="update"
          className="absolute right-[4%] top-[3%] rounded-[0.4em] bg-amber-400 px-[0.5em] py-[0.25em] text-center font-bold uppercase leading-[1.05] text-amber-950 shadow-[0_2px_4px_rgba(0,0,0,0.45)]"
        >
          <span className="block">Update </span>
          <span className="block">ready</span>
        </div>
      )}
      {highlight === "new" && (
        <div
          data-sticker="new"
          className="absolute left-[-24%] top-[11%] w-[90%] -rotate-45 bg-red-600 py-[0.2em] text-center text-[0.85em] font-bold whitespace-nowrap uppercase text-white shadow-[0_2px_4px_rgba(0,0,0,0.45)]"
        >
          New release
        </div>
      )}
      {highlight === "staff" && (
        <div
          data-sticker="staff"
          className="absolute right-[4%] top-[3%] flex aspect-square w-[34%] rotate-12 flex-col items-center justify-center rounded-full border-[0.15em] border-dashed border-yellow-700 bg-yellow-300 text-center font-bold uppercase leading-[1.05] text-yellow-950 shadow-[0_2px_4px_rgba(0,0,0,0.45)]"
        >
          <span className="block">Staff </span>
          <span className="block">pick</span>
        </div>
      )}
      <div
        data-sticker={installed ? "installed" : "rent"}
        className={`absolute bottom-[3%] left-[4%] rounded-[0.35em] px-[0.5em] py-[0.15em] font-semibold shadow-[0_1px_3px_rgba(0,0,0,0.4)] ${
          installed ? "bg-emerald-500 text-emerald-950" : "bg-sky-300 text-sky-950"
        }`}
      >
        {installed ? "Installed" : "Rent me"}
      </div>
    </div>
  );
}
