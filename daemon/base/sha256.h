#pragma once

// SHA-256 of a file or of bytes, as lower-case hex: what wait-download reports of a file.

#include <string>
#include <string_view>

#include "daemon/base/error.h"

namespace brovik {

std::string sha256Hex(std::string_view bytes);
// Reads the whole file at `path`; the error names it ("open <path>: ...").
Result<std::string> fileSha256Hex(const std::string& path);

}  // namespace brovik
