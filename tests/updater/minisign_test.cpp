/*
 * Exercises minisign verification end to end: sign in memory with a fresh key pair, put the
 * signature and key into text, then parse both back and verify. The helpers edit or pick out
 * single lines of a signature text, so a case can damage one part while the rest stays valid.
 * Refusals are checked by error kind and not just by failure, which shows the check that stopped
 * them. The last tests cover verification from disk and the text forms of the keys, including the
 * key files found under QM_KEYS_DIR.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/temp_dir.hpp"
#include "updater/minisign.hpp"
#include "updater/signing.hpp"

namespace {

using namespace qm::updater;
using Kind = minisign::MinisignError::Kind;

// The span borrows the string's memory, so the string must outlive it. A temporary passed directly
// in a call lasts until that full expression ends.
std::span<const std::uint8_t> bytes(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

std::string b64(const std::string& s) { return minisign::base64_encode(bytes(s)); }

// Replaces line `n` (0-based) of a minisig text.
std::string with_line(const std::string& text, int n, const std::string& line) {
  // The text must end in a newline: the loop ends when `start`, one past the last newline, reaches
  // the size. The split drops the newlines and the join below puts one back after each line.
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    auto nl = text.find('\n', start);
    lines.push_back(text.substr(start, nl - start));
    start = nl + 1;
  }
  // `at` throws if the text has fewer than n + 1 lines, so a wrong index fails the test instead of
  // writing out of bounds.
  lines.at(static_cast<std::size_t>(n)) = line;
  std::string out;
  for (auto& l : lines) out += l + "\n";
  return out;
}

// Skips n newlines to find the start, then copies up to the next one without including it. Line n
// must exist.
std::string line_of(const std::string& text, int n) {
  std::size_t start = 0;
  for (int i = 0; i < n; ++i) start = text.find('\n', start) + 1;
  return text.substr(start, text.find('\n', start) - start);
}

// The key is parsed before the signature, so when both are malformed the key's error is the one
// returned.
std::expected<void, minisign::MinisignError> verify_text(const std::string& data, const std::string& sig_text,
                                                         const std::string& key_text) {
  auto key = minisign::parse_public_key(key_text);
  if (!key) return std::unexpected(key.error());
  auto sig = minisign::parse_signature(sig_text);
  if (!sig) return std::unexpected(sig.error());
  return minisign::verify(bytes(data), *sig, *key);
}

// gtest builds a new fixture for each test, so each one signs with its own key pair.
class Minisign : public ::testing::Test {
 protected:
  signing::KeyPair kp = signing::generate();
  // The length 28 is 27 visible characters and control bytes plus the literal's terminating NUL,
  // so the signed data contains a zero byte. The 5000 fillers bring it to 5028 bytes.
  std::string data = std::string("update package \x01\x02\x03 contents", 28) + std::string(5000, 'x');
};

TEST_F(Minisign, GoodSignaturesVerifyInEveryAcceptedForm) {
  for (bool legacy : {false, true}) {
    const auto sig = signing::sign(bytes(data), kp, "timestamp:1700000000\tfile:quillmarsh", legacy);
    // The feed's form (base64 of the .minisig file) and the file's own text.
    EXPECT_TRUE(verify_text(data, b64(sig), signing::public_key_setting(kp))) << legacy;
    EXPECT_TRUE(verify_text(data, sig, signing::public_key_file(kp))) << legacy;
    auto parsed = minisign::parse_signature(b64(sig));
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->algorithm, legacy ? minisign::Algorithm::Legacy : minisign::Algorithm::Prehashed);
    EXPECT_EQ(parsed->trusted_comment, "timestamp:1700000000\tfile:quillmarsh");
  }
  // The bare key line is accepted as a key too.
  const auto file = signing::public_key_file(kp);
  // Keeps what follows the first newline and drops the file's last character, its closing newline:
  // with the first newline at p, the copy starts at p + 1 and has size - p - 2 characters.
  const auto key_line = file.substr(file.find('\n') + 1, file.size() - file.find('\n') - 2);
  EXPECT_TRUE(verify_text(data, signing::sign(bytes(data), kp, "c"), key_line));
}

TEST_F(Minisign, RefusesEveryTamperedCase) {
  const auto other = signing::generate();
  auto same_id_other_key = signing::generate();
  // With the id copied over, an id comparison can't tell this key from kp, so the refusal has to
  // come from the signature check itself.
  same_id_other_key.key_id = kp.key_id;

  const auto sig = signing::sign(bytes(data), kp, "timestamp:1700000000");
  const auto legacy_sig = signing::sign(bytes(data), kp, "timestamp:1700000000", true);
  std::string flipped = data;
  // Index 17 is the \x03 byte, which becomes \x02: a single changed bit near the start. The copy
  // below changes the top bit of the final byte, so a verifier that skipped the tail would be
  // caught.
  flipped[17] = static_cast<char>(flipped[17] ^ 0x01);
  std::string flipped_end = data;
  flipped_end.back() = static_cast<char>(flipped_end.back() ^ 0x80);

  struct Case {
    const char* name;
    std::string data;
    std::string sig;
    std::string key;
    Kind kind;
  };
  const std::vector<Case> cases = {
      {"one byte flipped", flipped, sig, signing::public_key_setting(kp), Kind::Invalid},
      {"last byte flipped (legacy)", flipped_end, legacy_sig, signing::public_key_setting(kp), Kind::Invalid},
      {"another key", data, sig, signing::public_key_setting(other), Kind::KeyMismatch},
      {"another key with the same id", data, sig, signing::public_key_setting(same_id_other_key), Kind::Invalid},
      {"tampered trusted comment", data, with_line(sig, 2, "trusted comment: timestamp:1800000000"),
       signing::public_key_setting(kp), Kind::CommentInvalid},
      {"comment signature of another signature", data, with_line(sig, 3, line_of(signing::sign(bytes(data), kp, "x"), 3)),
       signing::public_key_setting(kp), Kind::CommentInvalid},
      {"truncated signature line", data, with_line(sig, 1, "RWQ="), signing::public_key_setting(kp),
       Kind::BadSignature},
      {"not a signature", data, b64("hello"), signing::public_key_setting(kp), Kind::BadSignature},
      {"empty key", data, sig, "", Kind::BadPublicKey},
  };
  for (const auto& c : cases) {
    auto r = verify_text(c.data, c.sig, c.key);
    // Stops the test on an unexpected success, because reading error() from a result that holds a
    // value is undefined.
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().kind, c.kind) << c.name << ": " << r.error().message;
    // The more detailed kinds reduce to two outward codes, one for the signature and one for the
    // key.
    EXPECT_TRUE(minisign::code(r.error()) == "bad_signature" || minisign::code(r.error()) == "invalid_public_key");
  }
}

TEST_F(Minisign, UnknownAlgorithmIsRefused) {
  const auto sig = signing::sign(bytes(data), kp, "c");
  // Rewrite the algorithm bytes "ED" to "EX" in the signature line.
  auto raw = *minisign::base64_decode(line_of(sig, 1));
  // Only the second algorithm byte changes and the length stays the same, so the refusal can't be
  // put down to a truncated line.
  raw[1] = 'X';
  auto r = verify_text(data, with_line(sig, 1, b64(raw)), signing::public_key_setting(kp));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, Kind::BadSignature);
}

TEST_F(Minisign, FileVerificationStreamsAndMatchesMemory) {
  qm::test::TempDir dir;
  const auto path = dir / "pkg";
  // 196625 bytes: three full 64 KiB blocks and 17 bytes more, so a reader working in blocks of
  // that size must also handle a short last one.
  std::string big(3 * 65536 + 17, '\0');
  // The values step by 31 modulo 256 (7, 38, 69, ...), so neighbouring bytes differ.
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 31 + 7);
  qm::test::write_file(path, big);
  const auto key = *minisign::parse_public_key(signing::public_key_setting(kp));
  for (bool legacy : {false, true}) {
    auto sig = *minisign::parse_signature(signing::sign(bytes(big), kp, "c", legacy));
    EXPECT_TRUE(minisign::verify_file(path, sig, key)) << legacy;
  }
  auto legacy = *minisign::parse_signature(signing::sign(bytes(big), kp, "c", true));
  // The same file and signature passed above without this limit, so 196625 bytes against 1000 is
  // the sole reason for TooLarge.
  auto r = minisign::verify_file(path, legacy, key, 1000);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, Kind::TooLarge);
  r = minisign::verify_file(dir / "missing", legacy, key);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, Kind::Io);
}

TEST(MinisignKeys, SecretKeyFileRoundTripsAndPublicSettingHasTheConfiguredShape) {
  const auto kp = signing::generate();
  auto back = signing::parse_secret_key_file(signing::secret_key_file(kp));
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(back->key_id, kp.key_id);
  EXPECT_EQ(back->secret_key, kp.secret_key);
  EXPECT_EQ(back->public_key, kp.public_key);
  auto broken = signing::secret_key_file(kp);
  // Swaps the character for 'B' if it is 'A' and for 'A' otherwise, so the text is sure to change
  // whatever key was generated.
  broken[broken.size() - 5] = broken[broken.size() - 5] == 'A' ? 'B' : 'A';
  EXPECT_FALSE(signing::parse_secret_key_file(broken));

  const auto setting = signing::public_key_setting(kp);
  EXPECT_EQ(setting.size(), 152u);
  const auto decoded = *minisign::base64_decode(setting);
  EXPECT_EQ(decoded.substr(0, decoded.find('\n')),
            "untrusted comment: minisign public key " + minisign::key_id_text(kp.key_id));
}

}  // namespace

namespace {

TEST(MinisignKeys, ShippedPublicKeyIsWellFormedInBothForms) {
  const auto file = qm::test::read_file(std::filesystem::path(QM_KEYS_DIR) / "update.pub");
  // The setting is a single base64 value, but its file may end in newlines. They are stripped
  // below because the length check counts every character.
  auto setting = qm::test::read_file(std::filesystem::path(QM_KEYS_DIR) / "update.pub.setting");
  while (!setting.empty() && setting.back() == '\n') setting.pop_back();
  EXPECT_EQ(setting.size(), 152u);
  auto from_file = qm::updater::minisign::parse_public_key(file);
  auto from_setting = qm::updater::minisign::parse_public_key(setting);
  ASSERT_TRUE(from_file);
  ASSERT_TRUE(from_setting);
  // The two files are stored separately, so replacing one without the other shows up here as a
  // different key or id.
  EXPECT_EQ(from_file->key, from_setting->key);
  EXPECT_EQ(from_file->key_id, from_setting->key_id);
}

}  // namespace
