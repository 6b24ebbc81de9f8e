#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace brovik {

// The first value of `name` in a URL query ("" when absent), form-decoded ('+' a blank, %XX a
// byte); a pair with a broken escape is skipped, the others still count.
std::string queryValue(std::string_view query, std::string_view name);

// A path segment's text with each %XX replaced by its byte ('+' stays '+'); nullopt for a
// broken escape.
std::optional<std::string> percentDecoded(std::string_view text);

}  // namespace brovik
