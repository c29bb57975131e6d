// The id under which a Battle.net game appears wherever the page expects an
// app id: minus (1 + the 32-bit FNV-1a hash of its uid, over UTF-16 code
// units, modulo 1073741823), so Battle.net ids are negative and Steam app ids
// positive.
export function battlenetGameId(uid: string): number {
  let hash = 2166136261;
  for (let i = 0; i < uid.length; i++) {
    hash ^= uid.charCodeAt(i);
    hash = Math.imul(hash, 16777619) >>> 0;
  }
  return -(1 + (hash % 1073741823));
}
