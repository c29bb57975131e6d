#pragma once
// An MPRIS player of the tests' own on a D-Bus bus (support/private_bus.hpp):
// its own connection and main loop, a settable track, status and controls,
// the methods it received in order, and a silent mode in which no call is
// ever answered (a hung player).
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

typedef struct _GDBusConnection GDBusConnection;
typedef struct _GDBusMethodInvocation GDBusMethodInvocation;
typedef struct _GMainContext GMainContext;
typedef struct _GMainLoop GMainLoop;
typedef struct _GVariant GVariant;

namespace qm::test {

struct Track {
  std::string title;
  std::vector<std::string> artists;
  std::string album;
  std::string art_url;
};

class FakePlayer {
 public:
  // Owns `name` on the bus at `address`; `owned()` tells whether it could.
  FakePlayer(std::string address, std::string name, Track track);
  ~FakePlayer();
  FakePlayer(const FakePlayer&) = delete;
  FakePlayer& operator=(const FakePlayer&) = delete;

  bool owned();
  void set_track(Track t);
  void set_status(std::string s);  // "Playing", "Paused", "Stopped"
  void set_can_control(bool on);
  void set_silent(bool on);
  // What Next does to the track, when set.
  void on_next(Track t);
  std::vector<std::string> calls();

 private:
  void run();
  void mark(bool owned);
  GVariant* metadata_locked() const;
  GVariant* property_locked(const std::string& name) const;
  static void on_call(GDBusConnection*, const char*, const char*, const char* interface, const char* method,
                      GVariant* params, GDBusMethodInvocation* inv, void* self_ptr);

  std::string address_;
  std::string name_;
  std::thread thread_;
  GMainContext* ctx_ = nullptr;
  GMainLoop* loop_ = nullptr;
  GDBusConnection* conn_ = nullptr;
  std::mutex m_;
  std::condition_variable cv_;
  bool owned_ = false, failed_ = false;
  Track track_;
  std::optional<Track> next_;
  std::string status_ = "Playing";
  bool can_control_ = true;
  bool silent_ = false;
  std::vector<std::string> calls_;
  std::vector<GDBusMethodInvocation*> held_;
};

}  // namespace qm::test
