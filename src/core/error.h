#pragma once
// Errors carry a chain of context texts, outermost first, shown joined by ": ".

#include <string>
#include <type_traits>
#include <utility>
#include <vector>

// The portable core also builds with compilers whose standard library hides std::expected (clang over
// libstdc++ 12, as the native fuzzing build uses); there the header-only tl::expected stands in.
#include <version>
#if defined(__cpp_lib_expected)
#include <expected>
namespace korvale::core {
template <class T, class E>
using Expected = std::expected<T, E>;
using std::unexpected;
}  // namespace korvale::core
#else
#include <tl/expected.hpp>
namespace korvale::core {
template <class T, class E>
using Expected = tl::expected<T, E>;
using tl::unexpected;
}  // namespace korvale::core
#endif

namespace korvale::core {

class Error {
public:
    explicit Error(std::string message) { chain_.push_back(std::move(message)); }

    // Returns this error wrapped in an outer context.
    [[nodiscard]] Error context(std::string outer) && {
        chain_.insert(chain_.begin(), std::move(outer));
        return std::move(*this);
    }
    [[nodiscard]] Error context(std::string outer) const& { return Error(*this).context(std::move(outer)); }

    const std::vector<std::string>& chain() const { return chain_; }
    // The chain written as "outer: inner".
    std::string text() const;

private:
    std::vector<std::string> chain_;
};

template <class T>
using Result = Expected<T, Error>;

inline unexpected<Error> fail(std::string message) {
    return unexpected(Error(std::move(message)));
}

// Wraps the error of a failed result in an outer context; a success passes through.
template <class T>
Result<T> with_context(Result<T> result, std::string outer) {
    if (!result) return unexpected(std::move(result.error()).context(std::move(outer)));
    return result;
}

// Maps the value of a success and passes an error through (std::expected::transform, which GCC 12 lacks).
template <class T, class F>
auto transform(Result<T> result, F&& f) -> Result<std::invoke_result_t<F, T&>> {
    if (!result) return unexpected(std::move(result.error()));
    return std::forward<F>(f)(*result);
}

}  // namespace korvale::core
