/*
 * Holds one process-wide set of endpoints behind a reader-writer lock, so readers copy it
 * concurrently and a replacement excludes them.
 */
#include "core/endpoints.hpp"

#include <mutex>
#include <shared_mutex>

namespace qm::endpoints {

namespace {
std::shared_mutex g_mutex;
Endpoints& storage() {
  static Endpoints e;
  return e;
}
}  // namespace

Endpoints current() {
  std::shared_lock l(g_mutex);
  return storage();
}

void set(Endpoints e) {
  std::unique_lock l(g_mutex);
  storage() = std::move(e);
}

void reset() { set(Endpoints{}); }

}  // namespace qm::endpoints
