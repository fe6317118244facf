// Result<T>: a value or a human-readable error text. Errors are values here; nothing is thrown
// across module or thread borders.
#pragma once

#include <cassert>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

namespace qpx {

struct Error {
    std::string text;
    // The work was ended by its caller's stop test, not by anything wrong: a caller that passed a stop
    // takes this as an outcome of its own and shows nothing. The text then says only "Stopped".
    bool stopped = false;
};

// The error of work ended by its stop test.
inline Error stopped_error() { return Error{"Stopped", true}; }

// The value of a Status that succeeded.
struct Ok {};

template <class T>
class [[nodiscard]] Result {
public:
    Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
    Result(Error error) : v_(std::in_place_index<1>, std::move(error)) {}
    Result()
        requires std::is_same_v<T, Ok>
        : v_(std::in_place_index<0>, Ok{}) {}

    bool ok() const { return v_.index() == 0; }
    explicit operator bool() const { return ok(); }

    T& value() & {
        assert(ok());
        return std::get<0>(v_);
    }
    const T& value() const& {
        assert(ok());
        return std::get<0>(v_);
    }
    T&& value() && {
        assert(ok());
        return std::get<0>(std::move(v_));
    }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }

    // The error text; only valid when !ok().
    const std::string& error() const {
        assert(!ok());
        return std::get<1>(v_).text;
    }
    // Whether the error is a stop (Error::stopped); only valid when !ok().
    bool stopped() const {
        assert(!ok());
        return std::get<1>(v_).stopped;
    }
    // The error, to pass up unchanged or behind a stage's own prefix ("rANS: "); a stop stays a stop.
    Error err(std::string_view prefix = {}) const {
        return Error{std::string(prefix) + error(), stopped()};
    }

private:
    std::variant<T, Error> v_;
};

using Status = Result<Ok>;

}  // namespace qpx
