#pragma once
// Failures are values: every module returns std::expected<T, E> where E is a
// small error type of its own. At the command boundary an error becomes one
// snake_case code text; `error_code(e)` finds it through the module's
// `code(E)` overload (found by argument-dependent lookup).
#include <concepts>
#include <expected>
#include <string_view>
#include <utility>

namespace qm {

template <class E>
concept HasErrorCode = requires(const E& e) {
  { code(e) } -> std::convertible_to<std::string_view>;
};

template <HasErrorCode E>
std::string_view error_code(const E& e) {
  return code(e);
}

// Unit result for operations that succeed with no value.
template <class E>
using Status = std::expected<void, E>;

}  // namespace qm

// Reads the value of a std::expected into `var`, or returns its error from the
// enclosing function.
#define QM_TRY(var, expr)                                                         \
  auto var##_result_ = (expr);                                                    \
  if (!var##_result_) return std::unexpected(std::move(var##_result_.error())); \
  auto var = std::move(*var##_result_)
