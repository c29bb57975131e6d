/*
 * Reads the server's TLS identity back from the key store, or makes, checks and stores a new one.
 * A stored entry goes from JSON to PEM texts to DER, and a new certificate passes through the same
 * conversion before it is written, so both paths compute the fingerprint in the same way. The PEM
 * walker serves certificates and private keys alike, stopping at the first section its callback
 * accepts. Key material passes through several temporary buffers, so the order of copying, wiping
 * and freeing matters throughout. OpenSSL errors come from a per-thread queue that is read and
 * emptied right after a failure.
 */
#include "remote/identity.hpp"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>

#include "core/json.hpp"
#include "core/uuid.hpp"
#include "key_store/key_store.hpp"
#include "platform/secret_service.hpp"
#include "remote/host_label.hpp"
#include "remote/openssl.hpp"

namespace qm::remote {

Stored::~Stored() { platform::wipe(key_pem); }
ServerIdentity::~ServerIdentity() { platform::wipe(key_pem); }
PrivateKeyDer::~PrivateKeyDer() {
  // An empty vector may have a null data pointer, so there is nothing to hand to the wipe.
  if (!der.empty()) platform::wipe(der.data(), der.size());
}
NewCertificate::~NewCertificate() { platform::wipe(key_pem); }

namespace {

using Bio = OpenSslPtr<BIO, BIO_free>;

// OPENSSL_free is a macro; the PEM reader's buffers are freed through this.
void crypto_free(void* p) { OPENSSL_free(p); }

// Lines ended by CR LF, LF or CR, all made LF (what OpenSSL's reader splits at).
std::string lf_lines(std::string_view text) {
  std::string out;
  // The result is never longer than the input, so it does not reallocate and leave pieces of a key
  // in a freed buffer.
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') {
      out.push_back('\n');
      // The LF of a CR LF pair is skipped, so "a\r\nb\rc" becomes "a\nb\nc" without an extra blank
      // line.
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

// Expects bare LF line ends: text that already has CR LF would come out as CR CR LF. A full PEM
// line of 64 characters and its LF needs one extra byte per 65, which the reserve of one per 32
// covers.
std::string crlf_lines(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 32);
  for (char c : text) {
    if (c == '\n') out.push_back('\r');
    out.push_back(c);
  }
  return out;
}

// One PEM section: its label and its decoded bytes.
struct Section {
  std::string label;
  std::vector<unsigned char> der;
  Section() = default;
  // Declaring the destructor suppresses the implicit moves, so they are asked for here; copying is
  // thereby deleted, and the bytes keep one owner.
  Section(Section&&) noexcept = default;
  Section& operator=(Section&&) noexcept = default;
  ~Section() {
    if (!der.empty()) platform::wipe(der.data(), der.size());
  }
};

// Done also results when `take` stops the reading early, so a broken section after the accepted
// one does not count.
enum class ReadEnd { Done, Malformed };

// Reads the PEM sections of `text` in turn, handing each to `take` until it
// answers true. Done at the end of the text; Malformed (with the reader's
// text in `error`) at a broken section.
template <class Take>
ReadEnd for_each_section(std::string_view text, Take take, std::string& error) {
  std::string lf = lf_lines(text);
  // The BIO reads straight from `lf` without copying it, so `lf` must stay alive and unwiped until
  // the loop is over.
  Bio bio(BIO_new_mem_buf(lf.data(), static_cast<int>(lf.size())));
  if (!bio) {
    error = openssl_error("PEM reader");
    platform::wipe(lf);
    return ReadEnd::Malformed;
  }
  // Empties the queue so that the error examined in the loop belongs to this reading, not to an
  // earlier call on the thread.
  ERR_clear_error();
  ReadEnd end = ReadEnd::Done;
  for (;;) {
    char* name = nullptr;
    char* header = nullptr;
    unsigned char* data = nullptr;
    long len = 0;
    if (PEM_read_bio(bio.get(), &name, &header, &data, &len) != 1) {
      const unsigned long e = ERR_peek_last_error();
      // The reader fails both at the end of the text and at a broken section; only this reason
      // means that no further BEGIN line was found. Text without a single section therefore ends
      // as Done.
      if (ERR_GET_LIB(e) == ERR_LIB_PEM && ERR_GET_REASON(e) == PEM_R_NO_START_LINE) {
        ERR_clear_error();  // the end of the text
      } else {
        error = openssl_error("malformed PEM section");
        end = ReadEnd::Malformed;
      }
      break;
    }
    // The reader allocates all three buffers anew for each section; owning them at once frees them
    // even if a copy below throws.
    std::unique_ptr<char, OpenSslFree<crypto_free>> name_owner(name), header_owner(header);
    std::unique_ptr<unsigned char, OpenSslFree<crypto_free>> data_owner(data);
    Section s;
    s.label = name;
    s.der.assign(data, data + len);
    // Clears the reader's copy while its owner still holds it, since freeing alone would leave the
    // key bytes in memory.
    OPENSSL_cleanse(data, static_cast<std::size_t>(len));
    if (take(std::move(s))) break;
  }
  platform::wipe(lf);
  return end;
}

// The DER of the first certificate section of `pem`, when it decodes as a certificate.
std::optional<std::vector<unsigned char>> first_certificate(std::string_view pem) {
  std::optional<std::vector<unsigned char>> found;
  std::string error;
  const ReadEnd end = for_each_section(
      pem,
      [&](Section s) {
        if (s.label != PEM_STRING_X509) return false;
        found = std::move(s.der);
        return true;
      },
      error);
  // What counts is whether a certificate was reached: a section broken before it leaves this
  // empty, one broken after it changes nothing.
  if (!found) return std::nullopt;
  (void)end;
  // A section that only looks like a certificate is no certificate.
  const unsigned char* p = found->data();
  OpenSslPtr<X509, X509_free> cert(d2i_X509(nullptr, &p, static_cast<long>(found->size())));
  // d2i_X509 moves `p` past what it consumed, so a certificate followed by two stray bytes leaves
  // `p` two short of the end and is refused.
  if (!cert || p != found->data() + found->size()) {
    ERR_clear_error();
    return std::nullopt;
  }
  return found;
}

// Copies by length because the BIO's data has no terminator. The BIO keeps its own buffer, which
// the caller must clear if it holds a key.
std::expected<std::string, std::string> bio_text(BIO* bio) {
  char* data = nullptr;
  const long n = BIO_get_mem_data(bio, &data);
  if (n <= 0 || !data) return std::unexpected(openssl_error("certificate generation failed"));
  return std::string(data, static_cast<std::size_t>(n));
}

}  // namespace

// Call it directly after the failing call, once per failure: emptying the queue means a second
// call would return only `what`.
std::string openssl_error(std::string_view what) {
  const unsigned long e = ERR_peek_last_error();
  std::string out(what);
  if (e != 0) {
    char buf[256];
    ERR_error_string_n(e, buf, sizeof buf);
    out += ": ";
    out += buf;
  }
  ERR_clear_error();
  return out;
}

std::string hex_encode(std::span<const unsigned char> bytes) {
  static constexpr char HEX[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char b : bytes) {
    // High half first: 0xA7 gives index 10, then 7, so "a7".
    out.push_back(HEX[b >> 4]);
    out.push_back(HEX[b & 0x0F]);
  }
  return out;
}

std::string hex_encode(std::string_view bytes) {
  // Viewing the characters as unsigned keeps bytes above 0x7F from becoming negative table
  // indexes.
  return hex_encode(std::span(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()));
}

std::string sha256_hex(std::string_view bytes) {
  unsigned char digest[32];
  unsigned int len = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &len, EVP_sha256(), nullptr);
  return hex_encode(std::span<const unsigned char>(digest, len));
}

std::expected<PrivateKeyDer, std::string> parse_private_key_pem(std::string_view pem) {
  std::optional<PrivateKeyDer> key;
  std::string error;
  const ReadEnd end = for_each_section(
      pem,
      [&](Section s) {
        std::optional<KeyKind> kind;
        if (s.label == PEM_STRING_PKCS8INF) kind = KeyKind::Pkcs8;
        else if (s.label == PEM_STRING_RSA) kind = KeyKind::Pkcs1;
        else if (s.label == PEM_STRING_ECPRIVATEKEY) kind = KeyKind::Sec1;
        // Only the label decides; certificates and other sections are passed over, and the DER
        // bytes are not decoded here.
        if (!kind) return false;
        key.emplace(*kind, std::move(s.der));
        return true;
      },
      error);
  // A key that was found wins; the reader's error matters only when the text broke before one.
  if (key) return std::move(*key);
  if (end == ReadEnd::Malformed) return std::unexpected(error);
  return std::unexpected(std::string("no private key found in the PEM text"));
}

std::optional<ServerIdentity> identity_from_stored(const Stored& stored) {
  auto der = first_certificate(stored.cert_pem);
  if (!der) return std::nullopt;
  // Only a check: the parsed key is wiped as the temporary goes, and the identity keeps the PEM
  // text.
  if (!parse_private_key_pem(stored.key_pem)) return std::nullopt;
  ServerIdentity id;
  id.host_id = stored.host_id;
  // Must come before `der` is moved into the identity, which would leave nothing to hash.
  id.fingerprint = sha256_hex(std::string_view(reinterpret_cast<const char*>(der->data()), der->size()));
  id.cert_der = std::move(*der);
  id.cert_pem = stored.cert_pem;
  id.key_pem = stored.key_pem;
  return id;
}

std::string stored_json(const Stored& stored) {
  Json j = Json::object();
  j["host_id"] = stored.host_id;
  j["cert_pem"] = stored.cert_pem;
  j["key_pem"] = stored.key_pem;
  std::string text = dump_json(j);
  // The JSON object holds its own copy of the key. The returned text holds another, which the
  // caller has to wipe.
  platform::wipe(j["key_pem"].get_ref<std::string&>());
  return text;
}

std::optional<Stored> parse_stored(std::string_view json) {
  auto j = parse_json(json, JsonBounds{4, 64 * 1024});
  if (!j || !j->is_object()) return std::nullopt;
  Stored out;
  bool ok = true;
  for (auto [name, member] : {std::pair{"host_id", &out.host_id}, std::pair{"cert_pem", &out.cert_pem},
                              std::pair{"key_pem", &out.key_pem}}) {
    auto it = j->find(name);
    if (it == j->end() || !it->is_string()) {
      ok = false;
      break;
    }
    *member = it->get<std::string>();
  }
  // Runs before the check of `ok`, so the key is also cleared from the parsed document when, say,
  // "host_id" is missing.
  if (auto it = j->find("key_pem"); it != j->end() && it->is_string()) platform::wipe(it->get_ref<std::string&>());
  if (!ok) return std::nullopt;
  return out;
}

std::expected<NewCertificate, std::string> generate_certificate() {
  const auto fail = [](std::string_view what) { return std::unexpected(openssl_error(what)); };
  OpenSslPtr<EVP_PKEY, EVP_PKEY_free> key(EVP_EC_gen("P-256"));
  if (!key) return fail("key generation failed");

  OpenSslPtr<X509, X509_free> cert(X509_new());
  // Version 3 is needed because the alternative name added below is an extension.
  if (!cert || X509_set_version(cert.get(), X509_VERSION_3) != 1) return fail("certificate generation failed");

  // A random positive serial number of 127 bits.
  unsigned char serial_bytes[16];
  if (RAND_bytes(serial_bytes, sizeof serial_bytes) != 1) return fail("certificate generation failed");
  // ASN.1 integers are signed: with the top bit set, DER would put a zero byte in front and need
  // 17 bytes instead of 16.
  serial_bytes[0] &= 0x7F;
  OpenSslPtr<BIGNUM, BN_free> serial(BN_bin2bn(serial_bytes, sizeof serial_bytes, nullptr));
  if (!serial || !BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(cert.get())))
    return fail("certificate generation failed");

  OpenSslPtr<X509_NAME, X509_NAME_free> name(X509_NAME_new());
  if (!name ||
      X509_NAME_add_entry_by_txt(name.get(), "CN", MBSTRING_UTF8,
                                 reinterpret_cast<const unsigned char*>("Quillmarsh remote"), -1, -1, 0) != 1 ||
      X509_set_subject_name(cert.get(), name.get()) != 1 || X509_set_issuer_name(cert.get(), name.get()) != 1)
    return fail("certificate generation failed");

  // The 1975 date is stored in the two-digit-year form that X.509 requires through 2049, while the
  // 4096 date keeps four digits.
  if (ASN1_TIME_set_string_X509(X509_getm_notBefore(cert.get()), "19750101000000Z") != 1 ||
      ASN1_TIME_set_string_X509(X509_getm_notAfter(cert.get()), "40960101000000Z") != 1)
    return fail("certificate generation failed");
  if (X509_set_pubkey(cert.get(), key.get()) != 1) return fail("certificate generation failed");

  // Exactly one alternative name: the fallback host label under ".local".
  const std::string dns = std::string(FALLBACK_HOST_LABEL) + ".local";
  OpenSslPtr<GENERAL_NAMES, GENERAL_NAMES_free> names(sk_GENERAL_NAME_new_null());
  GENERAL_NAME* gn = GENERAL_NAME_new();
  ASN1_IA5STRING* ia5 = ASN1_IA5STRING_new();
  // Until they are joined, the name and its string have separate owners, so both are freed by
  // hand; either may be null.
  if (!names || !gn || !ia5 || ASN1_STRING_set(ia5, dns.data(), static_cast<int>(dns.size())) != 1) {
    GENERAL_NAME_free(gn);
    ASN1_IA5STRING_free(ia5);
    return fail("certificate generation failed");
  }
  // The name now owns the string, so from here freeing `gn` frees both; a successful push passes
  // `gn` on to `names`.
  GENERAL_NAME_set0_value(gn, GEN_DNS, ia5);
  if (sk_GENERAL_NAME_push(names.get(), gn) == 0) {
    GENERAL_NAME_free(gn);
    return fail("certificate generation failed");
  }
  if (X509_add1_ext_i2d(cert.get(), NID_subject_alt_name, names.get(), 0, X509V3_ADD_DEFAULT) != 1)
    return fail("certificate generation failed");

  // The signature covers every field set above, so nothing in the certificate may change after
  // this. Success returns the signature's length, not 1.
  if (X509_sign(cert.get(), key.get(), EVP_sha256()) <= 0) return fail("certificate signing failed");

  Bio cert_bio(BIO_new(BIO_s_mem()));
  Bio key_bio(BIO_new(BIO_s_mem()));
  if (!cert_bio || !key_bio || PEM_write_bio_X509(cert_bio.get(), cert.get()) != 1 ||
      PEM_write_bio_PKCS8PrivateKey(key_bio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1)
    return fail("certificate encoding failed");
  auto cert_text = bio_text(cert_bio.get());
  if (!cert_text) return std::unexpected(cert_text.error());
  auto key_text = bio_text(key_bio.get());
  if (!key_text) return std::unexpected(key_text.error());
  NewCertificate out;
  out.cert_pem = crlf_lines(*cert_text);
  out.key_pem = crlf_lines(*key_text);
  platform::wipe(*key_text);
  // The memory BIO held the key: clear it before it is freed.
  char* data = nullptr;
  const long n = BIO_get_mem_data(key_bio.get(), &data);
  if (n > 0 && data) OPENSSL_cleanse(data, static_cast<std::size_t>(n));
  return out;
}

std::expected<ServerIdentity, std::string> load_or_create_identity() {
  auto read = key_store::get(key_store::REMOTE_TLS);
  // Stops here rather than making a new identity, as a passing keyring failure would otherwise
  // replace the certificate that paired phones know.
  if (!read) return std::unexpected("keyring error: " + key_store::message(read.error()));
  if (read->has_value()) {
    std::string secret = std::move(**read);
    auto stored = parse_stored(secret);
    platform::wipe(secret);
    if (stored) {
      if (auto id = identity_from_stored(*stored)) return std::move(*id);
    }
  }

  auto made = generate_certificate();
  if (!made) return std::unexpected(made.error());
  // An unusable entry loses its host id as well: the replacement gets a new one along with the new
  // certificate.
  Stored fresh(uuid::v4(), made->cert_pem, made->key_pem);
  auto id = identity_from_stored(fresh);
  if (!id) return std::unexpected(std::string("generated certificate did not parse"));
  std::string secret = stored_json(fresh);
  // The identity is returned only once it is stored; otherwise the next start would present a
  // different fingerprint.
  auto written = key_store::set(key_store::REMOTE_TLS, secret);
  platform::wipe(secret);
  if (!written) return std::unexpected("keyring error: " + key_store::message(written.error()));
  return std::move(*id);
}

}  // namespace qm::remote
