/*
 * Reduces a machine's name, platform, version and games to a short text that can be compared with
 * a stored one. fingerprint_input lays the fields out as bytes, siphash13_zero_key hashes them and
 * fingerprint prints the number. Games are hashed in the order given, so the caller must sort them
 * if equal sets are to give equal texts.
 */
#include "play_sync/fingerprint.hpp"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <array>
#include <cstdio>
#include <cstdlib>

#include <fmt/core.h>

namespace qm::play_sync {

namespace {

// The lowest byte goes first whatever the host's byte order: 440 in four bytes is B8 01 00 00.
void put_le(std::string& out, std::uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

}  // namespace

std::uint64_t siphash13_zero_key(std::span<const unsigned char> bytes) {
  // OpenSSL's SipHash MAC with one compression and three finalisation rounds.
  static EVP_MAC* mac = EVP_MAC_fetch(nullptr, "SIPHASH", nullptr);
  if (!mac) {
    std::fputs("SipHash is not available from the crypto library\n", stderr);
    std::abort();
  }
  EVP_MAC_CTX* ctx = EVP_MAC_CTX_new(mac);
  std::array<unsigned char, 16> key{};
  unsigned int c_rounds = 1;
  unsigned int d_rounds = 3;
  // Asks for the 64-bit result; OpenSSL's SipHash gives 16 bytes by default, which would not fit
  // out.
  std::size_t size = 8;
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_size_t(OSSL_MAC_PARAM_SIZE, &size),
      OSSL_PARAM_construct_uint(OSSL_MAC_PARAM_C_ROUNDS, &c_rounds),
      OSSL_PARAM_construct_uint(OSSL_MAC_PARAM_D_ROUNDS, &d_rounds),
      OSSL_PARAM_construct_end(),
  };
  std::array<unsigned char, 8> out{};
  std::size_t out_len = 0;
  const bool ok = ctx && EVP_MAC_init(ctx, key.data(), key.size(), params) == 1 &&
                  EVP_MAC_update(ctx, bytes.data(), bytes.size()) == 1 &&
                  EVP_MAC_final(ctx, out.data(), &out_len, out.size()) == 1 && out_len == 8;
  // Freed before ok is tested, so success and failure both release it; a null context is accepted.
  EVP_MAC_CTX_free(ctx);
  if (!ok) {
    std::fputs("SipHash-1-3 failed in the crypto library\n", stderr);
    std::abort();
  }
  std::uint64_t v = 0;
  // Reads the bytes as little-endian: out[7] is shifted up the furthest and out[0] ends lowest.
  for (int i = 7; i >= 0; --i) v = (v << 8) | out[static_cast<std::size_t>(i)];
  return v;
}

std::string fingerprint_input(std::string_view machine_name, std::string_view platform, std::string_view app_version,
                              std::span<const hestmoor_api::MachineGame> games) {
  std::string s;
  s.reserve(machine_name.size() + platform.size() + app_version.size() + 3 + games.size() * 12);
  s.append(machine_name);
  // 0xFF cannot occur in UTF-8 text, so "ab" before "c" and "a" before "bc" give different
  // streams.
  s.push_back(static_cast<char>(0xFF));
  s.append(platform);
  s.push_back(static_cast<char>(0xFF));
  s.append(app_version);
  s.push_back(static_cast<char>(0xFF));
  for (const auto& g : games) {
    put_le(s, g.app_id, 4);
    put_le(s, static_cast<std::uint64_t>(g.last_played), 8);
  }
  return s;
}

std::string fingerprint(std::string_view machine_name, std::string_view platform, std::string_view app_version,
                        std::span<const hestmoor_api::MachineGame> games) {
  const std::string input = fingerprint_input(machine_name, platform, app_version, games);
  const auto* p = reinterpret_cast<const unsigned char*>(input.data());
  return fmt::format("{:016x}", siphash13_zero_key({p, input.size()}));
}

}  // namespace qm::play_sync
