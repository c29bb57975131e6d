// The binary KeyValues reader as a fuzz target: any bytes give a tree or
// none, never a crash, and a tree keeps its promises (keys strictly in byte
// order at every level, no deeper than the limit). The same entry point
// serves libFuzzer (link with -fsanitize=fuzzer) and the mutation test in
// kv_fuzz_test.cpp, which runs it for a fixed time in every test build.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "remote/achievements_kv.hpp"

namespace {

using namespace qm::remote::achievements;

void check(const KvMap& m, int depth) {
  if (depth > MAX_KV_DEPTH + 1) std::abort();
  for (std::size_t i = 0; i < m.entries.size(); ++i) {
    if (i > 0 && !(m.entries[i - 1].key < m.entries[i].key)) std::abort();
    if (m.find(m.entries[i].key) != &m.entries[i].value) std::abort();
    if (const KvMap* inner = m.entries[i].value.map()) check(*inner, depth + 1);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto root = parse_kv(std::span<const std::uint8_t>(data, size));
  if (!root) return 0;
  check(*root, 0);
  (void)unlock_times(*root);
  (void)schema_from(*root, "english");
  (void)schema_from(*root, "german");
  return 0;
}
