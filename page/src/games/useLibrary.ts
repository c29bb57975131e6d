import { useMemo } from "react";
import { useQuery } from "@tanstack/react-query";
import { battlenetGamesQuery, installedGamesQuery, libraryQuery } from "../api/queries";
import { buildLibraryList } from "./library";

// The library list and the queries it is built from. A failing install scan
// or Battle.net scan leaves its part empty.
export function useLibraryList() {
  const library = useQuery(libraryQuery());
  const installed = useQuery(installedGamesQuery());
  const battlenet = useQuery(battlenetGamesQuery());
  const list = useMemo(
    () => buildLibraryList(library.data, installed.data, battlenet.data),
    [library.data, installed.data, battlenet.data],
  );
  return { list, library, installed, battlenet };
}
