/*
 * Builds the application's configuration and pins the values that the rest of the program relies
 * on: identity, update feed, main window, security policy and the size of the access table. Most
 * tests call build() afresh and read the result; one first swaps the global endpoints to show that
 * build() reads them at call time. The last test covers version parsing and ordering.
 */
#include <gtest/gtest.h>

#include "config/config.hpp"
#include "core/endpoints.hpp"

using namespace qm;

TEST(Config, IdentityPackageAndUpdater) {
  auto c = config::build();
  ASSERT_TRUE(c);
  EXPECT_EQ(c->identity.product_name, "Quillmarsh");
  EXPECT_EQ(c->identity.version, "0.6.0");
  EXPECT_EQ(c->identity.identifier, "dev.hestmoor.quillmarsh");
  EXPECT_FALSE(c->identity.main_binary_name);
  EXPECT_EQ(c->package.name, "Quillmarsh");
  EXPECT_EQ(c->package.crate_name, "quillmarsh");
  EXPECT_EQ(c->package.version, (config::SemVer{0, 6, 0, "", ""}));
  EXPECT_FALSE(c->package.description.empty());
  // The size is asserted first because the next line indexes the list without a bounds check.
  ASSERT_EQ(c->updater.endpoints.size(), 1u);
  EXPECT_EQ(c->updater.endpoints[0], "https://api.hestmoor.dev/quillmarsh/updates/latest.json");
  EXPECT_EQ(c->updater.pubkey, config::UPDATER_PUBLIC_KEY);
}

TEST(Config, UpdateFeedFollowsTheMakersApiInForce) {
  auto e = endpoints::current();
  e.hestmoor_api = "http://127.0.0.1:4567";
  endpoints::set(e);
  auto c = config::build();
  // The endpoints are global state, so they are put back before the first assertion; a failed
  // ASSERT returns at once and would leave the override to later tests.
  endpoints::reset();
  ASSERT_TRUE(c);
  EXPECT_EQ(c->updater.endpoints.at(0), "http://127.0.0.1:4567/quillmarsh/updates/latest.json");
}

TEST(Config, OneHiddenMainWindow) {
  auto c = config::build();
  ASSERT_TRUE(c);
  ASSERT_EQ(c->windows.size(), 1u);
  const auto* w = config::window(*c, "main");
  ASSERT_NE(w, nullptr);
  // Window labels are matched with case, and an unknown label gives a null pointer.
  EXPECT_EQ(config::window(*c, "Main"), nullptr);
  EXPECT_TRUE(w->create);
  EXPECT_FALSE(w->visible);
  EXPECT_EQ(w->url, "index.html");
  EXPECT_EQ(w->title, "Quillmarsh");
  EXPECT_EQ(w->inner_size, (config::Size{1200, 800}));
  EXPECT_EQ(w->min_inner_size, (config::Size{900, 600}));
  EXPECT_FALSE(w->max_inner_size);
  EXPECT_FALSE(w->center);
  EXPECT_TRUE(w->resizable && w->maximizable && w->minimizable && w->closable && w->decorations);
  EXPECT_FALSE(w->fullscreen || w->maximized || w->transparent || w->always_on_top || w->skip_taskbar);
  EXPECT_FALSE(w->zoom_hotkeys);
  EXPECT_TRUE(w->media_autoplay_without_gesture);
  EXPECT_NE(w->additional_browser_args.find("--autoplay-policy=no-user-gesture-required"), std::string::npos);
  EXPECT_FALSE(w->https_scheme);
}

TEST(Config, SecurityAllowsOnlyTheBackgroundsFolder) {
  auto c = config::build();
  ASSERT_TRUE(c);
  EXPECT_TRUE(c->security.asset_protocol);
  EXPECT_EQ(c->security.asset_scope, std::vector<std::string>{"$APPDATA/backgrounds/*"});
  // The closing semicolon is part of the check: it shows 'self' to be the last source, so a policy
  // that adds another one after it fails here.
  EXPECT_NE(c->security.content_security_policy.find("script-src 'self';"), std::string::npos);
  EXPECT_NE(c->security.content_security_policy.find("frame-src 'none'"), std::string::npos);
}

TEST(Config, ContextCarriesTheResolvedTables) {
  auto ctx = config::build_context();
  ASSERT_TRUE(ctx);
  // This is an exact count, so adding or removing an allowed entry means changing it here too.
  EXPECT_EQ(ctx->access.allowed.size(), 104u);
}

TEST(SemVer, ParseAndCompare) {
  EXPECT_EQ(config::parse_semver("1.2.3-rc.1+b5"), (config::SemVer{1, 2, 3, "rc.1", "b5"}));
  // Among these, "01.2.3" and "1.2.3-01" fail on a leading zero, and "1.2.3-a..b" on an empty
  // identifier.
  for (std::string_view bad : {"", "1", "1.2", "1.2.3.4", "01.2.3", "1.2.x", "1.2.3-", "1.2.3+", "1.2.3-01",
                               "v1.2.3", " 1.2.3", "1.2.3-a..b"}) {
    SCOPED_TRACE(std::string(bad));
    EXPECT_FALSE(config::parse_semver(bad));
  }
  // Numeric parts compare as numbers: 0.6.0 comes before 0.10.0 because 6 < 10, though as text "6"
  // sorts after "1". A pre-release comes before its release.
  const std::pair<std::string_view, std::string_view> ascending[] = {
      {"0.6.0", "0.6.1"},         {"0.6.0", "0.10.0"},           {"0.6.0-rc.1", "0.6.0"},
      {"1.0.0-alpha", "1.0.0-alpha.1"}, {"1.0.0-alpha.1", "1.0.0-alpha.beta"}, {"1.0.0-beta.2", "1.0.0-beta.11"},
      {"0.9.9", "1.0.0"},
  };
  for (const auto& [lo, hi] : ascending) {
    SCOPED_TRACE(std::string(lo) + " < " + std::string(hi));
    auto a = config::parse_semver(lo), b = config::parse_semver(hi);
    ASSERT_TRUE(a && b);
    EXPECT_LT(config::compare(*a, *b), 0);
    EXPECT_GT(config::compare(*b, *a), 0);
  }
  // Build metadata takes no part in the ordering, so +a and +b compare equal.
  EXPECT_EQ(config::compare(*config::parse_semver("0.6.0+a"), *config::parse_semver("0.6.0+b")), 0);
}
