#pragma once

#include <sys/types.h>

#include <chrono>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "daemon/base/error.h"

namespace brovik {

// A stat mode as text: one letter per special bit, in the order d a l T L D p S u g c t ?
// (a single '-' when there is none), then "rwxrwxrwx" with '-' for each bit not set.
std::string permissionString(mode_t mode);

// Saturates at the clock's range (about the years 1678 to 2262), so any file time converts.
std::chrono::system_clock::time_point toTimePoint(const std::timespec& time);

// RFC 3339 in the local zone ("Z" when its offset is zero): whole seconds for the time strings
// the daemon builds, and fractional seconds as needed (up to nine digits) for time fields.
std::string formatTime(std::chrono::system_clock::time_point time);
std::string formatTimeFraction(std::chrono::system_clock::time_point time);

// Fails for a pattern glob(3) would not read as written: an unclosed '[' (glob would take it
// literally), a trailing backslash, a NUL byte.
Status checkGlobPattern(std::string_view pattern);

// Paths matching a shell pattern, one path element at a time; '*' and '?' also match a leading
// dot, but "." and ".." never come from a wildcard. Matches of each directory come in byte
// order of their names; directories that cannot be read give no matches.
Result<std::vector<std::string>> globFiles(std::string_view pattern);

// The Content-Disposition value for sending a file of this name: `attachment; filename="name"`,
// with '"' and '\' escaped and control characters replaced, plus `filename*=UTF-8''...` when
// the name is not ASCII (then the plain form carries '_' for each non-ASCII character).
std::string attachmentDisposition(std::string_view name);

// Copies `in` to `out` until `in` ends, in the kernel where the system can, else through a
// buffer. Reading starts at `offset`, or at the descriptor's own position when it is negative.
// The names go into the error texts ("read <inName>: ...", "write <outName>: ...").
Status copyData(int in, std::string_view inName, off_t offset, int out, std::string_view outName);

}  // namespace brovik
