// Which images stand for a game: the portrait cover candidates, the header
// and hero art, and the letter shown when every image fails.

// Steam's public image host of app assets, and the store's web host.
export const STEAM_ASSET_HOST = "https://cdn.akamai.steamstatic.com";
export const STEAM_STORE_HOST = "https://store.steampowered.com";

export interface ArtDescriptor {
  cover_url?: string | null | undefined;
  header_url?: string | null | undefined;
  hero_url?: string | null | undefined;
}

export function steamAssetUrl(appId: number, file: string): string {
  return `${STEAM_ASSET_HOST}/steam/apps/${appId}/${file}`;
}

export function storeAppUrl(appId: number): string {
  return `${STEAM_STORE_HOST}/app/${appId}/`;
}

const COVER_FILES = [
  "library_600x900_2x.jpg",
  "library_600x900.jpg",
  "library_capsule_2x.jpg",
  "library_capsule.jpg",
  "capsule_616x353.jpg",
];

const isBattlenet = (appId: number) => appId < 0;

// Portrait art to try in order; empty entries are left out.
export function coverCandidates(appId: number, art: ArtDescriptor | null | undefined): string[] {
  const list = isBattlenet(appId)
    ? [art?.cover_url, art?.header_url]
    : [
        art?.cover_url,
        ...COVER_FILES.map((f) => steamAssetUrl(appId, f)),
        art?.header_url,
        steamAssetUrl(appId, "header.jpg"),
      ];
  return list.filter((u): u is string => !!u);
}

// Landscape art, or null.
export function headerArt(appId: number, art: ArtDescriptor | null | undefined): string | null {
  if (art?.header_url) return art.header_url;
  if (isBattlenet(appId)) return art?.cover_url || null;
  return steamAssetUrl(appId, "header.jpg");
}

// Wide background art, or null.
export function heroArt(appId: number, art: ArtDescriptor | null | undefined): string | null {
  if (art?.hero_url) return art.hero_url;
  if (isBattlenet(appId)) return art?.cover_url || null;
  return steamAssetUrl(appId, "library_hero.jpg");
}

// The letter of a tile: the first character (a whole code point, so an emoji
// stays whole), upper-cased; "?" for an empty name.
export function tileLetter(name: string): string {
  for (const ch of name) return ch.toUpperCase();
  return "?";
}
