#pragma once

#include <expected>
#include <string>

namespace brovik::client {

// A failed call: the text says what went wrong, ending in the cause's own text.
struct Error {
  std::string message;
};

template <class T>
using Result = std::expected<T, Error>;
using Status = Result<void>;

}  // namespace brovik::client
