#pragma once

#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <string>
#include <string_view>
#include <utility>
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

// Fails for a path holding a NUL byte: the system would read the path as ending there, so
// "a.txt\0.png" would name a.txt. Every path a client gives passes this check first.
Status checkPath(std::string_view path);

// The directory part of a path as open(2) resolves it ("." for a bare name).
std::string directoryOf(const std::string& path);

// The path open(2) would reach through `path`, every symbolic link, "." and ".." resolved; the
// path itself when that cannot be told (it does not exist, say).
std::string resolvedPath(const std::string& path);

// What a file of this mode is, as messages name it: "a regular file", "a named pipe", ...
std::string_view fileKind(mode_t mode);
// "<op> <path>: is a named pipe, not a regular file", or the system's text for a directory.
Error notRegularFile(std::string_view op, std::string_view path, mode_t mode);

// A descriptor that closes itself.
class FileDescriptor {
 public:
  FileDescriptor() = default;
  explicit FileDescriptor(int fd) : fd_(fd) {}
  FileDescriptor(FileDescriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  FileDescriptor& operator=(FileDescriptor&& other) noexcept {
    std::swap(fd_, other.fd_);
    return *this;
  }
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }

  int get() const { return fd_; }
  // Closes now, so a failing close (a write the file system refused late) can be reported.
  Status close(std::string_view path);

 private:
  int fd_ = -1;
};

struct OpenFile {
  FileDescriptor fd;
  struct stat st {};  // of the descriptor: what was opened, whatever the path names meanwhile
};

// Opens `path` with `flags` and O_NONBLOCK, so a named pipe without its other end cannot hold
// the open. A regular file comes back blocking; anything else stays non-blocking.
Result<OpenFile> openNonBlocking(const std::string& path, int flags, mode_t mode = 0);

// Gives the unnamed file `fd` (opened with O_TMPFILE) the name `path`; false with errno set
// when that fails (EEXIST for a name that exists).
bool linkUnnamed(int fd, const std::string& path);

// Fails when `path` names a named pipe, a device or a socket (through symbolic links too):
// writing there could block for good, or never end up in a file. A missing path passes, and so
// does a directory, which an open for writing refuses by itself.
Status refuseSpecialFile(const std::string& path);

// Opens `path` to be written whole: an existing regular file is truncated, a missing one created
// with mode 0666 before umask; anything else is refused without being written to. The "open"
// errors name the path and the cause.
Result<FileDescriptor> openDestination(const std::string& path);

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
