#pragma once
// Pairing a phone: the one pending offer with its random code, the check of
// a code a phone presents, and the pairing link the page shows as a QR code.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/guarded.hpp"

namespace qm::remote {

using MonotonicClock = std::chrono::steady_clock;

inline constexpr std::chrono::seconds PAIRING_LIFETIME{300};
// Wrong codes count for this long; the fifth within it cancels the offer.
inline constexpr std::chrono::seconds FAILURE_WINDOW{60};
inline constexpr std::size_t FAILURES_TO_CANCEL = 5;

struct PendingPair {
  std::string code;  // 32 lower-case hex digits
  std::vector<MonotonicClock::time_point> failures;
  MonotonicClock::time_point expires_at;
};

// The pending-pairing slot shared by the remote state, the server and the commands.
using PendingSlot = Guarded<std::optional<PendingPair>>;

namespace pairing {

enum class CodeCheck { Ok, Invalid, Expired };

// Checks `code` against the pending offer at `now`, under the slot's lock:
// Expired without an offer or at or after its expiry (the slot is cleared);
// Ok when it equals the offer's code (compared in constant time; the offer
// is used up); otherwise Invalid, and the offer is cancelled when that makes
// five wrong codes within 60 s. A poisoned slot answers Expired.
CodeCheck check_code(PendingSlot& slot, std::string_view code, MonotonicClock::time_point now);

// 2n lower-case hex digits of n bytes from the system's random source (a
// failing source ends the process).
std::string random_hex(std::size_t n);

// A new offer made at `now`: a code of 16 random bytes, valid for 300 s.
PendingPair new_offer(MonotonicClock::time_point now);

// "quillmarsh-remote://pair?v=1&id=…&n=…&a=…&p=…&f=…&c=…": the name
// percent-encoded, the addresses joined with ",", nothing else encoded.
std::string pairing_link(std::string_view host_id, std::string_view name, const std::vector<std::string>& addresses,
                         std::uint16_t port, std::string_view fingerprint, std::string_view code);

}  // namespace pairing

}  // namespace qm::remote
