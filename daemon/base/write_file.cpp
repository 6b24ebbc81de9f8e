/*
 * Replaces a file's contents in one pass over a plain descriptor, turning the first failing system
 * call into the returned error.
 */
#include "daemon/base/write_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace brovik {

Status writeWholeFile(const std::string& path, std::string_view bytes) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return fail(std::system_category().message(errno));
  while (!bytes.empty()) {
    ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    if (written < 0) {
      // Builds the message before close(), which may overwrite errno.
      Error error{std::system_category().message(errno)};
      ::close(fd);
      return fail(std::move(error));
    }
    // A short write leaves the rest: 3 of 10 bytes written means 7 go next.
    bytes.remove_prefix(static_cast<size_t>(written));
  }
  if (::close(fd) != 0) return fail(std::system_category().message(errno));
  return {};
}

}  // namespace brovik
