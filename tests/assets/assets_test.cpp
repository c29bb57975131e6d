#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "assets/assets.hpp"
#include "support/temp_dir.hpp"

namespace fs = std::filesystem;
using namespace qm;

namespace {

// Every file of the page build this binary embedded, by request path.
std::map<std::string, std::string> built_files() {
  std::map<std::string, std::string> out;
  const fs::path root = QM_PAGE_DIST;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    if (e.is_regular_file()) out["/" + fs::relative(e.path(), root).generic_string()] = test::read_file(e.path());
  }
  return out;
}

std::string sha256_base64(const std::string& data) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), digest);
  unsigned char b64[64] = {};
  const int n = EVP_EncodeBlock(b64, digest, SHA256_DIGEST_LENGTH);
  return std::string(reinterpret_cast<char*>(b64), static_cast<std::size_t>(n));
}

std::string key_ending(std::string_view suffix) {
  for (const auto& e : assets::entries())
    if (e.key.ends_with(suffix)) return std::string(e.key);
  return {};
}

// The address the document names right after `marker`, or empty.
std::string linked_after(std::string_view marker) {
  const auto doc = assets::serve("/index.html");
  if (!doc) return {};
  const auto at = doc->bytes.find(marker);
  if (at == std::string::npos) return {};
  const auto start = at + marker.size();
  return doc->bytes.substr(start, doc->bytes.find('"', start) - start);
}

constexpr std::string_view SCRIPT_MARKER = "<script async type=\"module\" crossorigin src=\"";
constexpr std::string_view STYLESHEET_MARKER = "<link rel=\"stylesheet\" crossorigin href=\"";

// The script that the document loads.
std::string entry_script() { return linked_after(SCRIPT_MARKER); }

// The scripts every first screen loads besides the document's own: the
// views' one chunk (named "start"), which the document's script imports once
// the first answers are in, and the bundler's runtime it needs.
std::vector<std::string> start_chunk_scripts() {
  std::vector<std::string> out;
  for (const auto& e : assets::entries())
    if (e.key.ends_with(".js") && (e.key.starts_with("/assets/start-") || e.key.starts_with("/assets/rolldown-runtime-")))
      out.emplace_back(e.key);
  return out;
}

}  // namespace

TEST(Assets, EveryBuiltFileIsServedByteForByte) {
  const auto files = built_files();
  ASSERT_FALSE(files.empty());
  EXPECT_EQ(assets::entries().size(), files.size());
  for (const auto& [key, bytes] : files) {
    SCOPED_TRACE(key);
    const auto* entry = assets::find(key);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->key, key);
    EXPECT_LT(entry->compressed.size(), bytes.size() + 64);
    const auto decoded = assets::decode(*entry);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(*decoded, bytes);
    const auto served = assets::serve(key);
    ASSERT_TRUE(served);
    EXPECT_EQ(served->bytes, bytes);
  }
}

TEST(Assets, KeysOutsideTheTableAreNotPresent) {
  using namespace std::string_view_literals;
  for (std::string_view key : {"/Index.html"sv, "/INDEX.HTML"sv, "/index.htm"sv, "/index.html/"sv, "index.html"sv,
                               "/"sv, "/assets"sv, "/assets/"sv, "/../index.html"sv, "/index.html\0x"sv, ""sv}) {
    SCOPED_TRACE(std::string(key));
    EXPECT_EQ(assets::find(key), nullptr);
  }
  EXPECT_FALSE(assets::serve("/Index.html"));
  EXPECT_FALSE(assets::serve("/assets/missing.js"));
}

TEST(Assets, EmptyPathAndIndexServeTheDocument) {
  const auto files = built_files();
  for (std::string_view path : {"", "/", "index.html", "/index.html"}) {
    SCOPED_TRACE(std::string(path));
    const auto doc = assets::serve(path);
    ASSERT_TRUE(doc);
    EXPECT_EQ(doc->bytes, files.at("/index.html"));
    EXPECT_EQ(doc->content_type, "text/html");
  }
}

TEST(Assets, DocumentLoadsOneScriptAndOneStylesheetAndHasNoInlineScript) {
  const auto doc = assets::serve("/index.html");
  ASSERT_TRUE(doc);
  // The entry script; views loaded on demand are further scripts of the set.
  // Views loaded on demand may bring stylesheets of their own; the document
  // links only the first screen's.
  const std::string js = entry_script(), css = linked_after(STYLESHEET_MARKER);
  ASSERT_FALSE(js.empty());
  ASSERT_TRUE(css.ends_with(".css")) << css;
  ASSERT_TRUE(assets::serve(css));
  EXPECT_NE(doc->bytes.find("<html lang=\"en\">"), std::string::npos);
  EXPECT_NE(doc->bytes.find("<title>Quillmarsh</title>"), std::string::npos);
  EXPECT_NE(doc->bytes.find("<script async type=\"module\" crossorigin src=\"" + js + "\"></script>"), std::string::npos);
  EXPECT_EQ(doc->bytes.find(STYLESHEET_MARKER), doc->bytes.rfind(STYLESHEET_MARKER));
  EXPECT_NE(doc->bytes.find("<div id=\"root\"></div>"), std::string::npos);
  // Exactly one script element, and it has a src.
  EXPECT_EQ(doc->bytes.find("<script"), doc->bytes.rfind("<script"));
  EXPECT_EQ(doc->bytes.find("<style"), std::string::npos);
}

// The first screen's scripts stay small: what it does not show loads on
// demand (its chunks are further scripts of the set). The document's script
// counts with the views' chunk it imports at once, which every start loads.
TEST(Assets, TheStartScriptsAreAtMostEightyKilobytesCompressed) {
  const auto* entry = assets::find(entry_script());
  ASSERT_NE(entry, nullptr);
  const auto doc = assets::serve(entry->key);
  ASSERT_TRUE(doc);
  std::size_t total = entry->compressed.size();
  int views = 0;
  for (const auto& key : start_chunk_scripts()) {
    SCOPED_TRACE(key);
    total += assets::find(key)->compressed.size();
    if (!key.starts_with("/assets/start-")) continue;
    ++views;
    // The document's script imports it (named relative to its own folder).
    EXPECT_NE(doc->bytes.find("./" + key.substr(std::string_view("/assets/").size())), std::string::npos);
  }
  EXPECT_EQ(views, 1);
  EXPECT_LE(total, 80'000u) << entry->key << " and the views' chunk";
}

TEST(Assets, ContentTypesOfTheBuiltFiles) {
  const std::pair<std::string, std::string_view> cases[] = {
      {key_ending(".js"), "text/javascript"},
      {key_ending(".css"), "text/css"},
      {key_ending(".woff2"), "application/font-woff"},
      {key_ending(".woff"), "application/font-woff"},
  };
  for (const auto& [key, type] : cases) {
    SCOPED_TRACE(key);
    ASSERT_FALSE(key.empty());
    const auto a = assets::serve(key);
    ASSERT_TRUE(a);
    EXPECT_EQ(a->content_type, type);
  }
}

TEST(Assets, ContentTypeBySignatureThenExtension) {
  const struct {
    std::string_view key;
    std::string bytes;
    std::string_view type;
  } cases[] = {
      {"/a.woff", "wOFFxxxx", "application/font-woff"},
      {"/a.bin", "wOF2xxxx", "application/font-woff"},
      {"/bg", "\x89PNG\r\n\x1a\nrest", "image/png"},
      {"/bg.png", "\xff\xd8\xff\xe0", "image/jpeg"},
      {"/bg", "GIF89a..", "image/gif"},
      {"/bg", std::string("RIFF\0\0\0\0WEBPVP8 ", 16), "image/webp"},
      {"/x.html", "<!doctype html>", "text/html"},
      {"/x.js", "export {}", "text/javascript"},
      {"/x.css", "body{}", "text/css"},
      {"/x.HTML", "<!doctype html>", "application/octet-stream"},
      {"/noext", "", "application/octet-stream"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.key));
    EXPECT_EQ(assets::content_type(c.key, c.bytes), c.type);
  }
}

TEST(Assets, ScriptHashesMatchTheScripts) {
  std::vector<std::string> want;
  for (const auto& e : assets::entries()) {
    if (!e.key.ends_with(".js")) continue;
    const auto js = assets::serve(e.key);
    ASSERT_TRUE(js);
    want.push_back("'sha256-" + sha256_base64(js->bytes) + "'");
  }
  ASSERT_FALSE(want.empty());
  std::vector<std::string> have(assets::script_hashes().begin(), assets::script_hashes().end());
  std::sort(want.begin(), want.end());
  std::sort(have.begin(), have.end());
  EXPECT_EQ(have, want);
}

TEST(Assets, DamagedDataDoesNotDecode) {
  const auto* e = assets::find(key_ending(".js"));
  ASSERT_NE(e, nullptr);
  assets::Entry truncated = *e;
  truncated.compressed = e->compressed.first(e->compressed.size() / 2);
  EXPECT_FALSE(assets::decode(truncated));
  assets::Entry shorter = *e;
  shorter.size = e->size - 1;
  EXPECT_FALSE(assets::decode(shorter));
  assets::Entry longer = *e;
  longer.size = e->size + 1;
  EXPECT_FALSE(assets::decode(longer));
}
