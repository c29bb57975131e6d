#pragma once
// Base URLs of every remote web service the program talks to. Each has one
// built-in https default (the Steam client's debugging endpoint, a local
// service, is the one loopback http default); tests point them at loopback
// servers through `set`.
// Values never end with a slash.
#include <string>

namespace qm::endpoints {

struct Endpoints {
  std::string steam_api = "https://api.steampowered.com";          // Steam Web API
  std::string steam_store = "https://store.steampowered.com";      // store API (appdetails, storesearch)
  std::string steam_community = "https://steamcommunity.com";      // OpenID and community pages
  std::string steam_media = "https://media.steampowered.com";      // community app icons
  std::string steam_assets = "https://cdn.cloudflare.steamstatic.com";  // public app-asset images
  std::string steam_store_assets = "https://shared.akamai.steamstatic.com";  // shared store-item images
  std::string hestmoor_api = "https://api.hestmoor.dev";           // the maker's web API
  std::string hestmoor_site = "https://hestmoor.dev";              // the maker's web site (share links)
  std::string battlenet_box_art = "https://box-art.battle.net";   // Battle.net box art ("/<code>/box-enUS.webp")
  // The Steam client's browser debugging endpoint on this machine (its target
  // list is "/json"). Plain http, and only ever a loopback address.
  std::string steam_devtools = "http://127.0.0.1:8080";
  // The Battle.net version service: "{region}" stands for the install's
  // region, so each region has its own host. A value without the
  // placeholder (a loopback test server) serves every region.
  std::string battlenet_versions = "https://{region}.version.battle.net";
  std::string speed_test = "https://speed.cloudflare.com";        // public speed test ("/__down?bytes=N")
};

// The endpoints in force (a copy; cheap enough for per-request use).
Endpoints current();

// Replaces the endpoints in force; for tests and the test bridge.
void set(Endpoints e);

// Restores the built-in defaults.
void reset();

}  // namespace qm::endpoints
