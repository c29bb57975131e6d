#pragma once
// Handing a link to the desktop's default handler for its scheme (a browser
// for https, the Steam client for steam://, ...), through GIO.
#include <expected>
#include <string>
#include <string_view>

namespace qm::platform {

// Launches the handler registered for the URI's scheme with the URI as its
// one argument; nothing is waited for. Fails when the text is not a URI,
// when no handler is registered for its scheme, or when the handler could
// not be started. The error text is for logs and tests only.
std::expected<void, std::string> open_url(std::string_view uri);

}  // namespace qm::platform
