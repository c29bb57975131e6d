#pragma once
// An application with the remote service managed: the recording shell and
// real database of AppFixture, the in-memory credential store, and the
// recording mDNS advertiser (or the system's, avahi-daemon).
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "key_store/key_store.hpp"
#include "remote/identity.hpp"
#include "remote/service.hpp"
#include "support/app_fixture.hpp"
#include "support/recording_advertiser.hpp"

namespace qm::test {

enum class Mdns { Recording, System };

struct RemoteApp : AppFixture {
  std::shared_ptr<platform::MemorySecretBackend> keys = std::make_shared<platform::MemorySecretBackend>();
  std::shared_ptr<RecordingAdvertiser> mdns;

  explicit RemoteApp(Mdns kind = Mdns::Recording, remote::Content content = {},
                     std::chrono::milliseconds exit_wait = remote::EXIT_WAIT,
                     const std::function<void(remote::Remote::Options&)>& adjust = {}) {
    key_store::set_backend_for_tests(keys);
    remote::Remote::Options o;
    if (kind == Mdns::Recording) o.mdns = mdns = std::make_shared<RecordingAdvertiser>();
    o.content = std::move(content);
    o.exit_wait = exit_wait;
    if (adjust) adjust(o);
    remote::manage(app, std::move(o));
  }
  ~RemoteApp() { key_store::set_backend_for_tests(nullptr); }

  remote::Remote& remote() { return *remote::try_state(app); }
  Answer enable(bool on = true) { return call("remote_set_enabled", {{"enabled", on}}); }
  Json status() { return call("remote_status").value; }
  std::optional<std::string> last_error() { return **remote().last_error.lock(); }
  // The stored identity record.
  std::optional<remote::Stored> stored_identity() const {
    auto items = keys->items(key_store::SERVICE, key_store::REMOTE_TLS);
    if (items.empty()) return std::nullopt;
    return remote::parse_stored(std::string(items.back().secret.view()));
  }
  // A holder of the database lock fails: the lock is poisoned from now on.
  void poison_db() {
    try {
      auto g = db->lock();
      throw std::runtime_error("holder fails");
    } catch (const std::runtime_error&) {
    }
  }
};

}  // namespace qm::test

