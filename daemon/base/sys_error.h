#pragma once

#include <string.h>

#include <cerrno>
#include <string>
#include <string_view>

#include "daemon/base/error.h"
#include "daemon/base/text.h"

namespace brovik {

// A failed system call on a path, worded "op path: message" with the system's message in lower
// case ("open /x/f: no such file or directory"), the form of every file-system cause we report.
inline Error sysError(std::string_view op, std::string_view path, int err = errno) {
  // strerrordesc_np is thread-safe and never localised, unlike strerror.
  const char* text = ::strerrordesc_np(err);
  std::string message = text ? text : fmt::format("errno {}", err);
  for (char& c : message) c = lowerAscii(c);
  return Error{fmt::format("{} {}: {}", op, path, message)};
}

}  // namespace brovik
