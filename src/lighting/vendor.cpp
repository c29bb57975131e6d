/*
 * Loads shared libraries at run time and looks up functions in them. A library is opened either by
 * its entry in a fixed table or by an absolute path, and both ways end in the same load step.
 * Failures come back as a LibraryError with a message. The handle is a plain value that does not
 * close itself: the caller passes the result to close_library once, and must not use addresses
 * found in the library after that.
 */
#include "lighting/vendor.hpp"

#include <dlfcn.h>

#include <cstring>
#include <system_error>

#include "core/utf8.hpp"

namespace qm::lighting {

namespace {

// dlerror returns null when no error is pending and clears the pending one when read. That is why
// the callers read it once before their own dl call: an older message would otherwise be taken for
// theirs.
std::string last_dl_error(std::string_view fallback) {
  const char* e = dlerror();
  return e ? std::string(e) : std::string(fallback);
}

// A name without a slash is searched for; a path is loaded as it is.
OpenedLibrary load(const std::string& name_or_path) {
  (void)dlerror();
  // RTLD_NOW resolves the library's undefined symbols at once, so a missing dependency fails here
  // and not in a later call. RTLD_LOCAL keeps its symbols out of the lookup for libraries loaded
  // afterwards.
  void* handle = dlopen(name_or_path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) return std::unexpected(LibraryError{last_dl_error("cannot load " + name_or_path)});
  return LibraryHandle{handle};
}

}  // namespace

std::string_view file_name(VendorLibrary library) {
  for (const auto& v : VENDOR_LIBRARIES)
    if (v.library == library) return v.file_name;
  return {};
}

OpenedLibrary open_library(VendorLibrary library) {
  const std::string name(file_name(library));
  // file_name gives an empty text for a value that is not in the table; it is stopped here, before
  // it reaches dlopen.
  if (name.empty()) return std::unexpected(LibraryError{"not a vendor library"});
  return load(name);
}

OpenedLibrary open_library_at(const std::filesystem::path& path) {
  const std::string& text = path.native();
  // An absolute path holds a slash, so dlopen does not search for it. A NUL inside would cut the
  // text short at c_str(), and the file loaded would not be the one named.
  if (!path.is_absolute() || text.find('\0') != std::string::npos)
    return std::unexpected(LibraryError{"not an absolute path: " + utf8::lossy(text)});
  std::error_code ec;
  // With an error code the test does not throw for an unreadable path; it returns false and the
  // path is refused.
  if (!std::filesystem::is_regular_file(path, ec))
    return std::unexpected(LibraryError{"not a regular file: " + utf8::lossy(text)});
  return load(text);
}

void close_library(OpenedLibrary opened) {
  // A failed open or a null handle is ignored, so any result of the open functions can be passed
  // without a test.
  if (opened && opened->handle) dlclose(opened->handle);
}

std::expected<void*, LibraryError> lookup_symbol(LibraryHandle library, std::string_view name) {
  if (!library.handle) return std::unexpected(LibraryError{"no library"});
  if (name.empty() || name.find('\0') != std::string_view::npos)
    return std::unexpected(LibraryError{"not a function name"});
  // dlsym needs a terminated string, which a string_view does not promise.
  const std::string n(name);
  (void)dlerror();
  void* address = dlsym(library.handle, n.c_str());
  if (!address) return std::unexpected(LibraryError{last_dl_error("no function " + n)});
  return address;
}

// Reads a fixed-size field that need not be terminated. With size 5, the bytes "ab", NUL, "xy"
// give "ab"; without a NUL all five bytes are taken and nothing beyond them is read.
std::string cstr_to_string(const char* field, std::size_t size) {
  if (!field) return {};
  const void* nul = std::memchr(field, '\0', size);
  const std::size_t len = nul ? static_cast<std::size_t>(static_cast<const char*>(nul) - field) : size;
  return utf8::lossy(std::string_view(field, len));
}

}  // namespace qm::lighting
