#pragma once

// The one rule for every file the daemon writes at a client's path (screenshots, copies, and
// whatever comes to write one), and for every file it reads as a copy's source.
//
//   auto draft = FileDraft::open(path, 0644);          // path checked, nothing written yet
//   Status saved = draft ? draft->write(png, deadline) : fail(draft.error());
//   if (saved) saved = draft->commit(deadline);        // the path gets the content, whole
//
// The path passes checkPath (a NUL would cut it short). Anything at it but a regular file (a
// directory, named pipe, device, socket) is refused before it is opened, so no write blocks
// or lands outside a file. The content is gathered in an unnamed file and reaches the path
// only when complete: linked in as a new file, or copied into the existing one, which keeps
// its mode, owner and links. Every step stops at the deadline; on any failure the path is left
// as it was: no file is created, an existing one is not changed.

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "daemon/base/error.h"
#include "daemon/base/file_util.h"
#include "daemon/cdp/deadline.h"

namespace brovik {

// The most a copy takes from a source that has no size of its own to go by: a named pipe, or
// a kernel file that reports none (/proc).
inline constexpr std::uint64_t kMaxUnsizedSourceBytes = std::uint64_t{64} << 20;

// A new screenshot's mode, before umask.
inline constexpr mode_t kScreenshotFileMode = 0644;

// A copy's source: a regular file or a named pipe, opened without blocking.
struct CopySource {
  std::string path;
  OpenFile file;
  // A regular file with a size is copied as it was when opened: up to that size, so one that
  // grows meanwhile is cut there. Any other source is read to its end, which must come within
  // kMaxUnsizedSourceBytes.
  std::uint64_t limit = 0;
  bool cutAtLimit = false;
};

// Opens `path` as a copy source. A directory, device or socket is refused, a device before it
// is opened. The errors name the path ("open /x: is a socket, not a regular file").
Result<CopySource> openCopySource(const std::string& path);

class FileDraft {
 public:
  // Checks `path` and readies the draft. `mode` (before umask) is a new file's; an existing
  // regular file is opened now, so that one that cannot be written fails before any work.
  // The errors name the path and the cause ("open /x/y: no such file or directory").
  static Result<FileDraft> open(const std::string& path, mode_t mode);

  Status write(std::string_view bytes, const cdp::Deadline& deadline);
  // Reads `source` to its end or to its limit. A named pipe is waited on for its writer and
  // its data within the deadline. Errors: "read <source>: ...", "write <path>: ...".
  Status copyFrom(const CopySource& source, const cdp::Deadline& deadline);
  // Puts the content at the path. Once started, the copy into an existing file is finished,
  // whatever the deadline, so as not to leave it half written.
  Status commit(const cdp::Deadline& deadline);

  const std::string& path() const { return path_; }

 private:
  FileDraft(std::string path, mode_t mode) : path_(std::move(path)), mode_(mode) {}
  Status append(std::string_view bytes);

  std::string path_;
  mode_t mode_;
  FileDescriptor draft_;   // unnamed: gone with the descriptor, however the work ends
  bool linkable_ = false;  // made in the path's directory for a new file, so it can be linked
  FileDescriptor target_;  // the existing file at the path, if there was one
};

// FileDraft for content in memory: `bytes` become the whole content of `path`.
Status writeWholeFile(const std::string& path, std::string_view bytes, mode_t mode,
                      const cdp::Deadline& deadline);

}  // namespace brovik
