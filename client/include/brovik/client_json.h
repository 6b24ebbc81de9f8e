#pragma once

#include <concepts>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "brovik/client_result.h"

namespace brovik::client {

// A JSON value as the daemon wrote it: what `eval-js`-style replies, `data` and the accessibility
// records carry when their shape is open. Integers keep their exact value (signed when they fit,
// else unsigned); object members keep the order in which they were written.
class Json {
 public:
  using Array = std::vector<Json>;
  using Object = std::vector<std::pair<std::string, Json>>;
  using Value = std::variant<std::nullptr_t, bool, std::int64_t, std::uint64_t, double, std::string,
                             Array, Object>;

  Json() = default;
  Json(std::nullptr_t) {}
  Json(bool value) : value_(value) {}
  template <std::integral I>
  requires(!std::same_as<I, bool>) Json(I value) {
    if constexpr (std::is_signed_v<I>) {
      value_ = static_cast<std::int64_t>(value);
    } else {
      value_ = static_cast<std::uint64_t>(value);
    }
  }
  Json(double value) : value_(value) {}
  Json(const char* text) : value_(std::string(text)) {}
  Json(std::string_view text) : value_(std::string(text)) {}
  Json(std::string text) : value_(std::move(text)) {}
  Json(Array items) : value_(std::move(items)) {}
  Json(Object members) : value_(std::move(members)) {}

  // The first JSON value of `text`; whatever follows it is ignored.
  static Result<Json> parse(std::string_view text);

  const Value& value() const { return value_; }
  bool isNull() const { return std::holds_alternative<std::nullptr_t>(value_); }
  // The value as a T (one of Value's alternatives), or nullptr when it is of another kind.
  template <class T>
  const T* get() const {
    return std::get_if<T>(&value_);
  }
  // An object's member `key` (the first, should it repeat), or nullptr.
  const Json* find(std::string_view key) const;
  // "null", "bool", "int64", "uint64", "double", "string", "array" or "object".
  std::string_view kindName() const;
  // Compact JSON text.
  std::string dump() const;

  friend bool operator==(const Json& a, const Json& b) { return a.value_ == b.value_; }

 private:
  Value value_;
};

}  // namespace brovik::client
