#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "daemon/base/error.h"

namespace brovik {

// The token of -token-file: the file's text without surrounding white space. Fails when the
// file cannot be read, holds no token (or one with white space or control characters inside),
// or is readable by others than its owner and group.
Result<std::string> readTokenFile(const std::string& path);

// Whether an Authorization header value (nullopt when absent) is "Bearer <token>". The scheme
// is matched without regard to case; the token is compared in time that does not depend on
// how much of it matches.
bool bearerMatches(std::optional<std::string_view> authorization, std::string_view token);

}  // namespace brovik
