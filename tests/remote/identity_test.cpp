// The remote server's TLS identity on the in-memory credential store: what
// is stored, what reads back, and what a failing store does.
#include <gtest/gtest.h>
#include <openssl/ssl.h>

#include <memory>
#include <regex>
#include <string>

#include "core/json.hpp"
#include "key_store/key_store.hpp"
#include "remote/identity.hpp"
#include "remote/server.hpp"
#include "support/netns.hpp"
#include "support/temp_dir.hpp"

using namespace qm;
using platform::MemorySecretBackend;
using platform::SecretStoreError;

namespace {

class Identity : public ::testing::Test {
 protected:
  void SetUp() override { key_store::set_backend_for_tests(store); }
  void TearDown() override { key_store::set_backend_for_tests(nullptr); }

  std::optional<std::string> stored() const {
    auto items = store->items(key_store::SERVICE, key_store::REMOTE_TLS);
    if (items.empty()) return std::nullopt;
    return std::string(items.back().secret.view());
  }
  void put(const std::string& secret) const {
    store->add_item(key_store::SERVICE, key_store::REMOTE_TLS, "remote-tls.dev.hestmoor.quillmarsh", secret);
  }
  // A stored record made by a first start.
  remote::Stored first_start() const {
    auto id = remote::load_or_create_identity();
    EXPECT_TRUE(id.has_value());
    auto s = remote::parse_stored(*stored());
    EXPECT_TRUE(s.has_value());
    return *s;
  }

  std::shared_ptr<MemorySecretBackend> store = std::make_shared<MemorySecretBackend>();
};

SecretStoreError store_error(std::string detail) {
  SecretStoreError e;
  e.detail = std::move(detail);
  return e;
}

// Runs openssl on a PEM text given on its standard input.
std::string openssl(const std::string& args, const std::string& pem) {
  test::TempDir dir;
  test::write_file(dir / "in.pem", pem);
  return test::shell_output("openssl " + args + " -in " + (dir / "in.pem").string() + " 2>&1");
}

TEST_F(Identity, FirstStartStoresItAndLaterStartsReadTheSameOne) {
  auto first = remote::load_or_create_identity();
  ASSERT_TRUE(first.has_value()) << first.error();
  EXPECT_TRUE(std::regex_match(first->host_id, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")));
  EXPECT_TRUE(std::regex_match(first->fingerprint, std::regex("[0-9a-f]{64}")));

  // The stored form: compact JSON, members in order, well within the store's
  // secret limit, PEM lines of 64 characters ending in CR LF.
  const auto secret = stored();
  ASSERT_TRUE(secret.has_value());
  EXPECT_TRUE(secret->starts_with("{\"host_id\":\"" + first->host_id + "\",\"cert_pem\":\"-----BEGIN CERTIFICATE-----\\r\\n"));
  EXPECT_NE(secret->find("\",\"key_pem\":\"-----BEGIN PRIVATE KEY-----\\r\\n"), std::string::npos);
  EXPECT_EQ(secret->find("\": "), std::string::npos);
  EXPECT_EQ(secret->find(", \""), std::string::npos);
  EXPECT_LE(key_store::utf16_units(*secret).value(), key_store::MAX_SECRET_UNITS);
  EXPECT_LT(secret->size(), 1100u);
  for (const std::string* pem : {&first->cert_pem, &first->key_pem}) {
    EXPECT_TRUE(pem->ends_with("-----\r\n"));
    std::size_t at = 0;
    while (at < pem->size()) {
      const auto end = pem->find("\r\n", at);
      ASSERT_NE(end, std::string::npos);
      const auto line = pem->substr(at, end - at);
      EXPECT_TRUE(line.starts_with("-----") || line.size() <= 64) << line;
      EXPECT_EQ(line.find('\n'), std::string::npos);
      at = end + 2;
    }
  }

  auto again = remote::load_or_create_identity();
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->host_id, first->host_id);
  EXPECT_EQ(again->fingerprint, first->fingerprint);
  EXPECT_EQ(again->cert_der, first->cert_der);
  EXPECT_EQ(store->stores(), 1u);
}

TEST_F(Identity, TheCertificateReadsBackWithItsParameters) {
  auto id = remote::load_or_create_identity();
  ASSERT_TRUE(id.has_value());
  const std::string text = openssl("x509 -noout -text", id->cert_pem);
  EXPECT_NE(text.find("Signature Algorithm: ecdsa-with-SHA256"), std::string::npos) << text;
  EXPECT_NE(text.find("NIST CURVE: P-256"), std::string::npos) << text;
  EXPECT_NE(text.find("Not Before: Jan  1 00:00:00 1975 GMT"), std::string::npos) << text;
  EXPECT_NE(text.find("Not After : Jan  1 00:00:00 4096 GMT"), std::string::npos) << text;
  EXPECT_NE(text.find("DNS:quillmarsh.local"), std::string::npos) << text;
  EXPECT_NE(text.find("Version: 3"), std::string::npos) << text;
  // Self-signed: issuer and subject are one name.
  const std::string names = openssl("x509 -noout -issuer -subject -nameopt compat", id->cert_pem);
  EXPECT_NE(names.find("issuer=/CN=Quillmarsh remote"), std::string::npos) << names;
  EXPECT_NE(names.find("subject=/CN=Quillmarsh remote"), std::string::npos) << names;
  // The fingerprint is the SHA-256 of the DER.
  std::string want = openssl("x509 -noout -fingerprint -sha256", id->cert_pem);
  want = want.substr(want.find('=') + 1);
  std::string hex;
  for (char c : want)
    if (std::isxdigit(static_cast<unsigned char>(c))) hex.push_back(static_cast<char>(std::tolower(c)));
  EXPECT_EQ(hex, id->fingerprint);
  // The key is PKCS#8 and belongs to the certificate.
  EXPECT_EQ(openssl("pkey -pubout", id->key_pem), openssl("x509 -noout -pubkey", id->cert_pem));
}

TEST_F(Identity, AFailingStoreNeverReplacesWhatItHolds) {
  const remote::Stored before = first_start();
  const std::string held = *stored();

  store->set_lookup_failure(store_error("the keyring is locked"));
  for (int i = 0; i < 2; ++i) {
    auto id = remote::load_or_create_identity();
    ASSERT_FALSE(id.has_value());
    EXPECT_EQ(id.error(), "keyring error: Platform secure storage failure: the keyring is locked");
  }
  EXPECT_EQ(store->stores(), 1u);  // nothing was written
  store->set_lookup_failure(std::nullopt);
  EXPECT_EQ(*stored(), held);

  // A store that refuses writes: every attempt makes a new key and fails.
  store = std::make_shared<MemorySecretBackend>();
  key_store::set_backend_for_tests(store);
  store->set_store_failure(store_error("read-only collection"));
  put("not json");
  auto first = remote::load_or_create_identity();
  auto second = remote::load_or_create_identity();
  ASSERT_FALSE(first.has_value());
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(first.error(), "keyring error: Platform secure storage failure: read-only collection");
  EXPECT_EQ(store->stores(), 2u);
  EXPECT_EQ(*stored(), "not json");
}

TEST_F(Identity, UnusableStoredValuesAreReplacedUsableShapesRead) {
  const remote::Stored made = first_start();
  const std::string json = *stored();
  const std::string sec1 = openssl("pkey -traditional", made.key_pem);
  ASSERT_NE(sec1.find("BEGIN EC PRIVATE KEY"), std::string::npos) << sec1;
  const std::string rsa = test::shell_output("openssl genrsa -traditional 1024 2>/dev/null");
  ASSERT_NE(rsa.find("BEGIN RSA PRIVATE KEY"), std::string::npos);
  const auto lf = [](std::string s) {
    std::erase(s, '\r');
    return s;
  };
  const auto with = [&](std::string cert, std::string key) {
    return stored_json(remote::Stored(made.host_id, std::move(cert), std::move(key)));
  };
  Json reordered = Json::object();
  reordered["key_pem"] = made.key_pem;
  reordered["extra"] = 1;
  reordered["cert_pem"] = made.cert_pem;
  reordered["host_id"] = made.host_id;
  Json no_key = Json::object();
  no_key["host_id"] = made.host_id;
  no_key["cert_pem"] = made.cert_pem;
  Json number_key = no_key;
  number_key["key_pem"] = 7;
  const std::string broken_cert = "-----BEGIN CERTIFICATE-----\r\n!!!!\r\n-----END CERTIFICATE-----\r\n";
  const std::string not_a_cert = "-----BEGIN CERTIFICATE-----\r\nAAECAwQF\r\n-----END CERTIFICATE-----\r\n";

  struct Case {
    const char* what;
    std::string secret;
    bool kept;
  };
  const Case cases[] = {
      {"as stored", json, true},
      {"members reordered, one unknown", dump_json(reordered), true},
      {"a key section before the certificate", with(made.key_pem + made.cert_pem, made.key_pem), true},
      {"line feeds only", with(lf(made.cert_pem), lf(made.key_pem)), true},
      {"a SEC1 key", with(made.cert_pem, sec1), true},
      {"a PKCS#1 key", with(made.cert_pem, rsa), true},
      {"no key_pem", dump_json(no_key), false},
      {"key_pem not a text", dump_json(number_key), false},
      {"not JSON", "{\"host_id\":", false},
      {"no certificate section", with(made.key_pem, made.key_pem), false},
      {"a malformed certificate section", with(broken_cert, made.key_pem), false},
      {"a certificate section holding no certificate", with(not_a_cert, made.key_pem), false},
      {"no private key", with(made.cert_pem, made.cert_pem), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    store = std::make_shared<MemorySecretBackend>();
    key_store::set_backend_for_tests(store);
    put(c.secret);
    auto id = remote::load_or_create_identity();
    ASSERT_TRUE(id.has_value()) << id.error();
    EXPECT_EQ(id->host_id == made.host_id, c.kept);
    EXPECT_EQ(store->stores(), c.kept ? 0u : 1u);
    if (c.kept) {
      EXPECT_EQ(id->cert_der, remote::identity_from_stored(made)->cert_der);
    }
  }

  auto key = remote::parse_private_key_pem(sec1);
  ASSERT_TRUE(key.has_value());
  EXPECT_EQ(key->kind, remote::KeyKind::Sec1);
  EXPECT_EQ(remote::parse_private_key_pem(rsa)->kind, remote::KeyKind::Pkcs1);
  EXPECT_EQ(remote::parse_private_key_pem(made.cert_pem + made.key_pem)->kind, remote::KeyKind::Pkcs8);
  EXPECT_FALSE(remote::parse_private_key_pem(made.cert_pem).has_value());
  EXPECT_FALSE(remote::parse_private_key_pem("-----BEGIN PRIVATE KEY-----\n%%%\n-----END PRIVATE KEY-----\n"));
}

TEST_F(Identity, TheTlsConfigurationIsFixedInCode) {
  auto id = remote::load_or_create_identity();
  ASSERT_TRUE(id.has_value());
  auto key = remote::parse_private_key_pem(id->key_pem);
  ASSERT_TRUE(key.has_value());
  auto tls = remote::tls_context(*id, *key);
  ASSERT_TRUE(tls.has_value()) << tls.error();
  SSL_CTX* c = (*tls)->native_handle();
  EXPECT_EQ(SSL_CTX_get_min_proto_version(c), TLS1_2_VERSION);
  EXPECT_EQ(SSL_CTX_get_max_proto_version(c), TLS1_3_VERSION);
  EXPECT_NE(SSL_CTX_get_options(c) & SSL_OP_NO_RENEGOTIATION, 0u);
  EXPECT_EQ(SSL_CTX_get_verify_mode(c), SSL_VERIFY_NONE);

  // A key of another identity does not go with this certificate.
  store = std::make_shared<MemorySecretBackend>();
  key_store::set_backend_for_tests(store);
  auto other = remote::load_or_create_identity();
  ASSERT_TRUE(other.has_value());
  auto mismatch = remote::tls_context(*id, *remote::parse_private_key_pem(other->key_pem));
  ASSERT_FALSE(mismatch.has_value());
  EXPECT_TRUE(mismatch.error().starts_with("the private key does not match the certificate")) << mismatch.error();
  EXPECT_EQ(mismatch.error().find("PRIVATE KEY"), std::string::npos);
}

TEST(Hex, EncodesAndHashes) {
  EXPECT_EQ(remote::hex_encode(std::string_view("\x00\x7f\xff\x10", 4)), "007fff10");
  EXPECT_EQ(remote::sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(remote::sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

}  // namespace
