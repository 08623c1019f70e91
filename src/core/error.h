#pragma once
// Errors carry a chain of context texts, outermost first, shown joined by ": ".

#include <expected>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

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
using Result = std::expected<T, Error>;

inline std::unexpected<Error> fail(std::string message) {
    return std::unexpected(Error(std::move(message)));
}

// Wraps the error of a failed result in an outer context; a success passes through.
template <class T>
Result<T> with_context(Result<T> result, std::string outer) {
    if (!result) return std::unexpected(std::move(result.error()).context(std::move(outer)));
    return result;
}

// Maps the value of a success and passes an error through (std::expected::transform, which GCC 12 lacks).
template <class T, class F>
auto transform(Result<T> result, F&& f) -> Result<std::invoke_result_t<F, T&>> {
    if (!result) return std::unexpected(std::move(result.error()));
    return std::forward<F>(f)(*result);
}

}  // namespace korvale::core
