#pragma once

#include <string_view>

namespace brovik {

// The daemon's version, as `brovikd -version` prints it and the "version" action returns it.
inline constexpr std::string_view kVersion = "2.0.0";

}  // namespace brovik
