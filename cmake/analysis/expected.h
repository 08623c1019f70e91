#pragma once
// Force-included by scripts/static-checks only. Clang (up to 18) does not see libstdc++ 12's std::expected,
// which the code uses in its Windows layers; tl::expected, which the portable core already falls back to,
// stands in under the same names so that the analysis reads the sources as they are.
#include <expected>
#if !defined(__cpp_lib_expected)
#include <tl/expected.hpp>
namespace std {
using tl::bad_expected_access;
using tl::expected;
using tl::unexpect;
using tl::unexpect_t;
using tl::unexpected;
}  // namespace std
#endif
