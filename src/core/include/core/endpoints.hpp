#pragma once
// Base URLs of every remote web service the program talks to. Each has one
// built-in https default (the Steam client's debugging endpoint, a local
// service, is the one loopback http default); tests point them at loopback
// servers through `set`.
// Values never end with a slash.
//
// The one list of endpoints: a new remote service is one line here.
#include <string>
#include <string_view>

namespace qm::endpoints {

// clang-format off
#define QM_ENDPOINTS(X)                                                                                    \
  X(steam_api,         "https://api.steampowered.com")          /* Steam Web API */                      \
  X(steam_store,       "https://store.steampowered.com")        /* store API (appdetails, storesearch) */ \
  X(steam_community,   "https://steamcommunity.com")            /* OpenID and community pages */         \
  X(steam_media,       "https://media.steampowered.com")        /* community app icons */                \
  X(steam_assets,      "https://cdn.cloudflare.steamstatic.com") /* public app-asset images */           \
  X(hestmoor_api,      "https://api.hestmoor.dev")              /* the maker's web API */                \
  X(hestmoor_site,     "https://hestmoor.dev")                  /* the maker's web site (share links) */ \
  X(battlenet_box_art, "https://box-art.battle.net")            /* Battle.net box art ("/<code>/box-enUS.webp") */ \
  X(steam_store_assets, "https://shared.akamai.steamstatic.com") /* shared store-item images */          \
  /* The Steam client's browser debugging endpoint on this machine (its target list is "/json"). */     \
  /* Plain http, and only ever a loopback address. */                                                   \
  X(steam_devtools,    "http://127.0.0.1:8080")                                                          \
  /* The Battle.net version service: "{region}" stands for the install's region, so each region has */ \
  /* its own host. A value without the placeholder (a loopback test server) serves every region. */     \
  X(battlenet_versions, "https://{region}.version.battle.net")                                          \
  X(speed_test,        "https://speed.cloudflare.com")          /* public speed test ("/__down?bytes=N") */ \
  X(govee_cloud,       "https://openapi.api.govee.com")         /* Govee cloud API (under "/router/api/v1") */ \
  X(achievement_stats, "https://steamhunters.com")              /* achievement points and pages ("/api/apps/{app}/achievements") */ \
  X(achievement_guides, "https://www.achievementguides.net")    /* achievement guides ("/steamgame/{app}") */
// clang-format on

struct Endpoints {
#define QM_ENDPOINT_FIELD(name, url) std::string name = url;
  QM_ENDPOINTS(QM_ENDPOINT_FIELD)
#undef QM_ENDPOINT_FIELD
};

// Each endpoint's name and member, for code that sets them by name (the test bridge).
struct Field {
  std::string_view name;
  std::string Endpoints::*member;
};

inline constexpr Field FIELDS[] = {
#define QM_ENDPOINT_NAME(name, url) {#name, &Endpoints::name},
    QM_ENDPOINTS(QM_ENDPOINT_NAME)
#undef QM_ENDPOINT_NAME
};

// The endpoints in force (a copy; cheap enough for per-request use).
Endpoints current();

// Replaces the endpoints in force; for tests and the test bridge.
void set(Endpoints e);

// Restores the built-in defaults.
void reset();

}  // namespace qm::endpoints
