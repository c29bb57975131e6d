/*
 * Makes a pairing offer, checks the codes that clients send against it, and builds the link that
 * carries it. An offer lives in a locked slot and is cleared by a right code, by its expiry or by
 * too many wrong codes. From then on check_code answers Expired until a new offer is put there.
 */
#include "remote/pairing.hpp"

#include <openssl/crypto.h>

#include <algorithm>
#include <vector>

#include "core/query.hpp"
#include "core/uuid.hpp"
#include "remote/identity.hpp"

namespace qm::remote::pairing {

CodeCheck check_code(PendingSlot& slot, std::string_view code, MonotonicClock::time_point now) {
  auto guard = slot.lock();
  if (!guard) return CodeCheck::Expired;
  auto& pending = **guard;
  if (!pending) return CodeCheck::Expired;
  if (now >= pending->expires_at) {
    pending.reset();
    return CodeCheck::Expired;
  }
  // Compared without a time that depends on where the texts differ; a code of
  // another length is simply wrong.
  const std::string& want = pending->code;
  if (code.size() == want.size() && CRYPTO_memcmp(code.data(), want.data(), want.size()) == 0) {
    pending.reset();  // a code is used once
    return CodeCheck::Ok;
  }
  auto& failures = pending->failures;
  // Only failures within the window count. With a window of 60 seconds, one made at second 0 is
  // dropped at second 60.
  failures.erase(std::remove_if(failures.begin(), failures.end(),
                                [&](MonotonicClock::time_point t) { return now - t >= FAILURE_WINDOW; }),
                 failures.end());
  failures.push_back(now);
  // The attempt that reaches the limit is still told Invalid; the next one finds no offer and gets
  // Expired.
  if (failures.size() >= FAILURES_TO_CANCEL) pending.reset();
  return CodeCheck::Invalid;
}

// n counts bytes, and each gives two digits: 16 bytes make a code of 32 characters.
std::string random_hex(std::size_t n) {
  std::vector<unsigned char> bytes(n);
  uuid::random_bytes(bytes.data(), bytes.size());
  return hex_encode(std::span<const unsigned char>(bytes));
}

PendingPair new_offer(MonotonicClock::time_point now) { return PendingPair{random_hex(16), {}, now + PAIRING_LIFETIME}; }

// Only the name is percent-encoded. The other parts go in as they are, so they must already suit a
// query, and no address may hold a comma, which separates them.
std::string pairing_link(std::string_view host_id, std::string_view name, const std::vector<std::string>& addresses,
                         std::uint16_t port, std::string_view fingerprint, std::string_view code) {
  std::string joined;
  for (const auto& a : addresses) {
    if (!joined.empty()) joined.push_back(',');
    joined += a;
  }
  std::string link = "quillmarsh-remote://pair?v=1";
  link += "&id=";
  link += host_id;
  link += "&n=";
  link += query::percent_encode(name);
  link += "&a=";
  link += joined;
  link += "&p=";
  link += std::to_string(port);
  link += "&f=";
  link += fingerprint;
  link += "&c=";
  link += code;
  return link;
}

}  // namespace qm::remote::pairing
