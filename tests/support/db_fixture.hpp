#pragma once
// A real database file in a temporary folder, opened with the full schema.
#include <gtest/gtest.h>

#include <memory>

#include "db/db.hpp"
#include "support/temp_dir.hpp"

namespace qm::test {

struct DbFixture {
  TempDir dir;
  std::shared_ptr<db::Db> db = open_db(dir.path());

  static std::shared_ptr<db::Db> open_db(const std::filesystem::path& folder) {
    auto conn = db::open(folder);
    EXPECT_TRUE(conn.has_value()) << (conn ? "" : conn.error().text());
    return std::make_shared<db::Db>(std::move(*conn));
  }

  // Runs SQL written by the test itself (fixture rows).
  void exec(const std::string& sql) {
    auto c = db->lock();
    ASSERT_TRUE(c.has_value());
    auto r = (*c)->exec(sql.c_str());
    ASSERT_TRUE(r.has_value()) << r.error().text();
  }
};

}  // namespace qm::test
