// ASUS graphics cards: over NvAPI (the fake "nvapi64.dll", loaded once per
// process, so each scenario runs in a process of its own) and through the
// Aura SDK (the fake automation layer).
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "fakes/fake_common.hpp"
#include "lighting/aura.hpp"
#include "lighting/devices.hpp"
#include "sdk_fakes.hpp"

using namespace qm;
using namespace qm::lighting;
using test::in_child;


namespace {

// Checks the graphics card lighting code by what reaches its fakes: I2C transactions and register
// values in the first half, automation calls and light colours in the second. A test fills the
// fake with cards, lets the lighting code find and open them, sends a frame and shuts the backend
// down. Reading the NvAPI log clears it by default, so a check there sees just the steps since the
// last read. The SDK half hands its work to a worker thread, so colours are read after shut_down.
// In both halves the "gpuN" ids tie a card to its colour correction.
constexpr std::uint32_t ASUS = 0x87C11043;
// The low 16 bits decide the maker: 0x87C11043 and the 0x00001043 used further down both count as
// ASUS through their 0x1043, while this one ends in 0x196E and is passed over.
constexpr std::uint32_t OTHER = 0x87C1196E;

// Thin typed wrappers over the functions the fake library exports. Each looks its function up by
// name, so the signature given in the template argument has to match the export exactly; the
// compiler cannot check it.
struct NvApiFake {
  test::FakeSdk sdk{"nvapi64.dll"};

  // Returns the fake's own index of the card, counted over all cards added. The "gpuN" ids of the
  // lighting code count differently, so the two must not be mixed.
  int add(std::uint32_t subsystem) { return sdk.fn<int(std::uint32_t)>("qm_fake_nvapi_add_gpu")(subsystem); }
  void registers(int gpu, std::uint16_t first, std::vector<std::uint8_t> bytes) {
    sdk.fn<void(int, std::uint16_t, const std::uint8_t*, int)>("qm_fake_nvapi_set_registers")(
        gpu, first, bytes.data(), static_cast<int>(bytes.size()));
  }
  std::uint8_t reg(int gpu, std::uint16_t r) { return sdk.fn<std::uint8_t(int, std::uint16_t)>("qm_fake_nvapi_register")(gpu, r); }
  void fail_register(int gpu, std::uint16_t r, bool reads, bool writes) {
    sdk.fn<void(int, std::uint16_t, int, int)>("qm_fake_nvapi_fail_register")(gpu, r, reads, writes);
  }
  void controller(int gpu, bool present, bool echo) {
    sdk.fn<void(int, int, int)>("qm_fake_nvapi_set_controller")(gpu, present, echo);
  }
  void fail_pci(int gpu) { sdk.fn<void(int)>("qm_fake_nvapi_fail_pci")(gpu); }
  void results(std::int32_t init, std::int32_t enumerate, std::int64_t reported) {
    sdk.fn<void(std::int32_t, std::int32_t, std::int64_t)>("qm_fake_nvapi_results")(init, enumerate, reported);
  }
  void null_interface(std::uint32_t id) { sdk.fn<void(std::uint32_t)>("qm_fake_nvapi_null_interface")(id); }
  int inits() { return sdk.fn<int()>("qm_fake_nvapi_inits")(); }
  // Asks twice: the first call passes no buffer and clear 0 to learn the length without losing
  // entries, the second fills the vector and clears the log if asked.
  std::vector<QmFakeI2c> log(bool clear = true) {
    auto* f = sdk.fn<std::size_t(QmFakeI2c*, std::size_t, int)>("qm_fake_nvapi_log");
    std::vector<QmFakeI2c> out(f(nullptr, 0, 0));
    f(out.data(), out.size(), clear ? 1 : 0);
    return out;
  }
  // A card with a controller of that name and configuration, and colours.
  int card(std::uint32_t subsystem, const std::string& name, std::map<std::size_t, std::uint8_t> config) {
    // The name goes to 0x1000 and up, the 64-byte table to 0x1C00 and up. A config of {{2, 4}}
    // therefore puts 4 in register 0x1C02 and leaves the other 63 bytes at 0.
    const int g = add(subsystem);
    std::vector<std::uint8_t> n(name.begin(), name.end());
    // A name shorter than 16 letters gets a closing 0, which is where the reader stops; one of 16
    // letters or more is stored without it.
    if (n.size() < 16) n.push_back(0);
    registers(g, 0x1000, n);
    std::vector<std::uint8_t> table(64, 0);
    // Keys are offsets into the table and must stay below 64, as the index is not checked.
    for (auto [at, v] : config) table[at] = v;
    registers(g, 0x1C00, table);
    return g;
  }
};

// The register writes of a log that the controller took (address write,
// then data write), in order.
std::vector<std::pair<std::uint16_t, std::uint8_t>> register_writes(const std::vector<QmFakeI2c>& log, int gpu) {
  std::vector<std::pair<std::uint16_t, std::uint8_t>> out;
  std::uint16_t address = 0;
  for (const auto& t : log) {
    // Refused transactions are left out, so a write the fake was told to fail does not show up in
    // the expected lists. Reads are left out too, though the address write that precedes a
    // register read still updates `address`.
    if (t.gpu != gpu || !t.write || t.status != 0) continue;
    // High byte first: data 0x81, 0x23 gives address 0x8123.
    if (t.register_address == 0x00) address = static_cast<std::uint16_t>(t.data[0] << 8 | t.data[1]);
    // Only a data write makes an entry, paired with the latest address. Reading registers thus
    // adds nothing here, however many address writes it takes.
    if (t.register_address == 0x01) out.emplace_back(address, t.data[0]);
  }
  return out;
}

}  // namespace

TEST(NvApiCards, EveryTransactionIsTheVersion3RequestToTheController) {
  in_child([] {
    NvApiFake nv;
    const int g = nv.card(ASUS, "AUMA0-E6K5-0104", {{2, 4}});
    // The checks below use the literal index 0, for the log entries and for the register read
    // back.
    ASSERT_EQ(g, 0);
    const auto cards = aura::find_nvidia_gpus();
    ASSERT_EQ(cards.size(), 1u);
    const auto log = nv.log();
    // The echo test, the name (15 letters and its 0) and the table, each
    // register an address write and a read: 16 + 2 x (16 + 64).
    ASSERT_EQ(log.size(), 16u + 2 * (16 + 64));
    for (const auto& t : log) {
      // The upper 16 bits hold the structure version, 3, and the lower 16 its size, 0x40 or 64
      // bytes. A change to the request's layout that alters its size would show here.
      EXPECT_EQ(t.version, 0x30040u);
      EXPECT_EQ(t.display_mask, 0u);
      EXPECT_EQ(t.is_ddc_port, 0);
      EXPECT_EQ(t.device_address, 0xCE);
      EXPECT_EQ(t.register_address_size, 1u);
      EXPECT_EQ(t.speed, 0xFFFFu);
      EXPECT_EQ(t.speed_khz, 0u);
      EXPECT_EQ(t.port_id, 1);
      EXPECT_EQ(t.is_port_id_set, 1u);
      EXPECT_EQ(t.unknown_before, 0u);
      EXPECT_EQ(t.gpu, 0);
    }
    // The echo test is 16 single-byte reads, from 0xA0 to 0xAF, and comes before any register is
    // addressed.
    for (int i = 0; i < 16; ++i) {
      EXPECT_FALSE(log[i].write);
      EXPECT_EQ(log[i].register_address, 0xA0 + i);
      EXPECT_EQ(log[i].data_size, 1u);
    }
    // A register read: its number, high byte first, to register 0x00, then one byte from 0x81.
    EXPECT_TRUE(log[16].write);
    // Entries 16 and 17 are the first register read after the echo test: address 0x1000, where the
    // name starts, and its first letter.
    EXPECT_EQ(log[16].register_address, 0x00);
    EXPECT_EQ(log[16].data_size, 2u);
    EXPECT_EQ(log[16].data[0], 0x10);
    EXPECT_EQ(log[16].data[1], 0x00);
    EXPECT_FALSE(log[17].write);
    EXPECT_EQ(log[17].register_address, 0x81);
    EXPECT_EQ(log[17].data_size, 1u);
    EXPECT_EQ(log[17].data[0], 'A');

    // A register write: the address, then one byte to 0x01.
    ASSERT_TRUE(aura::reg_write(*cards[0].api, cards[0].handle, 0x8123, 0x5A));
    const auto w = nv.log();
    // The discovery log was cleared when it was read above, so exactly the two transactions of
    // this one write remain.
    ASSERT_EQ(w.size(), 2u);
    EXPECT_EQ(w[0].register_address, 0x00);
    EXPECT_EQ(w[0].data[0], 0x81);
    EXPECT_EQ(w[0].data[1], 0x23);
    EXPECT_TRUE(w[1].write);
    EXPECT_EQ(w[1].register_address, 0x01);
    EXPECT_EQ(w[1].data_size, 1u);
    EXPECT_EQ(w[1].data[0], 0x5A);
    EXPECT_EQ(nv.reg(0, 0x8123), 0x5A);
  });
}

TEST(NvApiCards, WhichCardsAreFoundAndTheirIds) {
  in_child([] {
    NvApiFake nv;
    nv.add(OTHER);                                                 // not ASUS: never touched
    // A card whose PCI query fails is treated like one of another maker: it gets no transaction
    // and uses up no id, although its subsystem and controller would both have matched.
    const int pci_fails = nv.card(ASUS, "LED-0116", {{2, 4}});    // reads as not ASUS
    nv.fail_pci(pci_fails);
    // Ids are given to ASUS cards before their controller is judged. This card takes "gpu0" and is
    // then left out, so the first card returned is "gpu1"; a card that drops out does not shift
    // the ids of those after it.
    nv.card(ASUS, "UNKNOWN-NAME", {{2, 4}});                       // gpu0, unrecognised
    // Bytes 2 and 3 hold different counts on purpose: the expected 6 shows that this controller's
    // LED count comes from byte 3, where a reader of byte 2 would report 9.
    const int c = nv.card(ASUS, "AUMA0-E6K5-0008", {{2, 9}, {3, 6}});  // gpu1, table C: byte 3
    const int no_echo = nv.card(ASUS, "LED-0116", {{2, 4}});      // gpu2, fails the echo test
    nv.controller(no_echo, true, false);
    nv.card(ASUS, "DIMM_LED-0103", {{2, 0}});                      // gpu3, no LEDs
    const int a = nv.card(ASUS, "DIMM_LED-0102", {{2, 12}});       // gpu4, table A
    const int b = nv.card(0x00001043, "AUDA0-E6K5-0101", {{2, 3}});  // gpu5, table B

    const auto cards = aura::find_nvidia_gpus();
    ASSERT_EQ(cards.size(), 3u);
    EXPECT_EQ(cards[0].id, "gpu1");
    EXPECT_EQ(cards[0].led_count, 6);
    EXPECT_EQ(cards[0].kind.colour_base, 0x8100);
    EXPECT_EQ(cards[1].id, "gpu4");
    EXPECT_EQ(cards[1].led_count, 12);
    EXPECT_EQ(cards[1].kind.colour_base, 0x8000);
    EXPECT_EQ(cards[2].id, "gpu5");
    EXPECT_EQ(cards[2].led_count, 3);
    EXPECT_EQ(cards[2].kind.colour_base, 0x8100);
    const auto log = nv.log();
    // The maker check comes before any I2C traffic, so neither card may appear in the log at all.
    EXPECT_TRUE(std::ranges::none_of(log, [&](const QmFakeI2c& t) { return t.gpu == 0 || t.gpu == pci_fails; }));
    // A card that fails the echo test gets nothing after its first read.
    EXPECT_EQ(std::ranges::count_if(log, [&](const QmFakeI2c& t) { return t.gpu == no_echo; }), 1);
    (void)a;
    (void)b;
    (void)c;

    // The sources keep the ids of the cards and are not numbered afresh: the second entry is
    // "gpu4", not "gpu1".
    const auto sources = aura::graphics_card_sources(cards);
    ASSERT_EQ(sources.size(), 3u);
    EXPECT_EQ(sources[1].id, "gpu4");
    EXPECT_EQ(sources[1].name, "ASUS graphics card");
    EXPECT_EQ(sources[1].led_count, 12u);
  });
}

TEST(NvApiCards, ANameReadThatFailsEndsTheName) {
  in_child([] {
    NvApiFake nv;
    const int g = nv.card(ASUS, "LED-0116", {{2, 4}});
    // The name starts at 0x1000, so 0x1003 is its fourth letter, the dash. What was read up to
    // there matches no known controller, and the card is left out.
    nv.fail_register(g, 0x1003, true, false);  // "LED" only
    EXPECT_TRUE(aura::find_nvidia_gpus().empty());
  });
}

TEST(NvApiCards, AConfigurationReadThatFailsReadsAsZero) {
  in_child([] {
    NvApiFake nv;
    const int g = nv.card(ASUS, "LED-0116", {{2, 4}});
    // 0x1C02 is byte 2 of the table, where this controller keeps its LED count. The 4 stored there
    // is not seen, and a card with no LEDs is not returned.
    nv.fail_register(g, 0x1C02, true, false);
    EXPECT_TRUE(aura::find_nvidia_gpus().empty());  // the LED count reads 0
  });
}

// Loading covers finding the interfaces and initialising; its outcome, good or bad, is kept for
// the rest of the process. Enumeration is separate and can fail with the table still loaded.
TEST(NvApiLoad, TheTableIsLoadedOnceOrNotAtAll) {
  struct Case {
    const char* name;
    // The id of the interface the fake answers with null for.
    std::uint32_t null_interface;  // 0: none
    std::int32_t init, enumerate;
    // The number of GPUs the fake claims to have; the rows with -1 leave it alone. With 500
    // claimed and one card added, one card must still be found.
    std::int64_t reported;
    // An `inits` of 0 for the missing interface shows that the interfaces are checked before
    // initialisation is called.
    int cards, inits;
  };
  const Case cases[] = {
      {"loaded", 0, 0, 0, -1, 1, 1},
      {"an interface missing", 0x283AC65A, 0, 0, -1, 0, 0},
      {"initialisation refused", 0, -1, 0, -1, 0, 1},
      {"enumeration failing", 0, 0, -5, -1, 0, 1},
      {"more GPUs claimed than the room given", 0, 0, 0, 500, 1, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    in_child([&] {
      NvApiFake nv;
      nv.card(ASUS, "LED-0116", {{2, 2}});
      if (c.null_interface) nv.null_interface(c.null_interface);
      nv.results(c.init, c.enumerate, c.reported);
      EXPECT_EQ(aura::find_nvidia_gpus().size(), static_cast<std::size_t>(c.cards));
      // The second search is there for the count below: it must neither initialise again after a
      // success nor retry after a refusal.
      EXPECT_EQ(aura::find_nvidia_gpus().size(), static_cast<std::size_t>(c.cards));
      EXPECT_EQ(nv.inits(), c.inits);  // not tried again
      // With enumeration failing the table is still returned, though no card is found: cards is 0
      // and enumerate is -5, so non-null is expected here, while the backend, which needs a card,
      // is null.
      EXPECT_EQ(aura::load_nvapi() != nullptr, c.cards > 0 || c.enumerate != 0);
      EXPECT_EQ(aura::open_gpu_backend() != nullptr, c.cards > 0);
    });
  }
}

TEST(NvApiCards, TakenDrivenAndRestoredInOrder) {
  in_child([] {
    NvApiFake nv;
    const int g = nv.card(ASUS, "AUMA0-E6K5-0104", {{2, 2}});  // table B: 0x8100, bank two at 0x8160
    // Every register to be restored gets a value of its own, so a value put back in the wrong
    // place is noticed.
    nv.registers(g, 0x8020, {0, 7, 8, 9});
    nv.registers(g, 0x8100, {11, 12, 13, 14, 15, 16});
    nv.registers(g, 0x8160, {21, 22, 23, 24, 25, 26});
    nv.registers(g, 0x80A0, {0});
    auto cards = aura::find_nvidia_gpus();
    ASSERT_EQ(cards.size(), 1u);
    // Two LEDs take 2 x 3 = 6 registers in each bank, which with the four from 0x8020 makes 16.
    // The apply register 0x80A0 is not among them.
    EXPECT_EQ(aura::registers_to_save(cards[0]),
              (std::vector<std::uint16_t>{0x8020, 0x8021, 0x8022, 0x8023, 0x8100, 0x8101, 0x8102, 0x8103, 0x8104,
                                          0x8105, 0x8160, 0x8161, 0x8162, 0x8163, 0x8164, 0x8165}));
    nv.log();
    auto backend = aura::open_gpu_backend();
    ASSERT_NE(backend, nullptr);
    // Opening searches for the cards again and saves their registers, but those are reads and
    // leave no entry. What remains is the takeover: direct mode on, then the apply.
    EXPECT_EQ(register_writes(nv.log(), g), (std::vector<std::pair<std::uint16_t, std::uint8_t>>{{0x8020, 1}, {0x80A0, 1}}));

    // Factors for red, green and blue: 200 x 1.0 = 200, 100 x 0.5 = 50 and 50 x 0.0 = 0.
    const std::vector<Correction> corrections{{LightingSource::Aura, "gpu0", 0, {1.0f, 0.5f, 0.0f}}};
    backend->apply(LightingFrame{std::nullopt, corrections, Rgb{200, 100, 50}, LightingSource::Aura});
    // The registers of an LED run red, blue, green, so the 0 for blue comes before the 50 for
    // green. A frame writes the first bank alone and needs no apply.
    EXPECT_EQ(register_writes(nv.log(), g), (std::vector<std::pair<std::uint16_t, std::uint8_t>>{
                                                {0x8100, 200}, {0x8101, 0}, {0x8102, 50},
                                                {0x8103, 200}, {0x8104, 0}, {0x8105, 50}}));

    shut_down(std::move(backend));
    // The colours of both banks go back first, while the card is still in direct mode. 0x8020 is
    // restored after them, and the write to 0x80A0 comes last so that it applies the finished
    // state.
    EXPECT_EQ(register_writes(nv.log(), g),
              (std::vector<std::pair<std::uint16_t, std::uint8_t>>{
                  {0x8021, 7},  {0x8022, 8},  {0x8023, 9},  {0x8100, 11}, {0x8101, 12}, {0x8102, 13},
                  {0x8103, 14}, {0x8104, 15}, {0x8105, 16}, {0x8160, 21}, {0x8161, 22}, {0x8162, 23},
                  {0x8163, 24}, {0x8164, 25}, {0x8165, 26}, {0x8020, 0},  {0x80A0, 1}}));
    EXPECT_EQ(nv.reg(g, 0x8020), 0);
    EXPECT_EQ(nv.reg(g, 0x8103), 14);
  });
}

TEST(NvApiCards, ACardThatCannotBeSavedOrTakenIsDropped) {
  struct Case {
    const char* name;
    std::uint16_t reg;
    bool reads, writes;
    // The writes expected to have been taken, in order. Refused ones have no entry, so a row that
    // fails 0x80A0 never lists it.
    std::vector<std::pair<std::uint16_t, std::uint8_t>> writes_seen;
  };
  // One LED on table A means three registers from 0x8000 and three from 0x8010. An unreadable
  // register stops the takeover before anything is written. Direct mode refused leaves nothing to
  // undo. Once 0x8020 was written, the saved values go back with 0x8020 last; they are 0 because
  // no registers were set here.
  const Case cases[] = {
      {"a saved register unreadable", 0x8011, true, false, {}},
      {"direct mode refused", 0x8020, false, true, {}},
      // Taken but not applied: its registers go back.
      {"the apply refused", 0x80A0, false, true,
       {{0x8020, 1}, {0x8021, 0}, {0x8022, 0}, {0x8023, 0}, {0x8000, 0}, {0x8001, 0}, {0x8002, 0},
        {0x8010, 0}, {0x8011, 0}, {0x8012, 0}, {0x8020, 0}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    in_child([&] {
      NvApiFake nv;
      const int g = nv.card(ASUS, "LED-0116", {{2, 1}});  // table A, one LED
      // Set before the search on purpose: discovery does not touch these registers, so the card is
      // still found and fails only when it is prepared.
      nv.fail_register(g, c.reg, c.reads, c.writes);
      auto cards = aura::find_nvidia_gpus();
      ASSERT_EQ(cards.size(), 1u);
      nv.log();
      EXPECT_TRUE(aura::prepare_gpus(std::move(cards)).empty());
      EXPECT_EQ(register_writes(nv.log(), g), c.writes_seen);
    });
  }
}

TEST(NvApiCards, TwoCardsEachWithItsColour) {
  in_child([] {
    NvApiFake nv;
    const int first = nv.card(ASUS, "LED-0116", {{2, 1}});
    // This controller has its count in byte 3 and its colours from 0x8100, so the two cards differ
    // in register layout as well as in colour.
    const int second = nv.card(ASUS, "AUMA0-E6K5-1110", {{3, 1}});
    auto backend = aura::open_gpu_backend();
    ASSERT_NE(backend, nullptr);
    nv.log();
    // Names the second card alone. The first shows the target 10, 20, 30 unchanged; the second
    // loses its red, 10 x 0.0 = 0.
    const std::vector<Correction> corrections{{LightingSource::Aura, "gpu1", 0, {0.0f, 1.0f, 1.0f}}};
    backend->apply(LightingFrame{std::nullopt, corrections, Rgb{10, 20, 30}, LightingSource::Aura});
    // Read once and filtered twice, as a second read would find the log already cleared.
    const auto log = nv.log();
    EXPECT_EQ(register_writes(log, first),
              (std::vector<std::pair<std::uint16_t, std::uint8_t>>{{0x8000, 10}, {0x8001, 30}, {0x8002, 20}}));
    EXPECT_EQ(register_writes(log, second),
              (std::vector<std::pair<std::uint16_t, std::uint8_t>>{{0x8100, 0}, {0x8101, 30}, {0x8102, 20}}));
    shut_down(std::move(backend));
  });
}

// ---- The Aura SDK through the automation layer ----

namespace {

// The device type the SDK code accepts as a graphics card. The tests also add devices of other
// types, which must not be used.
constexpr std::uint32_t CARD = 0x20000;

// The fake behind the automation layer. Unlike the NvAPI tests, these share one process, so the
// constructor resets the fake to keep devices and failures of an earlier test or row from carrying
// over.
struct AuraSdk {
  test::FakeSdk sdk{"libquillmarsh-automation.so"};
  AuraSdk() { sdk.fn<void()>("qm_fake_aura_reset")(); }
  int add(std::uint32_t type, int lights) { return sdk.fn<int(std::uint32_t, int)>("qm_fake_aura_add_device")(type, lights); }
  void fail(const char* what) { sdk.fn<void(const char*)>("qm_fake_aura_fail")(what); }
  std::uint32_t colour(int device, int light) {
    return sdk.fn<std::uint32_t(int, int)>("qm_fake_aura_colour")(device, light);
  }
  int applies(int device) { return sdk.fn<int(int)>("qm_fake_aura_applies")(device); }
  std::vector<std::string> calls() { return test::lines(sdk.log("qm_fake_aura_log", true)); }
  bool called_here() { return sdk.fn<int()>("qm_fake_aura_called_from_this_thread")() != 0; }
  struct Counts {
    int live, bad_releases, foreign_calls, enters, leaves, threads;
  };
  Counts counts() {
    // The six pointers are all int, so a wrong order would compile; it has to follow the fake's
    // parameters.
    Counts c{};
    sdk.fn<void(int*, int*, int*, int*, int*, int*)>("qm_fake_aura_counts")(&c.live, &c.bad_releases, &c.foreign_calls,
                                                                            &c.enters, &c.leaves, &c.threads);
    return c;
  }
  // Everything handed out went back, every entry left, and nothing was
  // called from a thread outside the layer.
  void expect_clean() {
    // Call this after the backend is shut down or the helper thread joined, since objects still
    // held count as live.
    const auto c = counts();
    EXPECT_EQ(c.live, 0);
    EXPECT_EQ(c.bad_releases, 0);
    EXPECT_EQ(c.foreign_calls, 0);
    // Compared with each other and not with a number, so it also holds where the layer refused the
    // entry.
    EXPECT_EQ(c.enters, c.leaves);
  }
};

LightingFrame aura_frame(Rgb c, std::span<const Correction> corrections = {}) {
  return LightingFrame{std::nullopt, corrections, c, LightingSource::Aura};
}

}  // namespace

TEST(AuraSdkCards, TheWorkerDrivesTheCardsAndGivesControlBack) {
  AuraSdk fake;
  const int first = fake.add(CARD, 2);
  fake.add(0x10000, 4);  // a keyboard: not used
  // Index 2 in the fake, but "gpu1" to the backend, which numbers graphics cards only.
  const int second = fake.add(CARD, 3);
  auto backend = aura::open_com_backend();
  ASSERT_NE(backend, nullptr);
  EXPECT_EQ(dynamic_cast<aura::AuraComBackend&>(*backend).ids(), (std::vector<std::string>{"gpu0", "gpu1"}));
  const auto opened = fake.calls();
  // Control is taken with SwitchMode before the devices are enumerated. The `how` values are the
  // automation call flags: 1 calls a method, 2 reads a property.
  EXPECT_EQ(std::vector<std::string>(opened.begin(), opened.begin() + 4),
            (std::vector<std::string>{"create aura.sdk.1", "SwitchMode how=1 ()", "Enumerate how=1 (i0)", "Count how=2 ()"}));

  const std::vector<Correction> corrections{{LightingSource::Aura, "gpu1", 0, {0.0f, 1.0f, 2.0f}}};
  backend->apply(aura_frame(Rgb{0x11, 0x22, 0x33}, corrections));
  shut_down(std::move(backend));  // the worker finishes the frame, then stops
  // A light's colour has red in the lowest byte: 0x11, 0x22, 0x33 becomes 0x332211.
  EXPECT_EQ(fake.colour(first, 0), 0x332211u);
  EXPECT_EQ(fake.colour(first, 1), 0x332211u);
  // The correction gives 0x11 x 0 = 0, 0x22 x 1 = 0x22 and 0x33 x 2 = 0x66, so 0x662200, the same
  // on all three lights.
  for (int j = 0; j < 3; ++j) EXPECT_EQ(fake.colour(second, j), 0x662200u);
  // One apply per card for the frame, not one per light.
  EXPECT_EQ(fake.applies(first), 1);
  EXPECT_EQ(fake.applies(second), 1);
  const auto closing = fake.calls();
  EXPECT_EQ(closing.back(), "ReleaseControl how=1 (i0)");
  EXPECT_FALSE(fake.called_here());  // the manager's thread never calls the SDK
  fake.expect_clean();
}

TEST(AuraSdkCards, ItemByNameFailingUsesTheDefaultMember) {
  AuraSdk fake;
  fake.add(CARD, 2);
  fake.fail("Item");
  auto backend = aura::open_com_backend();
  ASSERT_NE(backend, nullptr);
  const auto calls = fake.calls();
  // The flags 3 are method and property read together, the form used for the default member once
  // "Item" has failed.
  EXPECT_NE(std::ranges::find(calls, "(default) how=3 (u0)"), calls.end());  // the device, by the default member
  backend->apply(aura_frame(Rgb{1, 2, 3}));
  shut_down(std::move(backend));
  EXPECT_EQ(fake.colour(0, 1), 0x030201u);
  fake.expect_clean();
}

TEST(AuraSdkCards, WhenTheWorkerReportsNoCard) {
  struct Case {
    const char* name;
    const char* failing;
    std::uint32_t type;
    // True only for the row whose enumeration worked and held no card; the rows that fail earlier
    // expect no ReleaseControl.
    bool released;  // ReleaseControl called
  };
  const Case cases[] = {
      {"not registered", "create", CARD, false},
      {"SwitchMode refused", "SwitchMode", CARD, false},
      {"Enumerate refused", "Enumerate", CARD, false},
      {"Count unreadable", "Count", CARD, false},
      {"no graphics card", nullptr, 0x10000, true},
      {"the layer refuses the thread", "enter", CARD, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AuraSdk fake;
    // The failing rows have a graphics card too, so a null backend there comes from the failure
    // and not from a lack of cards.
    fake.add(c.type, 1);
    if (c.failing) fake.fail(c.failing);
    EXPECT_EQ(aura::open_com_backend(), nullptr);
    const auto calls = fake.calls();
    EXPECT_EQ(std::ranges::count(calls, "ReleaseControl how=1 (i0)"), c.released ? 1 : 0);
    fake.expect_clean();
  }
}

TEST(AuraSdkCards, DiscoverysCountAndTheRelease) {
  AuraSdk fake;
  fake.add(CARD, 1);
  // A card without lights still counts, which makes two; the third device has another type.
  fake.add(CARD, 0);
  fake.add(0x1, 2);
  // Starts out as a valid 0, so the success check alone proves little; the value 2 shows that the
  // thread filled it in.
  std::expected<std::size_t, automation::Status> count;
  // Run on a thread of its own and joined at once, so the result is complete before this thread
  // reads it.
  std::thread([&] { count = aura::count_cards(); }).join();
  ASSERT_TRUE(count);
  EXPECT_EQ(*count, 2u);
  // This overload has just a count to go by and numbers the cards from "gpu0".
  EXPECT_EQ(aura::graphics_card_sources(2).at(1).id, "gpu1");
  fake.expect_clean();

  bool released = false;
  std::thread([&] { released = aura::release_sdk_control(); }).join();
  EXPECT_TRUE(released);
  fake.fail("SwitchMode");
  std::thread([&] { released = aura::release_sdk_control(); }).join();
  EXPECT_FALSE(released);
  EXPECT_EQ(fake.calls().back(), "SwitchMode how=1 ()");  // and no ReleaseControl after it
  fake.fail("create");
  // `count` still holds the 2 from above; a failure has to replace it with an error and not with a
  // count of 0.
  std::thread([&] { count = aura::count_cards(); }).join();
  EXPECT_FALSE(count);
  fake.expect_clean();
}

TEST(AuraSdkCards, AWorkerStuckInTheSdkHoldsOnlyItsOwnOpener) {
  AuraSdk fake;
  fake.add(CARD, 1);
  fake.sdk.fn<void(const char*)>("qm_fake_aura_block")("SwitchMode");
  std::unique_ptr<LightingBackend> backend;
  std::thread opener([&] { backend = aura::open_com_backend(); });
  // Returns 1 once the worker sits inside SwitchMode. Without this wait the unblock could come
  // before the block was reached and the test would show nothing.
  ASSERT_EQ(fake.sdk.fn<int(int)>("qm_fake_aura_wait_blocked")(5000), 1);
  // Meanwhile this thread goes on; the opener waits for the worker.
  fake.sdk.fn<void()>("qm_fake_aura_unblock")();
  // The opener must be unblocked before the join, or the join would not end. `backend` is written
  // by that thread and may be read only after it.
  opener.join();
  ASSERT_NE(backend, nullptr);
  shut_down(std::move(backend));
  fake.expect_clean();
}
