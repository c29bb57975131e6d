#pragma once
// Vendor SDK libraries and their texts, shared by the lighting backends.
//
// A vendor library is loaded by one of the fixed file names below, never by
// a name or folder taken from outside input: `dlopen` with the bare name
// (RTLD_NOW | RTLD_LOCAL), so the system's standard search order applies
// (the run path, LD_LIBRARY_PATH, the linker's cache and folders). A library
// the user names by its full path is loaded with `open_library_at`. A
// missing library or function means "not available" to the caller, never an
// error shown to the user. A function looked up in a library is not kept
// once that library is closed.
#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

namespace qm::lighting {

enum class VendorLibrary { IcueSdk, NvApi, ChromaSdk };

struct VendorLibraryFile {
  VendorLibrary library;
  std::string_view file_name;
};

// The file names of the SDKs the backends load, as their makers ship them.
inline constexpr VendorLibraryFile VENDOR_LIBRARIES[] = {
    {VendorLibrary::IcueSdk, "iCUESDK.x64_2019.dll"},
    {VendorLibrary::NvApi, "nvapi64.dll"},
    {VendorLibrary::ChromaSdk, "RzChromaSDK64.dll"},
};

std::string_view file_name(VendorLibrary library);

// A loaded library; closing it is up to its owner (`close_library`).
struct LibraryHandle {
  void* handle = nullptr;
};

struct LibraryError {
  std::string message;  // the system's text, for logs and tests only
};

using OpenedLibrary = std::expected<LibraryHandle, LibraryError>;

// Loads the library by its file name; its handle, or the system's error.
OpenedLibrary open_library(VendorLibrary library);

// Loads the library at `path`, which must be an absolute path to a regular
// file (a link to one counts): no search takes place. Anything else (a
// relative or empty path, a NUL in it, a folder, a device, nothing there) is
// refused without loading.
OpenedLibrary open_library_at(const std::filesystem::path& path);

// Frees a loaded library (its functions must no longer be called); an error
// is dropped.
void close_library(OpenedLibrary opened);

// The address of the exported `name`; an error when it is missing (or the
// name holds a NUL).
std::expected<void*, LibraryError> lookup_symbol(LibraryHandle library, std::string_view name);

// `lookup_symbol` as a pointer to a function of type `Fn`.
template <class Fn>
std::expected<Fn*, LibraryError> lookup_function(LibraryHandle library, std::string_view name) {
  auto address = lookup_symbol(library, name);
  if (!address) return std::unexpected(std::move(address.error()));
  return reinterpret_cast<Fn*>(*address);
}

// The text of a NUL-terminated field of `size` bytes that a vendor SDK
// filled: the bytes before the first NUL, or all `size` when there is none;
// nothing past the field is read. Bytes that are not UTF-8 become U+FFFD.
// A null `field` gives the empty text.
std::string cstr_to_string(const char* field, std::size_t size);

template <std::size_t N>
std::string cstr_to_string(const char (&field)[N]) {
  return cstr_to_string(field, N);
}

}  // namespace qm::lighting
