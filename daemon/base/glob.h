#pragma once

#include <string_view>

namespace brovik {

// Whether `text` matches the whole of `pattern`, a glob as the browser's request patterns read
// it: `*` any run of characters, `?` any one, `\` takes the next character as it is.
bool globMatch(std::string_view pattern, std::string_view text);

}  // namespace brovik
