// The helpers the device backends share: vendor texts, vendor libraries and
// the DualSense filter.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "lighting/hid_devices.hpp"
#include "lighting/vendor.hpp"
#include "support/temp_dir.hpp"

using namespace qm;
using namespace qm::lighting;
using platform::hid::Bus;
using platform::hid::DeviceInfo;

// A field of exactly `bytes.size()` bytes on the heap, so that a read past
// it is an error under the sanitizers.
std::string from_field(const std::string& bytes) {
  auto field = std::make_unique<char[]>(bytes.size());
  std::memcpy(field.get(), bytes.data(), bytes.size());
  // The result owns its text, so the field may be freed on return.
  return cstr_to_string(field.get(), bytes.size());
}

TEST(CstrToString, ReadsUpToTheNulWithinTheFieldAndRepairsTheBytes) {
  struct Case {
    const char* name;
    std::string field;
    std::string text;
  };
  // Fields with a NUL inside are given with their length, since a plain literal would end there.
  // EF BF BD is the replacement character U+FFFD. In "A\xFF" "B\0" the literal is split because B
  // is a hex digit and would otherwise join the escape. The two bytes left of a cut sequence
  // become one replacement, not two.
  const Case cases[] = {
      {"NUL ends the text", std::string("K70\0junk", 8), "K70"},
      {"no NUL: the whole field", "LNC1", "LNC1"},
      {"NUL first", std::string("\0abc", 4), ""},
      {"UTF-8 kept", "Lüfter\xE2\x84\xA2", "Lüfter\xE2\x84\xA2"},
      {"invalid byte", std::string("A\xFF" "B\0", 4), "A\xEF\xBF\xBD" "B"},
      {"multi-byte cut by the field's end", "ab\xE2\x82", "ab\xEF\xBF\xBD"},
      {"Latin-1 text", "Gr\xFCn", "Gr\xEF\xBF\xBDn"},
  };
  for (const auto& c : cases) EXPECT_EQ(from_field(c.field), c.text) << c.name;

  EXPECT_EQ(cstr_to_string(nullptr, 16), "");
  EXPECT_EQ(cstr_to_string("abc", 0), "");
  // The array form takes its size from the type: eight bytes here, of which the NUL at index 3
  // ends the text.
  char fixed[8] = {'R', 'G', 'B', '\0', 'x', 'x', 'x', 'x'};
  EXPECT_EQ(cstr_to_string(fixed), "RGB");
  // No room for a NUL, so the size of four is the only thing that ends the read.
  const char full[4] = {'R', 'G', 'B', 'W'};
  EXPECT_EQ(cstr_to_string(full), "RGBW");
}

TEST(VendorLibrary, LoadsByItsFixedNameAndLooksUpFunctions) {
  EXPECT_EQ(file_name(VendorLibrary::NvApi), "nvapi64.dll");
  EXPECT_EQ(file_name(VendorLibrary::IcueSdk), "iCUESDK.x64_2019.dll");
  EXPECT_EQ(file_name(VendorLibrary::ChromaSdk), "RzChromaSDK64.dll");

  auto lib = open_library(VendorLibrary::NvApi);
  ASSERT_TRUE(lib.has_value()) << lib.error().message;
  auto answer = lookup_function<int()>(*lib, "qm_fake_answer");
  ASSERT_TRUE(answer.has_value()) << answer.error().message;
  EXPECT_EQ((*answer)(), 42);
  EXPECT_TRUE(lookup_symbol(*lib, "nvapi_QueryInterface").has_value());

  auto missing = lookup_symbol(*lib, "NvAPI_Missing");
  ASSERT_FALSE(missing.has_value());
  EXPECT_NE(missing.error().message.find("NvAPI_Missing"), std::string::npos);
  // Sixteen bytes: the fourteen of a name that exists, a NUL and an x. A C lookup would stop at
  // the NUL and find the function, so such a name has to be refused first.
  EXPECT_FALSE(lookup_symbol(*lib, std::string("qm_fake_answer\0x", 16)).has_value());
  EXPECT_FALSE(lookup_symbol(*lib, "").has_value());
  close_library(std::move(lib));

  // The name exists in the fake, so the failure comes from the empty handle alone.
  EXPECT_FALSE(lookup_symbol(LibraryHandle{}, "qm_fake_answer").has_value());
}

TEST(VendorLibrary, AMissingLibraryIsAnErrorThatClosingDrops) {
  auto lib = open_library(VendorLibrary::IcueSdk);
  ASSERT_FALSE(lib.has_value());
  EXPECT_NE(lib.error().message.find("iCUESDK.x64_2019.dll"), std::string::npos) << lib.error().message;
  // close_library takes the whole result, error included, so a caller can pass it on without
  // checking whether the loading worked.
  close_library(std::move(lib));
}

TEST(VendorLibrary, ByPathOnlyAnAbsolutePathToARegularFileIsLoaded) {
  const std::filesystem::path dir = QM_FAKE_VENDOR_DIR;
  auto lib = open_library_at(dir / "nvapi64.dll");
  ASSERT_TRUE(lib.has_value()) << lib.error().message;
  auto answer = lookup_function<int()>(*lib, "qm_fake_answer");
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ((*answer)(), 42);
  close_library(std::move(lib));

  // A link to the library counts as the library.
  test::TempDir tmp;
  // The rule about regular files applies to what the link leads to, not to the link.
  std::filesystem::create_symlink(dir / "nvapi64.dll", tmp.path() / "linked.dll");
  auto linked = open_library_at(tmp.path() / "linked.dll");
  EXPECT_TRUE(linked.has_value());
  close_library(std::move(linked));

  struct Case {
    const char* what;
    std::filesystem::path path;
  };
  // The bare name is one that open_library finds, so its refusal shows that no search takes place
  // here. The path with a NUL would name the real library if it were cut at that byte.
  const Case refused[] = {
      {"a bare name, which the search would find", "nvapi64.dll"},
      {"a relative path", std::filesystem::path("vendor") / "nvapi64.dll"},
      {"empty", ""},
      {"a NUL in the path", std::string(dir / "nvapi64.dll") + std::string("\0.txt", 5)},
      {"a folder", dir},
      {"a device", "/dev/null"},
      {"nothing there", dir / "missing.dll"},
  };
  for (const auto& c : refused) {
    auto r = open_library_at(c.path);
    EXPECT_FALSE(r.has_value()) << c.what;
    close_library(std::move(r));
  }
}

TEST(FindDualSense, KeepsTheGamepadCollectionOfTheThreeModelsInListOrder) {
  // The serial is built from the path, so comparing whole records also shows that the right entry
  // was returned.
  auto dev = [](std::string path, std::uint16_t vendor, std::uint16_t product, std::uint16_t page, std::uint16_t usage,
                int iface, Bus bus) {
    return DeviceInfo{path, vendor, product, page, usage, iface, "serial-" + path, bus};
  };
  // A kept entry needs vendor 054C, one of the products 0CE6, 0DF2 and 0E5F, and page 1 with usage
  // 5. hidraw3 appears twice under one path, and only its gamepad collection may be taken.
  const std::vector<DeviceInfo> list = {
      dev("/dev/hidraw0", 0x046D, 0xC52B, 1, 6, 2, Bus::Usb),        // a keyboard
      dev("/dev/hidraw1", 0x054C, 0x0CE6, 1, 5, -1, Bus::Bluetooth),  // DualSense over Bluetooth
      dev("/dev/hidraw2", 0x054C, 0x09CC, 1, 5, 3, Bus::Usb),         // DualShock 4
      dev("/dev/hidraw3", 0x054C, 0x0E5F, 1, 5, 3, Bus::Usb),         // DualSense Edge
      dev("/dev/hidraw3", 0x054C, 0x0E5F, 0xFF00, 1, 3, Bus::Usb),    // its vendor collection
      dev("/dev/hidraw4", 0x054C, 0x0DF2, 1, 5, 0, Bus::Usb),         // interface 0 is wired
      dev("/dev/hidraw5", 0x054C, 0x0CE6, 1, 4, 3, Bus::Usb),         // a joystick usage
      dev("/dev/hidraw6", 0x1B1C, 0x0CE6, 1, 5, 3, Bus::Usb),         // another maker's id
  };
  const auto found = find_dualsense(list);
  ASSERT_EQ(found.size(), 3u);
  // Entries 1, 3 and 5 remain, in the order of the list, with the Bluetooth one marked as not
  // wired.
  EXPECT_EQ(found[0].device, list[1]);
  EXPECT_FALSE(found[0].wired);
  EXPECT_EQ(found[1].device, list[3]);
  EXPECT_TRUE(found[1].wired);
  EXPECT_EQ(found[2].device, list[5]);
  EXPECT_TRUE(found[2].wired);
  EXPECT_TRUE(find_dualsense({}).empty());
}
