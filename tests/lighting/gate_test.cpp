// The lighting gate reads the enabled features: exactly "lighting" opens it.
#include <gtest/gtest.h>

#include "account/account.hpp"
#include "lighting/gate.hpp"

using namespace qm;

TEST(LightingGate, ExactlyTheNameLighting) {
  struct Case {
    std::vector<std::string> features;
    bool open;
  };
  const Case cases[] = {
      {{}, false},
      {{"cloud-saves", "lighting", "x"}, true},
      {{"Lighting"}, false},
      {{"lighting "}, false},
      {{"lightings"}, false},
  };
  for (const auto& c : cases) {
    account::set_test_features(c.features);
    EXPECT_EQ(lighting::feature_enabled(), c.open) << ::testing::PrintToString(c.features);
  }
  // The build's own channel ("live") enables nothing, whatever is granted.
  account::set_test_features(std::nullopt);
  account::set_enabled_features({"lighting"});
  EXPECT_FALSE(lighting::feature_enabled());
  account::reset_for_tests();
}
