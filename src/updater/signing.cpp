/*
 * Makes minisign key pairs and signatures, the counterpart of the checks in minisign.cpp. A
 * KeyPair is either freshly generated or read back from the text of a secret key file, and sign
 * then turns data and a comment into the text of a signature file. Texts are returned rather than
 * written, so files and their modes are up to the caller. The byte layouts and hash sizes must
 * match what the parsers and verify expect.
 */
#include "updater/signing.hpp"

#include <sodium.h>

#include <cstring>
#include <vector>

#include <fmt/format.h>

namespace qm::updater::signing {

namespace {

constexpr std::string_view UNTRUSTED = "untrusted comment: ";
// 158 bytes: signature tag, key derivation tag, checksum tag, salt, opslimit, memlimit, key id,
// secret key, checksum. This puts the key id at offset 54, the secret key at 62 and the checksum
// at 126, the numbers parse_secret_key_file uses.
constexpr std::size_t SECRET_BLOB = 2 + 2 + 2 + 32 + 8 + 8 + 8 + 64 + 32;

void ensure_sodium() {
  static const bool ok = sodium_init() >= 0;
  (void)ok;
}

std::string b64(const void* p, std::size_t n) {
  return minisign::base64_encode({static_cast<const std::uint8_t*>(p), n});
}

// Covers tag, key id and secret key, in that order. Writing and reading share it, so a change here
// makes existing key files fail to load.
std::array<std::uint8_t, 32> secret_checksum(const KeyPair& kp) {
  std::vector<std::uint8_t> in{'E', 'd'};
  in.insert(in.end(), kp.key_id.begin(), kp.key_id.end());
  in.insert(in.end(), kp.secret_key.begin(), kp.secret_key.end());
  std::array<std::uint8_t, 32> out{};
  crypto_generichash(out.data(), out.size(), in.data(), in.size(), nullptr, 0);
  return out;
}

}  // namespace

KeyPair generate() {
  ensure_sodium();
  KeyPair kp;
  crypto_sign_keypair(kp.public_key.data(), kp.secret_key.data());
  // The id is random, not derived from the key; it just lets a verifier tell which key is meant.
  randombytes_buf(kp.key_id.data(), kp.key_id.size());
  return kp;
}

std::string public_key_file(const KeyPair& kp) {
  std::vector<std::uint8_t> raw{'E', 'd'};
  raw.insert(raw.end(), kp.key_id.begin(), kp.key_id.end());
  raw.insert(raw.end(), kp.public_key.begin(), kp.public_key.end());
  return fmt::format("untrusted comment: minisign public key {}\n{}\n", minisign::key_id_text(kp.key_id),
                     b64(raw.data(), raw.size()));
}

// The file text is encoded once more, so the key fits on one line; parse_public_key unwraps both
// layers.
std::string public_key_setting(const KeyPair& kp) {
  const auto file = public_key_file(kp);
  return b64(file.data(), file.size());
}

std::string secret_key_file(const KeyPair& kp) {
  ensure_sodium();
  std::vector<std::uint8_t> blob{'E', 'd', 0, 0, 'B', '2'};  // no key derivation: stored unencrypted
  blob.resize(blob.size() + 32 + 8 + 8, 0);                   // salt, opslimit, memlimit unused
  blob.insert(blob.end(), kp.key_id.begin(), kp.key_id.end());
  blob.insert(blob.end(), kp.secret_key.begin(), kp.secret_key.end());
  const auto chk = secret_checksum(kp);
  blob.insert(blob.end(), chk.begin(), chk.end());
  auto text = fmt::format("untrusted comment: minisign secret key {}\n{}\n", minisign::key_id_text(kp.key_id),
                          b64(blob.data(), blob.size()));
  sodium_memzero(blob.data(), blob.size());
  return text;
}

std::expected<KeyPair, std::string> parse_secret_key_file(std::string_view text) {
  ensure_sodium();
  const auto nl = text.find('\n');
  if (!text.starts_with(UNTRUSTED) || nl == std::string_view::npos) return std::unexpected("not a minisign secret key");
  auto line = text.substr(nl + 1);
  if (auto e = line.find('\n'); e != std::string_view::npos) line = line.substr(0, e);
  auto raw = minisign::base64_decode(line);
  // The fixed offsets below rely on this exact size.
  if (!raw || raw->size() != SECRET_BLOB) return std::unexpected("malformed secret key");
  const auto* p = reinterpret_cast<const std::uint8_t*>(raw->data());
  if (std::memcmp(p, "Ed", 2) != 0 || std::memcmp(p + 4, "B2", 2) != 0)
    return std::unexpected("unsupported secret key algorithm");
  if (p[2] != 0 || p[3] != 0) return std::unexpected("encrypted secret keys are not supported by this tool");
  KeyPair kp;
  std::memcpy(kp.key_id.data(), p + 54, 8);
  std::memcpy(kp.secret_key.data(), p + 62, 64);
  // libsodium's 64-byte secret key is the 32-byte seed followed by the public key, so the public
  // half needs no field of its own.
  std::memcpy(kp.public_key.data(), kp.secret_key.data() + 32, 32);
  const auto chk = secret_checksum(kp);
  const bool intact = std::memcmp(chk.data(), p + 126, 32) == 0;
  // `p` points into `raw`, so the wipe waits until the checksum has been compared; `intact`
  // carries the result past it.
  sodium_memzero(raw->data(), raw->size());
  if (!intact) return std::unexpected("secret key checksum mismatch");
  return kp;
}

// `trusted_comment` must not contain a line break, because parse_signature accepts exactly four
// lines. With `legacy` the data itself is signed, otherwise its 64-byte hash, and the second
// letter of the tag records which.
std::string sign(std::span<const std::uint8_t> data, const KeyPair& kp, std::string_view trusted_comment,
                 bool legacy) {
  ensure_sodium();
  std::array<std::uint8_t, 64> sig{};
  if (legacy) {
    crypto_sign_detached(sig.data(), nullptr, data.data(), data.size(), kp.secret_key.data());
  } else {
    std::array<std::uint8_t, crypto_generichash_BYTES_MAX> hash{};
    crypto_generichash(hash.data(), hash.size(), data.data(), data.size(), nullptr, 0);
    crypto_sign_detached(sig.data(), nullptr, hash.data(), hash.size(), kp.secret_key.data());
  }
  std::vector<std::uint8_t> sig_line{'E', static_cast<std::uint8_t>(legacy ? 'd' : 'D')};
  sig_line.insert(sig_line.end(), kp.key_id.begin(), kp.key_id.end());
  sig_line.insert(sig_line.end(), sig.begin(), sig.end());
  std::vector<std::uint8_t> global(sig.begin(), sig.end());
  global.insert(global.end(), trusted_comment.begin(), trusted_comment.end());
  std::array<std::uint8_t, 64> global_sig{};
  crypto_sign_detached(global_sig.data(), nullptr, global.data(), global.size(), kp.secret_key.data());
  return fmt::format("untrusted comment: signature from quillmarsh update key\n{}\ntrusted comment: {}\n{}\n",
                     b64(sig_line.data(), sig_line.size()), trusted_comment, b64(global_sig.data(), 64));
}

}  // namespace qm::updater::signing
