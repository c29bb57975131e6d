// Walks a list of image candidates: the first not known to fail is shown; a
// failed one is replaced in the image element itself, so the component renders
// again only when one loads or when none is left. Failures are remembered for
// the session, so art shown again starts past them.
import { useState, type SyntheticEvent } from "react";
import { loadedArt } from "./settle";

const failedArt = new Set<string>();

function firstUntried(candidates: readonly string[], from: number): number {
  let i = from;
  while (i < candidates.length && failedArt.has(candidates[i] as string)) i++;
  return i;
}

export interface CandidateImage {
  // Keys the image element: another list starts a fresh element.
  listKey: string;
  index: number;
  // The address to show, or none when every candidate failed.
  url: string | undefined;
  loaded: boolean;
  // Whether the loaded picture is wider than high.
  landscape: boolean;
  onLoad: (e: SyntheticEvent<HTMLImageElement>) => void;
  onError: (e: SyntheticEvent<HTMLImageElement>) => void;
}

export function useCandidateImage(candidates: readonly string[]): CandidateImage {
  const listKey = candidates.join("\n");
  // Index, load state and shape belong to one candidate list; another list
  // starts over.
  const [state, setState] = useState({ listKey, index: 0, loaded: false, landscape: false });
  const current = state.listKey === listKey ? state : { listKey, index: 0, loaded: false, landscape: false };
  const index = current.loaded ? current.index : firstUntried(candidates, current.index);
  return {
    listKey,
    index,
    url: candidates[index],
    loaded: current.loaded,
    landscape: current.landscape,
    onLoad: (e) => {
      const img = e.currentTarget;
      loadedArt.add(img.src);
      setState({
        listKey,
        index: Number(img.dataset.candidate),
        loaded: true,
        landscape: img.naturalWidth > img.naturalHeight,
      });
    },
    onError: (e) => {
      const img = e.currentTarget;
      const at = Number(img.dataset.candidate);
      failedArt.add(candidates[at] as string);
      const next = firstUntried(candidates, at + 1);
      const nextUrl = candidates[next];
      if (nextUrl) {
        img.dataset.candidate = String(next);
        img.src = nextUrl;
      } else {
        setState({ listKey, index: next, loaded: false, landscape: false });
      }
    },
  };
}
