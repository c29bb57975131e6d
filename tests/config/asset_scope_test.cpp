/*
 * Builds a real tree of files and symbolic links on disk, then checks which paths the asset lookup
 * hands out and which error it gives for the rest. Folder supplies the tree, the scope pattern and
 * a shortcut to the lookup, and each test that needs it makes its own. The last two tests touch no
 * disk and feed strings to the percent decoder and the content type check.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "config/asset_scope.hpp"
#include "support/temp_dir.hpp"

namespace fs = std::filesystem;
using namespace qm;
using config::AssetScopeError;

namespace {

struct Folder {
  test::TempDir tmp;
  // Members initialise in declaration order: data is built from tmp and bg from data, so the order
  // must stay.
  fs::path data = tmp / "data";
  fs::path bg = data / "backgrounds";
  std::vector<std::string> scope{"$APPDATA/backgrounds/*"};

  Folder() {
    test::write_file(bg / "wall.png", "png");
    test::write_file(bg / "sub" / "deep.png", "png");
    test::write_file(data / "quillmarsh.db", "db");
    test::write_file(tmp / "outside.png", "secret");
    fs::create_symlink(tmp / "outside.png", bg / "escape.png");
    fs::create_symlink(bg / "wall.png", bg / "alias.png");
    fs::create_symlink(tmp / "outside.png", tmp / "link-in.png");
    fs::create_directory_symlink(tmp.path(), bg / "up");
  }
  std::expected<fs::path, AssetScopeError> resolve(const fs::path& p) const {
    return config::resolve_asset(scope, data, p.string());
  }
};

}  // namespace

TEST(AssetScope, ServesRegularFilesDirectlyInsideBackgrounds) {
  Folder f;
  auto r = f.resolve(f.bg / "wall.png");
  ASSERT_TRUE(r);
  // The lookup returns a canonical path, so the expected side is made canonical too; the temporary
  // directory may itself lie behind a link.
  EXPECT_EQ(*r, fs::canonical(f.bg / "wall.png"));
  // A link inside the folder to a file inside the folder resolves there.
  auto alias = f.resolve(f.bg / "alias.png");
  ASSERT_TRUE(alias);
  EXPECT_EQ(*alias, fs::canonical(f.bg / "wall.png"));
  // "." steps resolve away.
  EXPECT_TRUE(f.resolve(f.data.string() + "/./backgrounds/./wall.png"));
}

TEST(AssetScope, RefusesEverythingElse) {
  Folder f;
  // A ".." step is BadPath even where it would end at wall.png again. escape.png and
  // up/outside.png look fine as text and are NotAllowed because of where their links lead.
  const struct {
    std::string path;
    AssetScopeError error;
  } cases[] = {
      {(f.bg / "sub" / "deep.png").string(), AssetScopeError::NotAllowed},
      {(f.bg / "sub").string(), AssetScopeError::NotAllowed},
      {f.bg.string(), AssetScopeError::NotAllowed},
      {(f.data / "quillmarsh.db").string(), AssetScopeError::NotAllowed},
      {(f.tmp / "outside.png").string(), AssetScopeError::NotAllowed},
      {(f.bg / "escape.png").string(), AssetScopeError::NotAllowed},
      {(f.bg / "up" / "outside.png").string(), AssetScopeError::NotAllowed},
      {(f.bg / ".." / "quillmarsh.db").string(), AssetScopeError::BadPath},
      {(f.bg / ".." / "backgrounds" / "wall.png").string(), AssetScopeError::BadPath},
      {f.bg.string() + "%2Fwall.png", AssetScopeError::BadPath},
      {f.bg.string() + "/..%2fquillmarsh.db", AssetScopeError::BadPath},
      {f.bg.string() + "/%252e%252e", AssetScopeError::BadPath},
      {f.bg.string() + "\\wall.png", AssetScopeError::BadPath},
      {f.bg.string() + "/wall.png" + std::string(1, '\0') + "x", AssetScopeError::BadPath},
      {"backgrounds/wall.png", AssetScopeError::BadPath},
      {"", AssetScopeError::BadPath},
      {(f.bg / "missing.png").string(), AssetScopeError::NotFound},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto r = config::resolve_asset(f.scope, f.data, c.path);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.error);
  }
}

TEST(AssetScope, AppDataReachedThroughALinkStillMatches) {
  Folder f;
  fs::create_directory_symlink(f.data, f.tmp / "data-link");
  // The base comes in through the link and the file by its real path, so comparing the two as
  // plain text would find no match.
  auto r = config::resolve_asset(f.scope, f.tmp / "data-link", (f.bg / "wall.png").string());
  ASSERT_TRUE(r);
}

TEST(AssetScope, PercentDecode) {
  EXPECT_EQ(config::percent_decode("%2Fhome%2Fa%20b.png").value(), "/home/a b.png");
  EXPECT_EQ(config::percent_decode("plain").value(), "plain");
  for (std::string_view bad : {"%", "%2", "%zz", "a%4"}) EXPECT_FALSE(config::percent_decode(bad)) << bad;
}

TEST(AssetScope, ContentTypeOnlyForAcceptedImages) {
  // The explicit lengths keep the zero bytes of the WebP header, 4 + 4 + 4 + 4 = 16; a plain C
  // string would end after RIFF.
  const std::string png("\x89PNG\r\n\x1a\nrest", 12), jpeg("\xff\xd8\xff\xe0rest", 8), webp("RIFF\0\0\0\0WEBPVP8 ", 16);
  // A type is given only when name and bytes agree: PNG bytes named a.html or a.jpg get none.
  struct Case {
    const char* name;
    std::string bytes;
    std::optional<std::string_view> type;
  } cases[] = {
      {"a.png", png, "image/png"},
      {"a.PNG", png, "image/png"},
      {"a.jpg", jpeg, "image/jpeg"},
      {"a.jpeg", jpeg, "image/jpeg"},
      {"a.webp", webp, "image/webp"},
      {"a.html", "<html>", std::nullopt},
      {"a.html", png, std::nullopt},
      {"a.png", "<html><script>", std::nullopt},
      {"a.jpg", png, std::nullopt},
      {"a.gif", "GIF89a", std::nullopt},
      {"a.svg", "<svg/>", std::nullopt},
      {"a.js", "alert(1)", std::nullopt},
      {"png", png, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(config::asset_content_type(c.name, c.bytes), c.type) << c.name;
}
