#include "steam_local/text.hpp"

#include <unicode/ucasemap.h>
#include <unicode/utypes.h>

#include <memory>

#include "core/utf8.hpp"

namespace qm::steam_local::text {

namespace {

struct CaseMapCloser {
  void operator()(UCaseMap* m) const { ucasemap_close(m); }
};

}  // namespace

std::string to_lower(std::string_view input) {
  std::string src = utf8::is_valid(input) ? std::string(input) : utf8::lossy(input);
  bool ascii = true;
  for (char c : src)
    if (static_cast<unsigned char>(c) >= 0x80) { ascii = false; break; }
  if (ascii) {
    for (char& c : src)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return src;
  }
  thread_local std::unique_ptr<UCaseMap, CaseMapCloser> map = [] {
    UErrorCode err = U_ZERO_ERROR;
    std::unique_ptr<UCaseMap, CaseMapCloser> m(ucasemap_open("", 0, &err));
    if (U_FAILURE(err)) m.reset();
    return m;
  }();
  if (!map) return src;
  // Lower-casing grows UTF-8 text by at most a factor of 3/2 (U+0130 is the
  // worst case); start with room to spare and retry with the size ICU asks for.
  std::string out(src.size() * 2 + 4, '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    UErrorCode err = U_ZERO_ERROR;
    int32_t n = ucasemap_utf8ToLower(map.get(), out.data(), static_cast<int32_t>(out.size()), src.data(),
                                     static_cast<int32_t>(src.size()), &err);
    if (err == U_BUFFER_OVERFLOW_ERROR) {
      out.assign(static_cast<std::size_t>(n), '\0');
      continue;
    }
    if (U_FAILURE(err)) return src;
    out.resize(static_cast<std::size_t>(n));
    return out;
  }
  return src;
}

}  // namespace qm::steam_local::text
