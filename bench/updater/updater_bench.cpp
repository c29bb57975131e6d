// Verifying an update package before it replaces the program: the cost of
// the whole-file check, streamed from disk (prehashed) and in memory.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "updater/minisign.hpp"
#include "updater/signing.hpp"

namespace {

using namespace qm::updater;

// A package of the given size, in memory and on disk, signed in both forms with one fresh key
// pair. The file lives as long as the fixture.
struct Fixture {
  signing::KeyPair kp = signing::generate();
  std::string data;
  minisign::Signature sig;
  minisign::Signature legacy;
  minisign::PublicKey key;
  std::filesystem::path path;

  explicit Fixture(std::size_t size) : data(size, '\0') {
    // The bytes follow a fixed pattern, cut to eight bits: 7, 138, then 269 - 256 = 13. Every run
    // therefore checks the same content.
    for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<char>(i * 131 + 7);
    // A view of data, not a copy; data must stay unchanged while the signatures are made.
    std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(data.data()), data.size());
    sig = *minisign::parse_signature(signing::sign(bytes, kp, "bench"));
    legacy = *minisign::parse_signature(signing::sign(bytes, kp, "bench", true));
    key = *minisign::parse_public_key(signing::public_key_setting(kp));
    // The process id and the size keep parallel runs and different sizes from sharing a file.
    path = std::filesystem::temp_directory_path() / ("qm-bench-pkg-" + std::to_string(::getpid()) + "-" +
                                                     std::to_string(size));
    std::ofstream(path, std::ios::binary) << data;
  }
  ~Fixture() { std::filesystem::remove(path); }
};

void BM_VerifyFilePrehashed(benchmark::State& state) {
  // Key, signatures and file are made before the loop and are not timed.
  Fixture f(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(minisign::verify_file(f.path, f.sig, f.key).has_value());
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
// 1 MiB and 32 MiB: comparing the two separates the fixed cost from the cost per byte.
BENCHMARK(BM_VerifyFilePrehashed)->Arg(1 << 20)->Arg(32 << 20)->Unit(benchmark::kMillisecond);

// The legacy form signs the content itself and not a hash of it.
void BM_VerifyFileLegacy(benchmark::State& state) {
  Fixture f(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(minisign::verify_file(f.path, f.legacy, f.key).has_value());
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_VerifyFileLegacy)->Arg(32 << 20)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
