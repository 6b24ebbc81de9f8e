#pragma once

#include <string>
#include <string_view>

#include "daemon/base/error.h"

namespace brovik {

// Decodes standard base64 (the browser's image data); padding ends it, any other character
// outside the alphabet fails.
Result<std::string> decodeBase64(std::string_view in);

// Standard base64 with padding.
std::string encodeBase64(std::string_view bytes);

}  // namespace brovik
