#pragma once
// The remote server's TLS identity: a self-signed ECDSA P-256 certificate
// and its key, made once and kept in the key store under "remote-tls" with
// the server's host id. Phones trust the server by the certificate's
// fingerprint (the pairing link carries it), so the identity stays the same
// from one start to the next as long as the stored entry reads back.
//
// The key, the stored JSON and the PEM texts never reach a log, an error
// text or an event: the error texts name what failed, never what was read.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qm::remote {

// The persisted identity: the stored form is the compact JSON object
// {"host_id":…,"cert_pem":…,"key_pem":…}.
struct Stored {
  std::string host_id;
  std::string cert_pem;
  std::string key_pem;
  Stored() = default;
  Stored(std::string id, std::string cert, std::string key)
      : host_id(std::move(id)), cert_pem(std::move(cert)), key_pem(std::move(key)) {}
  Stored(const Stored&) = default;
  Stored(Stored&&) noexcept = default;
  Stored& operator=(const Stored&) = default;
  Stored& operator=(Stored&&) noexcept = default;
  ~Stored();  // wipes the key
};

// The identity as a start uses it.
struct ServerIdentity {
  std::string host_id;
  std::vector<unsigned char> cert_der;  // the first certificate of cert_pem
  std::string fingerprint;              // SHA-256 of cert_der, 64 lower-case hex digits
  std::string cert_pem;
  std::string key_pem;
  ServerIdentity() = default;
  ServerIdentity(const ServerIdentity&) = default;
  ServerIdentity(ServerIdentity&&) noexcept = default;
  ServerIdentity& operator=(const ServerIdentity&) = default;
  ServerIdentity& operator=(ServerIdentity&&) noexcept = default;
  ~ServerIdentity();  // wipes the key
};

// A private key as found in PEM: its kind by the section's label, and its DER bytes.
enum class KeyKind { Pkcs1, Sec1, Pkcs8 };
struct PrivateKeyDer {
  KeyKind kind = KeyKind::Pkcs8;
  std::vector<unsigned char> der;
  PrivateKeyDer() = default;
  PrivateKeyDer(KeyKind k, std::vector<unsigned char> d) : kind(k), der(std::move(d)) {}
  PrivateKeyDer(PrivateKeyDer&&) noexcept = default;
  PrivateKeyDer& operator=(PrivateKeyDer&&) noexcept = default;
  ~PrivateKeyDer();  // wipes the bytes
};

// The identity stored under "remote-tls", or a new one made and stored in its
// place when the entry is missing or unusable. Blocking. Errors: "keyring
// error: " and the key store's text (a failed read creates nothing; a failed
// write drops the new identity), "generated certificate did not parse", or
// the certificate generator's text.
std::expected<ServerIdentity, std::string> load_or_create_identity();

// The identity of a stored record; none when either PEM text is unusable
// (no certificate section, a malformed section, a certificate that does not
// decode, no private key).
std::optional<ServerIdentity> identity_from_stored(const Stored& stored);

// The first PKCS#1, SEC1 or PKCS#8 private-key section of a PEM text, other
// sections skipped; lines may end in CR LF, LF or CR. The PEM reader's text
// when a section is malformed or no key is found.
std::expected<PrivateKeyDer, std::string> parse_private_key_pem(std::string_view pem);

// Lower-case hexadecimal, two digits per byte.
std::string hex_encode(std::span<const unsigned char> bytes);
std::string hex_encode(std::string_view bytes);
// SHA-256 of the bytes, as hexadecimal.
std::string sha256_hex(std::string_view bytes);

// The stored form, and its reader (members in any order, unknown members
// ignored; a missing member or one that is not a text makes it unusable).
std::string stored_json(const Stored& stored);
std::optional<Stored> parse_stored(std::string_view json);

// A new self-signed certificate and its key as PEM texts (CR LF line ends):
// ECDSA P-256 with SHA-256, valid from 1975-01-01 to 4096-01-01, with the one
// DNS name "<fallback host label>.local". The generator's text on failure.
struct NewCertificate {
  std::string cert_pem;
  std::string key_pem;
  ~NewCertificate();  // wipes the key
};
std::expected<NewCertificate, std::string> generate_certificate();

}  // namespace qm::remote
