#pragma once
// The application's identity, fixed at build time.
#include <string_view>

namespace qm {

inline constexpr std::string_view PRODUCT_NAME = "Quillmarsh";
inline constexpr std::string_view APP_VERSION = "0.6.0";
inline constexpr std::string_view APP_IDENTIFIER = "dev.hestmoor.quillmarsh";
// The shared HTTP client's user agent: the product name in lower case, a slash, the version.
inline constexpr std::string_view USER_AGENT = "quillmarsh/0.6.0";

}  // namespace qm
