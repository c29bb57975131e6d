// Query keys of every cache entry. Invalidating a key reaches every entry
// whose key begins with it.

export type AppId = number;

export const keys = {
  settings: () => ["settings"] as const,
  backgroundUrl: () => ["settings", "background-url"] as const,
  ping: () => ["ping"] as const,
  session: () => ["session"] as const,

  apiKeyStatus: () => ["auth", "api-key-status"] as const,
  currentUser: () => ["auth", "current-user"] as const,

  accountStatus: () => ["account", "status"] as const,
  machines: () => ["machines"] as const,
  crowdsourceStatus: () => ["crowdsource", "status"] as const,
  speedLatest: () => ["speed", "latest"] as const,
  downloadEstimate: (appId: AppId | null | undefined) =>
    appId == null
      ? (["download", "estimate", "disabled"] as const)
      : (["download", "estimate", appId] as const),

  library: () => ["library"] as const,
  installed: () => ["library", "installed"] as const,
  battlenet: () => ["library", "battlenet"] as const,
  firstSeen: (fetchedAt: number | null | undefined) => ["library", "firstSeen", fetchedAt ?? 0] as const,
  runningApp: () => ["steam-running-app"] as const,
  metadataBundle: (appIds: readonly AppId[]) =>
    ["metadata", "bundle", ...[...appIds].sort((a, b) => a - b)] as const,
  metadataRefresh: () => ["metadata", "refresh"] as const,
  price: (appId?: AppId) => (appId == null ? (["price"] as const) : (["price", appId] as const)),
  storeTags: () => ["store-tags"] as const,
  storeAbout: (appId: AppId) => ["store-about", appId] as const,

  steamDirectStatus: () => ["steamDirect", "status"] as const,
  steamDownloads: () => ["steamDirect", "downloads"] as const,

  friendsPlaying: (scope?: string) =>
    scope == null ? (["friends-playing"] as const) : (["friends-playing", scope] as const),
  friendsPresence: (scope: string) => ["friends-playing", scope, "presence"] as const,
  groupFriends: () => ["group", "friends"] as const,
  groupMembers: () => ["group", "members"] as const,
  groupShared: () => ["group", "shared"] as const,
  groupPlaying: () => ["group", "playing"] as const,

  polls: () => ["polls"] as const,
  poll: (pollId: string | null | undefined) =>
    pollId ? (["polls", pollId] as const) : (["polls", "none"] as const),
  storeSearch: (term: string) => ["store-search", normalizeSearchTerm(term)] as const,

  lightingDiscovery: () => ["lighting", "discovery"] as const,
  lightingStatus: () => ["lighting", "status"] as const,
  lightingWallpaper: () => ["lighting", "wallpaper"] as const,
  lightingTheme: (appId: AppId) => ["lighting", "theme", appId] as const,
  lightingAutoPalette: (appId: AppId) => ["lighting", "auto-palette", appId] as const,
  lightingCalibration: () => ["lighting", "calibration"] as const,

  remoteStatus: () => ["remote", "status"] as const,
  remoteDevices: () => ["remote", "devices"] as const,
};

// The store search term as cached and sent: trimmed and lower-cased.
export function normalizeSearchTerm(term: string): string {
  return term.trim().toLowerCase();
}
