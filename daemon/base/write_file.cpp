#include "daemon/base/write_file.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include "daemon/base/sys_error.h"

namespace brovik {
namespace {

constexpr std::size_t kChunk = std::size_t{1} << 20;
// A wait on a pipe wakes this often at least, so a deadline far off is still looked at.
constexpr auto kPollSlice = std::chrono::seconds(1);

Status writeAll(int fd, std::string_view bytes, std::string_view path) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(sysError("write", path));
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

// Errors of an unnamed file in a directory that also stop a new file from being made there.
bool refusesNewFiles(int err) {
  return err == ENOENT || err == ENOTDIR || err == EACCES || err == EPERM || err == EROFS ||
         err == ENOSPC || err == EDQUOT || err == ENAMETOOLONG || err == ELOOP;
}

// An unnamed file in the system's temporary directory.
Result<FileDescriptor> unnamedTempFile() {
  std::error_code ec;
  std::string dir = std::filesystem::temp_directory_path(ec).string();
  if (ec || dir.empty()) dir = "/tmp";
  FileDescriptor fd(::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
  if (fd.get() >= 0) return fd;
  std::string name = dir + "/brovik-draft-XXXXXX";
  fd = FileDescriptor(::mkostemp(name.data(), O_CLOEXEC));
  if (fd.get() < 0) return fail(sysError("create a temporary file in", dir));
  ::unlink(name.c_str());
  return fd;
}

}  // namespace

Result<CopySource> openCopySource(const std::string& path) {
  auto readable = [](mode_t mode) { return S_ISREG(mode) || S_ISFIFO(mode); };
  if (auto valid = checkPath(path); !valid) return fail(valid.error());
  // The status query first keeps a device from even being opened; the descriptor's own
  // status settles it, should the path have changed meanwhile.
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return fail(sysError("open", path));
  if (!readable(st.st_mode)) return fail(notRegularFile("open", path, st.st_mode));
  auto opened = openNonBlocking(path, O_RDONLY);
  if (!opened) return fail(opened.error());
  if (!readable(opened->st.st_mode)) return fail(notRegularFile("open", path, opened->st.st_mode));
  CopySource source{path, std::move(*opened)};
  auto size = static_cast<std::uint64_t>(source.file.st.st_size);
  source.cutAtLimit = S_ISREG(source.file.st.st_mode) && size > 0;
  source.limit = source.cutAtLimit ? size : kMaxUnsizedSourceBytes;
  return source;
}

Result<FileDraft> FileDraft::open(const std::string& path, mode_t mode) {
  if (auto valid = checkPath(path); !valid) return fail(valid.error());
  if (path.empty()) return fail(sysError("open", path, ENOENT));
  FileDraft draft(path, mode);
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    if (!S_ISREG(st.st_mode)) return fail(notRegularFile("open", path, st.st_mode));
    auto opened = openNonBlocking(path, O_RDWR);
    if (!opened) return fail(opened.error());
    if (!S_ISREG(opened->st.st_mode)) return fail(notRegularFile("open", path, opened->st.st_mode));
    draft.target_ = std::move(opened->fd);
  } else if (errno != ENOENT) {
    return fail(sysError("open", path));
  }
  // Beside the path, so that a new file can be linked in without a second write.
  draft.draft_ =
      FileDescriptor(::open(directoryOf(path).c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, mode));
  if (draft.draft_.get() >= 0) {
    draft.linkable_ = draft.target_.get() < 0;
    return draft;
  }
  // A file system without unnamed files: the draft goes to the temporary directory.
  if (draft.target_.get() < 0 && refusesNewFiles(errno)) return fail(sysError("open", path));
  auto elsewhere = unnamedTempFile();
  if (!elsewhere) return fail(elsewhere.error());
  draft.draft_ = std::move(*elsewhere);
  return draft;
}

Status FileDraft::append(std::string_view bytes) { return writeAll(draft_.get(), bytes, path_); }

Status FileDraft::write(std::string_view bytes, const cdp::Deadline& deadline) {
  while (!bytes.empty()) {
    if (deadline.passed()) return fail(cdp::deadlineExceeded());
    std::string_view chunk = bytes.substr(0, kChunk);
    if (auto written = append(chunk); !written) return written;
    bytes.remove_prefix(chunk.size());
  }
  return {};
}

Status FileDraft::copyFrom(const CopySource& source, const cdp::Deadline& deadline) {
  const int in = source.file.fd.get();
  const bool pipe = !S_ISREG(source.file.st.st_mode);
  auto buffer = std::make_unique<char[]>(kChunk);
  std::uint64_t done = 0;
  for (;;) {
    if (deadline.passed()) return fail(cdp::deadlineExceeded());
    if (pipe) {
      // Before its writer connects a pipe reports neither data nor an end: wait for either.
      auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline.remaining(kPollSlice));
      pollfd ready{in, POLLIN, 0};
      int n = ::poll(&ready, 1, static_cast<int>(left.count()));
      if (n < 0 && errno != EINTR) return fail(sysError("poll", source.path));
      if (n <= 0) continue;
    }
    // One byte past the limit tells a source that ends there from one that has more.
    std::uint64_t room = source.limit - done + (source.cutAtLimit ? 0 : 1);
    if (room == 0) return {};
    ssize_t got =
        ::read(in, buffer.get(), static_cast<std::size_t>(std::min<std::uint64_t>(room, kChunk)));
    if (got < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    if (got < 0) return fail(sysError("read", source.path));
    if (got == 0) return {};
    done += static_cast<std::uint64_t>(got);
    if (done > source.limit)
      return failf(
          "read {}: gives more than {} bytes, the most copied from a source without a size",
          source.path, source.limit);
    if (auto written = append(std::string_view(buffer.get(), static_cast<std::size_t>(got)));
        !written)
      return written;
  }
}

Status FileDraft::commit(const cdp::Deadline& deadline) {
  if (deadline.passed()) return fail(cdp::deadlineExceeded());
  if (linkable_) {
    if (linkUnnamed(draft_.get(), path_)) return draft_.close(path_);
    // Something took the name meanwhile (or it is a dangling link): written like an existing file.
    if (errno != EEXIST) return fail(sysError("create", path_));
  }
  bool created = false;
  if (target_.get() < 0) {
    auto opened = openNonBlocking(path_, O_RDWR | O_CREAT | O_EXCL, mode_);
    created = opened.has_value();
    if (!opened) opened = openNonBlocking(path_, O_RDWR | O_CREAT, mode_);
    if (!opened) return fail(opened.error());
    if (!S_ISREG(opened->st.st_mode))
      return fail(notRegularFile("open", path_, opened->st.st_mode));
    target_ = std::move(opened->fd);
  }
  Status copied = ::ftruncate(target_.get(), 0) == 0 ? Status() : fail(sysError("truncate", path_));
  if (copied) copied = copyData(draft_.get(), path_, 0, target_.get(), path_);
  if (copied) copied = target_.close(path_);
  if (!copied && created) ::unlink(path_.c_str());
  return copied;
}

Status writeWholeFile(const std::string& path, std::string_view bytes, mode_t mode,
                      const cdp::Deadline& deadline) {
  auto draft = FileDraft::open(path, mode);
  if (!draft) return fail(draft.error());
  if (auto written = draft->write(bytes, deadline); !written) return written;
  return draft->commit(deadline);
}

}  // namespace brovik
