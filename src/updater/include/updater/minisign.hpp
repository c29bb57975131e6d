#pragma once
// minisign signatures: Ed25519 over the file's BLAKE2b-512 hash ("ED") or,
// in the legacy form, over the file itself ("Ed"), plus the signature of the
// trusted comment. Keys and signatures are read in the self-updater's text
// forms: the base64 of the minisign public-key file (or its bare key line)
// and the base64 of the ".minisig" file (or the file's own text).
#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

namespace qm::updater::minisign {

inline constexpr std::size_t KEY_ID_BYTES = 8;
inline constexpr std::size_t PUBLIC_KEY_BYTES = 32;
inline constexpr std::size_t SIGNATURE_BYTES = 64;

using KeyId = std::array<std::uint8_t, KEY_ID_BYTES>;

struct PublicKey {
  KeyId key_id{};
  std::array<std::uint8_t, PUBLIC_KEY_BYTES> key{};
};

enum class Algorithm { Legacy /* "Ed" */, Prehashed /* "ED" */ };

struct Signature {
  Algorithm algorithm = Algorithm::Prehashed;
  KeyId key_id{};
  std::array<std::uint8_t, SIGNATURE_BYTES> signature{};
  std::string trusted_comment;  // without the "trusted comment: " prefix
  std::array<std::uint8_t, SIGNATURE_BYTES> global_signature{};
};

struct MinisignError {
  enum class Kind {
    BadPublicKey,     // the key text is not a minisign Ed25519 public key
    BadSignature,     // the signature text is malformed
    KeyMismatch,      // signed with another key (key ids differ)
    Invalid,          // the signature does not verify over the data
    CommentInvalid,   // the trusted comment's signature does not verify
    Io,               // the file could not be read
    TooLarge,         // a legacy signature over a file larger than allowed
  };
  Kind kind = Kind::Invalid;
  std::string message;
};

std::string_view code(const MinisignError& e);

// "base64 of the key file", "the key file's text" or "the key line".
std::expected<PublicKey, MinisignError> parse_public_key(std::string_view text);

// "base64 of the .minisig file" or "the .minisig file's text".
std::expected<Signature, MinisignError> parse_signature(std::string_view text);

// The key id as minisign shows it: 16 upper-case hex digits.
std::string key_id_text(const KeyId& id);

// Verifies `data` in memory.
std::expected<void, MinisignError> verify(std::span<const std::uint8_t> data, const Signature& sig,
                                          const PublicKey& key);

// Verifies a file, streaming it for prehashed signatures. A legacy signature
// needs the whole file in memory: files above `legacy_limit` bytes are refused.
std::expected<void, MinisignError> verify_file(const std::filesystem::path& file, const Signature& sig,
                                               const PublicKey& key,
                                               std::uint64_t legacy_limit = 512ull << 20);

// Base64 helpers (standard alphabet, with padding).
std::string base64_encode(std::span<const std::uint8_t> bytes);
std::expected<std::string, MinisignError> base64_decode(std::string_view text);

}  // namespace qm::updater::minisign
