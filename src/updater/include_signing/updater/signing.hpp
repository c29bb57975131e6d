#pragma once
// Making update keys and signing update packages in minisign's formats. Used
// by the release tool and by tests; the application itself only verifies.
#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "updater/minisign.hpp"

namespace qm::updater::signing {

struct KeyPair {
  minisign::KeyId key_id{};
  std::array<std::uint8_t, 32> public_key{};
  std::array<std::uint8_t, 64> secret_key{};  // libsodium's form: seed then public key
};

// A fresh key pair with a random key id.
KeyPair generate();

// The two-line public-key file: "untrusted comment: minisign public key <ID>" and the key line.
std::string public_key_file(const KeyPair& kp);
// The self-updater's form of the public key: base64 of the public-key file (152 characters).
std::string public_key_setting(const KeyPair& kp);

// The secret-key file in minisign's format, unencrypted (no password).
std::string secret_key_file(const KeyPair& kp);
std::expected<KeyPair, std::string> parse_secret_key_file(std::string_view text);

// The ".minisig" text of `data`: prehashed ("ED") unless `legacy` ("Ed").
std::string sign(std::span<const std::uint8_t> data, const KeyPair& kp, std::string_view trusted_comment,
                 bool legacy = false);

}  // namespace qm::updater::signing
