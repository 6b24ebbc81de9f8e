#pragma once

#include <fmt/format.h>

#include <string_view>

namespace brovik {

// The one logger: standard error, each line prefixed with the local "YYYY/MM/DD HH:MM:SS ".
void logLine(std::string_view text);
[[noreturn]] void logFatal(std::string_view text);

template <class... Args>
void logf(fmt::format_string<Args...> format, Args&&... args) {
  logLine(fmt::format(format, std::forward<Args>(args)...));
}

// Plain lines on standard output, no time stamp (shutdown notice and a few warnings).
void printLine(std::string_view text);

}  // namespace brovik
