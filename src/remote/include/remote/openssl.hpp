#pragma once
// Small helpers over OpenSSL for the remote server's identity and TLS
// configuration.
#include <memory>
#include <string>
#include <string_view>

namespace qm::remote {

// Frees an OpenSSL object with its own function: `Owned<BIO, BIO_free>`.
template <auto Free>
struct OpenSslFree {
  template <class T>
  void operator()(T* p) const {
    Free(p);
  }
};
template <class T, auto Free>
using OpenSslPtr = std::unique_ptr<T, OpenSslFree<Free>>;

// `what`, then ": " and the text of OpenSSL's most recent error when there
// is one; the error queue is emptied. The texts name what failed, never data.
std::string openssl_error(std::string_view what);

}  // namespace qm::remote
