#pragma once
// An application as the lighting commands see it: the real database, a
// lighting handle whose posts the test receives, the gate opened or closed
// through the test switch, and watches that tell whether a call touched the
// database (statements run), the files of a folder (opened or listed) or
// the network (requests at a loopback server).
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <optional>

#include "account/account.hpp"
#include "lighting/handle.hpp"
#include "support/app_fixture.hpp"

namespace qm::test {

class StatementCounter {
 public:
  explicit StatementCounter(db::Db& db) {
    auto c = db.lock();
    EXPECT_TRUE(c.has_value());
    raw_ = (*c)->raw();
    sqlite3_trace_v2(raw_, SQLITE_TRACE_STMT, &StatementCounter::on_statement, this);
  }
  ~StatementCounter() { sqlite3_trace_v2(raw_, 0, nullptr, nullptr); }
  int count() const { return count_.load(); }

 private:
  static int on_statement(unsigned, void* self, void*, void*) {
    ++static_cast<StatementCounter*>(self)->count_;
    return 0;
  }
  sqlite3* raw_ = nullptr;
  std::atomic<int> count_{0};
};

// Opens, reads and listings of the files in the watched folders.
class FileWatch {
 public:
  FileWatch() : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) { EXPECT_GE(fd_, 0); }
  ~FileWatch() { ::close(fd_); }
  void watch(const std::filesystem::path& folder) {
    EXPECT_GE(inotify_add_watch(fd_, folder.c_str(), IN_OPEN | IN_ACCESS), 0) << folder;
  }
  // The events since the last call.
  int events() {
    alignas(inotify_event) char buf[4096];
    int n = 0;
    for (;;) {
      const ssize_t got = ::read(fd_, buf, sizeof buf);
      if (got <= 0) return n;
      for (char* p = buf; p < buf + got;) {
        auto* e = reinterpret_cast<inotify_event*>(p);
        ++n;
        p += sizeof(inotify_event) + e->len;
      }
    }
  }

 private:
  int fd_;
};

struct LightingApp {
  AppFixture fx;
  std::optional<lighting::LightingChannel::Receiver> rx;
  std::shared_ptr<lighting::LightingHandle> handle;

  LightingApp() {
    auto [tx, r] = lighting::LightingChannel::make();
    rx.emplace(std::move(r));
    handle = std::make_shared<lighting::LightingHandle>(std::make_shared<Guarded<lighting::LightingState>>(),
                                                        std::move(tx));
    fx.app.manage(handle);
    account::reset_for_tests();
    account::set_test_features(std::nullopt);
  }
  ~LightingApp() {
    account::set_test_features(std::nullopt);
    account::reset_for_tests();
  }

  static void open_gate() { account::set_test_features(std::vector<std::string>{"lighting"}); }
  static void close_gate() { account::set_test_features(std::nullopt); }

  Answer call(std::string name, Json args = Json::object()) { return fx.call(std::move(name), std::move(args)); }

  // The messages posted since the last call.
  std::vector<lighting::LightingMsg> posted() {
    std::vector<lighting::LightingMsg> out;
    while (auto m = rx->try_recv()) out.push_back(std::move(*m));
    return out;
  }
};

}  // namespace qm::test
