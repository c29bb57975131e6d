// A machine without any of the vendor SDKs: no kind of theirs opens, and
// discovery's entry points say so.
#include <gtest/gtest.h>

#include <cstdlib>

#include "lighting/aura.hpp"
#include "lighting/chroma.hpp"
#include "lighting/factory.hpp"
#include "lighting/icue.hpp"
#include "lighting/vendor.hpp"
#include "sdk_fakes.hpp"

using namespace qm;
using namespace qm::lighting;

TEST(NoVendorSdks, NoKindOfTheirsOpens) {
  test::in_child([] {
    unsetenv("ICUE_SDK_DLL");  // and none beside the executable
    test::IcueProcesses running(true);
    EXPECT_FALSE(icue::load_sdk());
    auto session = icue::acquire();
    ASSERT_FALSE(session);
    EXPECT_EQ(session.error(), icue::SDK_MISSING);
    EXPECT_FALSE(open_backend(LightingSource::Icue));
    EXPECT_FALSE(open_library(VendorLibrary::ChromaSdk));
    EXPECT_FALSE(open_backend(LightingSource::Chroma));
    EXPECT_EQ(aura::load_nvapi(), nullptr);
    EXPECT_FALSE(open_backend(LightingSource::Aura));
  });
}
