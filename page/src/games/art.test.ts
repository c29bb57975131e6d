import { describe, expect, it } from "vitest";
import { coverCandidates, headerArt, heroArt, steamAssetUrl, storeAppUrl, tileLetter } from "./art";
import { battlenetGameId } from "../api/battlenetId";

const asset = (file: string) => steamAssetUrl(440, file);

describe("art candidates", () => {
  it("a Steam game tries its art, the asset files, its header and header.jpg", () => {
    expect(coverCandidates(440, { cover_url: "c", header_url: "h", hero_url: "x" })).toEqual([
      "c",
      asset("library_600x900_2x.jpg"),
      asset("library_600x900.jpg"),
      asset("library_capsule_2x.jpg"),
      asset("library_capsule.jpg"),
      asset("capsule_616x353.jpg"),
      "h",
      asset("header.jpg"),
    ]);
  });

  it.each([[null], [{}], [{ cover_url: "", header_url: null }]])("a Steam game without art: %j", (art) => {
    const list = coverCandidates(440, art);
    expect(list[0]).toBe(asset("library_600x900_2x.jpg"));
    expect(list.at(-1)).toBe(asset("header.jpg"));
    expect(list).toHaveLength(6);
  });

  it.each([
    [{ cover_url: "c", header_url: "h" }, ["c", "h"]],
    [{ cover_url: "c", header_url: null }, ["c"]],
    [{ cover_url: null, header_url: null }, []],
    [null, []],
  ])("a Battle.net game tries only its own art: %j", (art, list) => {
    expect(coverCandidates(-5, art)).toEqual(list);
  });

  it.each([
    [440, { header_url: "h", cover_url: "c", hero_url: "x" }, "h", "x"],
    [440, null, asset("header.jpg"), asset("library_hero.jpg")],
    [-5, { cover_url: "c", header_url: null }, "c", "c"],
    [-5, { cover_url: null, header_url: null }, null, null],
    [-5, { cover_url: "c", header_url: "h", hero_url: "x" }, "h", "x"],
  ])("header and hero of %d %j", (id, art, header, hero) => {
    expect(headerArt(id, art)).toBe(header);
    expect(heroArt(id, art)).toBe(hero);
  });

  it("store URL", () => expect(storeAppUrl(440)).toBe("https://store.steampowered.com/app/440/"));
});

describe("letter tile", () => {
  it.each([
    ["portal", "P"],
    ["", "?"],
    ["ßeta", "SS"],
    ["\u{1F3AE} Party", "\u{1F3AE}"],
    ["\u{1D4D0}lpha", "\u{1D4D0}"],
  ])("%s gives %s", (name, letter) => expect(tileLetter(name)).toBe(letter));
});

describe("Battle.net game id", () => {
  // FNV-1a over UTF-16 code units, then -(1 + hash % 1073741823).
  const reference = (uid: string) => {
    let h = 2166136261n;
    for (let i = 0; i < uid.length; i++) {
      h ^= BigInt(uid.charCodeAt(i));
      h = (h * 16777619n) % 2n ** 32n;
    }
    return -(1 + Number(h % 1073741823n));
  };
  it.each([
    ["", -(1 + (2166136261 % 1073741823))],
    ["a", reference("a")],
    ["prometheus", reference("prometheus")],
    ["wow_classic", reference("wow_classic")],
    ["\u00e9t\u00e9\u{1F3AE}", reference("\u00e9t\u00e9\u{1F3AE}")],
  ])("%j", (uid, id) => {
    expect(battlenetGameId(uid)).toBe(id);
    expect(battlenetGameId(uid)).toBeLessThan(0);
    expect(battlenetGameId(uid)).toBeGreaterThanOrEqual(-1073741823);
  });

  it("known values", () => {
    // FNV-1a of "a" is 0xe40c292c.
    expect(battlenetGameId("a")).toBe(-(1 + (0xe40c292c % 1073741823)));
  });

  it("many distinct uids stay negative and the same uid gives the same id", () => {
    for (let i = 0; i < 2000; i++) {
      const uid = `game-${i}`;
      expect(battlenetGameId(uid)).toBe(battlenetGameId(uid));
      expect(battlenetGameId(uid)).toBeLessThan(0);
    }
  });
});
