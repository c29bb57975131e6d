// The KeyValues fuzz target for a fixed time (QM_FUZZ_SECONDS, 2 s unless
// set): well-formed stats and schema files mutated by flips, insertions,
// deletions, cuts and splices, and random bytes behind each type byte.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <random>
#include <vector>

#include "support/kv_writer.hpp"

// Feeds each seed unchanged, then random seeds with one to six edits each, in batches until the
// time is up. The target aborts the process when a parsed tree breaks a promise, so a failure is a
// crash and not a failed expectation. The generator's seed is constant, so the inputs come in the
// same sequence on each run and only their number depends on speed.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

using Bytes = std::vector<std::uint8_t>;

std::chrono::milliseconds budget() {
  // A value of 10 gives 10000 ms. Text that is no number reads as 0: no mutation runs, and the
  // final expectation on runs fails.
  if (const char* s = std::getenv("QM_FUZZ_SECONDS")) return std::chrono::milliseconds(std::atoi(s) * 1000);
  return std::chrono::seconds(2);
}

void feed(const Bytes& b) { LLVMFuzzerTestOneInput(b.data(), b.size()); }

}  // namespace

TEST(KvFuzz, MutatedFilesForAFixedTime) {
  std::vector<Bytes> seeds{
      qm::test::stats_file({{{"1", "0"}, 1700000000}, {{"2", "5"}, 1700000100}}),
      qm::test::stats_file({{{"10", "0"}, 1}}, false),
      qm::test::schema_file(440, "Game", {{"1", "0", "A", "One", "Desc", "i.jpg"}, {"1", "1", "B", "Two", "", {}}},
                            "german"),
  };
  // Forty levels are begun and none is ended, so mutations also start from deep, cut-off nesting.
  qm::test::KvWriter deep;
  for (int i = 0; i < 40; ++i) deep.begin("d");
  seeds.push_back(deep.bytes());
  for (const auto& s : seeds) feed(s);

  std::mt19937_64 rng(45);
  const auto until = std::chrono::steady_clock::now() + budget();
  std::size_t runs = 0;
  while (std::chrono::steady_clock::now() < until) {
    for (int batch = 0; batch < 64; ++batch, ++runs) {
      Bytes m = seeds[rng() % seeds.size()];
      const int edits = 1 + static_cast<int>(rng() % 6);
      for (int e = 0; e < edits; ++e) {
        // An earlier cut at 0 can leave m empty, and a remainder by zero is undefined, hence the
        // fixed 0.
        const std::size_t at = m.empty() ? 0 : rng() % m.size();
        switch (rng() % 6) {
          case 0:
            if (!m.empty()) m[at] = static_cast<std::uint8_t>(rng());
            break;
          case 1:
            if (!m.empty()) m[at] = static_cast<std::uint8_t>(rng() % 13);  // another type byte
            break;
          case 2:
            m.insert(m.begin() + static_cast<std::ptrdiff_t>(at), static_cast<std::uint8_t>(rng() % 3 == 0 ? 0 : rng()));
            break;
          case 3:
            if (!m.empty()) m.erase(m.begin() + static_cast<std::ptrdiff_t>(at));
            break;
          case 4:
            m.resize(at);  // cut
            break;
          default: {  // splice a piece of another seed
            const Bytes& other = seeds[rng() % seeds.size()];
            // The piece stays inside the seed: with 10 bytes and from 7, n is 0 to 3.
            const std::size_t from = rng() % other.size(), n = rng() % (other.size() - from + 1);
            m.insert(m.begin() + static_cast<std::ptrdiff_t>(std::min(at, m.size())), other.begin() + static_cast<std::ptrdiff_t>(from),
                     other.begin() + static_cast<std::ptrdiff_t>(from + n));
          }
        }
      }
      feed(m);
    }
  }
  RecordProperty("runs", static_cast<int>(runs));
  EXPECT_GT(runs, 0u);
}
