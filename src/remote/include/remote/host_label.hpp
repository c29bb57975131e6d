#pragma once
// The DNS host label the remote server is advertised under, made from the
// computer's name.
#include <string>
#include <string_view>

namespace qm::remote {

// The label used when the computer's name leaves nothing; the TLS
// certificate names "<label>.local".
inline constexpr std::string_view FALLBACK_HOST_LABEL = "quillmarsh";

// The computer's name in full Unicode lower case, every character that is
// not an ASCII letter or digit replaced by "-" (one per character), "-"
// stripped from both ends and the rest cut to a DNS label's 63 bytes; the
// fallback label when nothing remains.
std::string host_label(std::string_view computer_name);

}  // namespace qm::remote
