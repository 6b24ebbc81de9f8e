#pragma once

#include <string>
#include <string_view>

#include "daemon/base/error.h"

namespace brovik {

// Creates or truncates `path` (mode 0644) and writes all of `bytes`, retrying short and
// interrupted writes. Fails with the system's message ("No such file or directory").
Status writeWholeFile(const std::string& path, std::string_view bytes);

}  // namespace brovik
