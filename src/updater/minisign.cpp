/*
 * Reads minisign public keys and signatures and checks data against them with libsodium. The two
 * parsers turn text into fixed-size values and verify nothing; verify and verify_file then take
 * those values, bring the data to the form that was signed, and hand it to a shared check. That
 * helper compares the key ids, then tests the signature over the data, then the one over the
 * trusted comment. Failures come back as MinisignError values, which code() maps to short names.
 */
#include "updater/minisign.hpp"

#include "core/base64.hpp"

#include <sodium.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <vector>

#include <fmt/format.h>

#include "core/ascii.hpp"

namespace qm::updater::minisign {

namespace {

using Kind = MinisignError::Kind;

MinisignError err(Kind k, std::string m) { return MinisignError{k, std::move(m)}; }

bool sodium_ready() {
  // sodium_init returns 1 when the library was already set up, so 0 and 1 both count as ready. The
  // static keeps the first answer.
  static const bool ok = sodium_init() >= 0;
  return ok;
}

// The lines of a minisign file, without line ends; a final empty line dropped.
std::vector<std::string_view> lines_of(std::string_view text) {
  // The views point into `text`, which must outlive them.
  std::vector<std::string_view> out;
  std::size_t start = 0;
  // `<=` lets the loop run once more after a final line end, which adds an empty last line; the
  // loop at the end takes that and other trailing blank lines off again.
  while (start <= text.size()) {
    auto nl = text.find('\n', start);
    auto line = text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    out.push_back(line);
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  while (!out.empty() && ascii::trim(out.back()).empty()) out.pop_back();
  return out;
}

constexpr std::string_view UNTRUSTED = "untrusted comment:";
// The trailing space belongs to the prefix: what follows it, byte for byte, is the signed comment.
constexpr std::string_view TRUSTED = "trusted comment: ";

// Text that is either a minisign file itself or the base64 of one.
std::expected<std::string, MinisignError> file_text(std::string_view text, Kind kind) {
  text = ascii::trim(text);
  if (text.starts_with(UNTRUSTED)) return std::string(text);
  auto decoded = base64_decode(text);
  // The caller's kind replaces the BadSignature that base64_decode puts in its errors.
  if (!decoded) return std::unexpected(err(kind, "neither a minisign file nor its base64"));
  return std::move(*decoded);
}

}  // namespace

std::string_view code(const MinisignError& e) {
  switch (e.kind) {
    case Kind::BadPublicKey:
      return "invalid_public_key";
    case Kind::Io:
      return "io_error";
    case Kind::TooLarge:
      return "too_large";
    case Kind::BadSignature:
    case Kind::KeyMismatch:
    case Kind::Invalid:
    case Kind::CommentInvalid:
      return "bad_signature";
  }
  return "bad_signature";
}

std::string base64_encode(std::span<const std::uint8_t> bytes) { return base64::encode(bytes); }

std::expected<std::string, MinisignError> base64_decode(std::string_view text) {
  auto out = base64::decode(ascii::trim(text));
  if (!out) return std::unexpected(err(Kind::BadSignature, "invalid base64"));
  return std::move(*out);
}

std::string key_id_text(const KeyId& id) {
  // minisign prints the id as a little-endian 64-bit number.
  std::string out;
  // Last byte first, two digits each so that zeros stay: bytes 01 02 03 04 05 06 07 08 print as
  // 0807060504030201.
  for (auto it = id.rbegin(); it != id.rend(); ++it) out += fmt::format("{:02X}", *it);
  return out;
}

// Accepts three forms: the text of a key file, the base64 of such a file, or the bare base64 key
// line. All three are reduced to `key_line`, which is then decoded and checked in one place.
std::expected<PublicKey, MinisignError> parse_public_key(std::string_view text) {
  if (!sodium_ready()) return std::unexpected(err(Kind::BadPublicKey, "libsodium failed to initialise"));
  text = ascii::trim(text);
  if (text.empty()) return std::unexpected(err(Kind::BadPublicKey, "no public key configured"));
  std::string key_line;
  if (text.starts_with(UNTRUSTED)) {
    auto ls = lines_of(text);
    if (ls.size() != 2) return std::unexpected(err(Kind::BadPublicKey, "a public-key file has two lines"));
    key_line = std::string(ascii::trim(ls[1]));
  } else {
    auto decoded = base64_decode(text);
    if (!decoded) return std::unexpected(err(Kind::BadPublicKey, "invalid base64"));
    if (decoded->starts_with(UNTRUSTED)) {
      auto ls = lines_of(*decoded);
      if (ls.size() != 2) return std::unexpected(err(Kind::BadPublicKey, "a public-key file has two lines"));
      // Copied because the views in `ls` point into `decoded`, which ends with this block.
      key_line = std::string(ascii::trim(ls[1]));
    } else {
      key_line = std::string(text);
    }
  }
  auto raw = base64_decode(key_line);
  // The layout is a two-byte tag, the key id, then the key: 2 + 8 + 32 = 42 bytes. The exact size
  // check comes before the copies, which have no bounds check of their own.
  if (!raw || raw->size() != 2 + KEY_ID_BYTES + PUBLIC_KEY_BYTES || raw->substr(0, 2) != "Ed")
    return std::unexpected(err(Kind::BadPublicKey, "not a minisign Ed25519 public key"));
  PublicKey pk;
  std::copy_n(raw->begin() + 2, KEY_ID_BYTES, pk.key_id.begin());
  std::copy_n(raw->begin() + 2 + KEY_ID_BYTES, PUBLIC_KEY_BYTES, pk.key.begin());
  return pk;
}

std::expected<Signature, MinisignError> parse_signature(std::string_view text) {
  auto file = file_text(text, Kind::BadSignature);
  if (!file) return std::unexpected(file.error());
  auto ls = lines_of(*file);
  if (ls.size() != 4 || !ls[0].starts_with(UNTRUSTED) || !ls[2].starts_with(TRUSTED))
    return std::unexpected(err(Kind::BadSignature, "a signature file has four lines"));
  auto raw = base64_decode(ls[1]);
  if (!raw || raw->size() != 2 + KEY_ID_BYTES + SIGNATURE_BYTES)
    return std::unexpected(err(Kind::BadSignature, "malformed signature line"));
  Signature sig;
  const auto alg = raw->substr(0, 2);
  // Case matters: "ED" means the signature covers a hash of the data, "Ed" the data itself.
  if (alg == "ED") {
    sig.algorithm = Algorithm::Prehashed;
  } else if (alg == "Ed") {
    sig.algorithm = Algorithm::Legacy;
  } else {
    return std::unexpected(err(Kind::BadSignature, "unsupported signature algorithm"));
  }
  std::copy_n(raw->begin() + 2, KEY_ID_BYTES, sig.key_id.begin());
  std::copy_n(raw->begin() + 2 + KEY_ID_BYTES, SIGNATURE_BYTES, sig.signature.begin());
  // Kept untrimmed, since the second signature covers these exact bytes and a lost space would
  // make it fail.
  sig.trusted_comment = std::string(ls[2].substr(TRUSTED.size()));
  auto global = base64_decode(ls[3]);
  if (!global || global->size() != SIGNATURE_BYTES)
    return std::unexpected(err(Kind::BadSignature, "malformed trusted-comment signature"));
  std::copy_n(global->begin(), SIGNATURE_BYTES, sig.global_signature.begin());
  return sig;
}

namespace {

// Checks the key id, the signature over `message` and the trusted comment.
std::expected<void, MinisignError> check(std::span<const std::uint8_t> message, const Signature& sig,
                                         const PublicKey& key) {
  if (!sodium_ready()) return std::unexpected(err(Kind::Invalid, "libsodium failed to initialise"));
  if (sig.key_id != key.key_id)
    return std::unexpected(err(Kind::KeyMismatch, fmt::format("signed with key {}, expected key {}",
                                                              key_id_text(sig.key_id), key_id_text(key.key_id))));
  if (crypto_sign_verify_detached(sig.signature.data(), message.data(), message.size(), key.key.data()) != 0)
    return std::unexpected(err(Kind::Invalid, "signature verification failed"));
  // The second signature covers the first one followed by the comment, so a comment can't be moved
  // to another signature. signing::sign joins them in the same order.
  std::vector<std::uint8_t> global(sig.signature.begin(), sig.signature.end());
  global.insert(global.end(), sig.trusted_comment.begin(), sig.trusted_comment.end());
  if (crypto_sign_verify_detached(sig.global_signature.data(), global.data(), global.size(), key.key.data()) != 0)
    return std::unexpected(err(Kind::CommentInvalid, "trusted comment signature verification failed"));
  return {};
}

}  // namespace

std::expected<void, MinisignError> verify(std::span<const std::uint8_t> data, const Signature& sig,
                                          const PublicKey& key) {
  if (!sodium_ready()) return std::unexpected(err(Kind::Invalid, "libsodium failed to initialise"));
  if (sig.algorithm == Algorithm::Legacy) return check(data, sig, key);
  // libsodium's largest output, 64 bytes, unkeyed. Signer and verifier must use the same size and
  // no key, or the hashes differ.
  std::array<std::uint8_t, crypto_generichash_BYTES_MAX> hash{};
  crypto_generichash(hash.data(), hash.size(), data.data(), data.size(), nullptr, 0);
  return check(hash, sig, key);
}

std::expected<void, MinisignError> verify_file(const std::filesystem::path& file, const Signature& sig,
                                               const PublicKey& key, std::uint64_t legacy_limit) {
  if (!sodium_ready()) return std::unexpected(err(Kind::Invalid, "libsodium failed to initialise"));
  std::FILE* f = std::fopen(file.c_str(), "rb");
  if (!f) return std::unexpected(err(Kind::Io, "cannot open the file to verify"));
  std::vector<std::uint8_t> buf(1 << 16);
  std::expected<void, MinisignError> result;
  // Hashing in 64 KiB pieces keeps memory use flat whatever the file's size, so legacy_limit does
  // not apply here.
  if (sig.algorithm == Algorithm::Prehashed) {
    crypto_generichash_state st;
    crypto_generichash_init(&st, nullptr, 0, crypto_generichash_BYTES_MAX);
    std::size_t n = 0;
    while ((n = std::fread(buf.data(), 1, buf.size(), f)) > 0) crypto_generichash_update(&st, buf.data(), n);
    // fread returns 0 both at the end and on an error; without this test a half-read file would be
    // reported as a bad signature.
    if (std::ferror(f)) {
      result = std::unexpected(err(Kind::Io, "reading the file to verify failed"));
    } else {
      std::array<std::uint8_t, crypto_generichash_BYTES_MAX> hash{};
      crypto_generichash_final(&st, hash.data(), hash.size());
      result = check(hash, sig, key);
    }
  } else {
    std::vector<std::uint8_t> all;
    std::size_t n = 0;
    while ((n = std::fread(buf.data(), 1, buf.size(), f)) > 0) {
      // A legacy signature covers the raw data, which has to be in memory as one block. Tested
      // before the append, so `all` never passes the limit: with 100000, a first piece of 65536
      // fits and a second full one, making 131072, stops the read.
      if (all.size() + n > legacy_limit) {
        std::fclose(f);
        return std::unexpected(err(Kind::TooLarge, "file too large for a legacy signature"));
      }
      all.insert(all.end(), buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(n));
    }
    if (std::ferror(f)) {
      result = std::unexpected(err(Kind::Io, "reading the file to verify failed"));
    } else {
      result = check(all, sig, key);
    }
  }
  std::fclose(f);
  return result;
}

}  // namespace qm::updater::minisign
