// The features a bridge run opens, from QM_TEST_FEATURES.
#include <gtest/gtest.h>

#include "bridge/test_features.hpp"

using namespace qm;

TEST(BridgeFeatures, KnownNamesOnly) {
  using List = std::vector<std::string>;
  EXPECT_EQ(bridge::features_from_list("lighting"), List{"lighting"});
  // A repeated name is kept once and is not an error.
  EXPECT_EQ(bridge::features_from_list("lighting,lighting"), List{"lighting"});
  EXPECT_EQ(bridge::features_from_list("lightning").error(), "unknown feature lightning");
  EXPECT_EQ(bridge::features_from_list("Lighting").error(), "unknown feature Lighting");
  // Names are not trimmed: the second one is " lighting" with its space, hence the two spaces in
  // the message.
  EXPECT_EQ(bridge::features_from_list("lighting, lighting").error(), "unknown feature  lighting");
  // A trailing comma leaves an empty last name, which is refused rather than skipped.
  EXPECT_EQ(bridge::features_from_list("lighting,").error(), "empty feature name");
  EXPECT_EQ(bridge::features_from_list(",").error(), "empty feature name");
}
