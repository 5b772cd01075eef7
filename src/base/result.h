// Errors as values at module boundaries: a value or the error text the caller reports.
#pragma once

#include <stdexcept>
#include <string>
#include <utility>
#include <variant>

namespace vellorand {

// The error half of a Result; converts into any Result<T>.
struct Err {
  std::string message;
};

template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : data_(std::in_place_index<0>, std::move(value)) {}        // NOLINT: implicit by design
  Result(Err err) : data_(std::in_place_index<1>, std::move(err.message)) {}  // NOLINT

  static Result failure(std::string message) { return Result(Err{std::move(message)}); }

  bool ok() const { return data_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return checked(); }
  const T& value() const& { return const_cast<Result*>(this)->checked(); }
  T&& value() && { return std::move(checked()); }
  T* operator->() { return &checked(); }
  const T* operator->() const { return &const_cast<Result*>(this)->checked(); }
  T& operator*() & { return checked(); }
  const T& operator*() const& { return const_cast<Result*>(this)->checked(); }

  const std::string& error() const {
    if (ok()) throw std::logic_error("Result::error() on a value");
    return std::get<1>(data_);
  }

  T value_or(T fallback) const& { return ok() ? std::get<0>(data_) : std::move(fallback); }

 private:
  T& checked() {
    if (!ok()) throw std::logic_error("Result::value() on an error: " + std::get<1>(data_));
    return std::get<0>(data_);
  }
  std::variant<T, std::string> data_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Err err) : error_(std::move(err.message)), ok_(false) {}  // NOLINT

  static Result failure(std::string message) { return Result(Err{std::move(message)}); }

  bool ok() const { return ok_; }
  explicit operator bool() const { return ok_; }
  const std::string& error() const {
    if (ok_) throw std::logic_error("Result::error() on a value");
    return error_;
  }

 private:
  std::string error_;
  bool ok_ = true;
};

}  // namespace vellorand
