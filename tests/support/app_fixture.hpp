#pragma once
// An application as commands see it: a recording shell whose data folder is a
// temporary folder, the real database in it, and the error log switched on in
// its "logs" folder.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <sstream>

#include "support/db_fixture.hpp"
#include "commands/dispatcher.hpp"
#include "error_log/error_log.hpp"
#include "error_log/testing.hpp"
#include "support/fake_shell.hpp"

namespace qm::test {

struct Answer {
  bool ok = false;
  Json value;
};

struct AppFixture {
  TempDir dir;
  FakeShell shell{dir.path()};
  AppHandle app{shell};
  std::shared_ptr<db::Db> db;

  explicit AppFixture(bool with_log = true) {
    error_log::testing::reset();
    db = DbFixture::open_db(dir.path());
    app.manage(db);
    if (with_log) {
      std::filesystem::create_directories(dir.path() / "logs");
      error_log::init(dir.path() / "logs", "00000000-0000-4000-8000-000000000000");
    }
  }
  ~AppFixture() { error_log::testing::reset(); }

  // One page call through the dispatcher, waiting for its answer.
  Answer call(std::string name, Json args = Json::object()) {
    auto p = std::make_shared<std::promise<Answer>>();
    auto f = p->get_future();
    commands::Invoke inv{std::move(name), std::move(args), "main", &app,
                         commands::Responder([p](bool ok, Json v) { p->set_value({ok, unraw_json(std::move(v))}); })};
    commands::handle_page_call(std::move(inv));
    if (f.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
      ADD_FAILURE() << "no answer";
      return {};
    }
    return f.get();
  }

  void exec(const std::string& sql) {
    auto c = db->lock();
    ASSERT_TRUE(c.has_value());
    auto r = (*c)->exec(sql.c_str());
    ASSERT_TRUE(r.has_value()) << r.error().text();
  }

  // "<code>@<module>" of every line of the error log, oldest first.
  std::vector<std::string> records() const {
    std::vector<std::string> out;
    std::error_code ec;
    const auto path = dir.path() / "logs" / "error.log";
    if (!std::filesystem::exists(path, ec)) return out;
    std::istringstream in(read_file(path));
    std::string line;
    while (std::getline(in, line)) {
      auto j = parse_json(line);
      if (!j) continue;
      out.push_back((*j)["error_code"].get<std::string>() + "@" + (*j)["module"].get<std::string>());
    }
    return out;
  }
};

inline Answer ok(Json v) { return {true, std::move(v)}; }
inline Answer rejected(std::string text) { return {false, Json(std::move(text))}; }
inline bool operator==(const Answer& a, const Answer& b) { return a.ok == b.ok && a.value == b.value; }
inline std::ostream& operator<<(std::ostream& os, const Answer& a) {
  return os << (a.ok ? "resolved " : "rejected ") << dump_json(a.value);
}

}  // namespace qm::test
