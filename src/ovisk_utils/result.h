// Result values and internal invariant failures.
//
// Failures that input can cause travel as values: every fallible operation
// returns a Result<T, E>. A broken internal invariant is not such a value; it
// throws Panic, which only the host layer's guarded entries catch.
#pragma once

#include <exception>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace ovisk_utils {

// The success value of operations that return nothing.
struct Unit {};

template <class E>
struct Err {
  E error;
};

template <class E>
Err<std::decay_t<E>> err(E&& e) {
  return Err<std::decay_t<E>>{std::forward<E>(e)};
}

template <class T, class E>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
  template <class F>
  Result(Err<F> e) : v_(std::in_place_index<1>, E(std::move(e.error))) {}

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  const E& error() const& { return std::get<1>(v_); }
  E&& error() && { return std::get<1>(std::move(v_)); }
  // The error, re-wrapped for returning from a caller with another T.
  Err<E> take_error() { return Err<E>{std::get<1>(std::move(v_))}; }

 private:
  std::variant<T, E> v_;
};

template <class E>
using Status = Result<Unit, E>;

// Thrown when an internal invariant is broken. Its message is the short
// expectation text of the invariant ("id1 to update", "assertion failed: ...").
class Panic : public std::exception {
 public:
  explicit Panic(std::string message) : message_(std::move(message)) {}
  const char* what() const noexcept override { return message_.c_str(); }
  const std::string& message() const { return message_; }

 private:
  std::string message_;
};

[[noreturn]] void panic(std::string message);

// Unwraps a result whose failure would be a broken invariant of the caller.
template <class T, class E>
T expect(Result<T, E> r, const char* what) {
  if (!r.ok()) panic(what);
  return std::move(r).value();
}

}  // namespace ovisk_utils

#define OVISK_ASSERT(cond)                                               \
  do {                                                                   \
    if (!(cond)) ::ovisk_utils::panic("assertion failed: " #cond);       \
  } while (0)

// Propagates the error of an expression yielding a Result.
#define OVISK_TRY(expr)                        \
  do {                                         \
    auto ovisk_try_r_ = (expr);                \
    if (!ovisk_try_r_.ok())                    \
      return ovisk_try_r_.take_error();        \
  } while (0)
