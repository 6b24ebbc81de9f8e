#include "daemon/base/form_file.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>

#include "daemon/base/file_util.h"
#include "daemon/base/sys_error.h"

namespace brovik {
namespace {

constexpr std::size_t kCopyBuffer = std::size_t{256} << 10;

// The extended attributes of the file at `path` (links not followed), name to value; nullopt
// when they cannot be read. A file system without them gives none.
std::optional<std::map<std::string, std::string>> xattrsOf(const std::string& path, int fd) {
  auto list = [&](char* out, std::size_t size) {
    return fd >= 0 ? ::flistxattr(fd, out, size) : ::llistxattr(path.c_str(), out, size);
  };
  auto get = [&](const char* name, void* out, std::size_t size) {
    return fd >= 0 ? ::fgetxattr(fd, name, out, size) : ::lgetxattr(path.c_str(), name, out, size);
  };
  std::map<std::string, std::string> out;
  ssize_t size = list(nullptr, 0);
  if (size < 0 && (errno == ENOTSUP || errno == ENOSYS)) return out;
  if (size <= 0) return size == 0 ? std::optional(out) : std::nullopt;
  std::string names(static_cast<std::size_t>(size) + 256, '\0');
  size = list(names.data(), names.size());
  if (size < 0) return std::nullopt;
  names.resize(static_cast<std::size_t>(size));
  for (std::size_t at = 0; at < names.size(); at = names.find('\0', at) + 1) {
    const char* name = names.c_str() + at;
    ssize_t length = get(name, nullptr, 0);
    if (length < 0) return std::nullopt;
    std::string value(static_cast<std::size_t>(length) + 256, '\0');
    length = get(name, value.data(), value.size());
    if (length < 0) return std::nullopt;
    value.resize(static_cast<std::size_t>(length));
    out.emplace(name, std::move(value));
  }
  return out;
}

// The file flags (chattr) a user may set, as FS_IOC_GETFLAGS reports them; -1 without them.
long userFlagsOf(int fd) {
  long flags = 0;
  if (fd < 0 || ::ioctl(fd, FS_IOC_GETFLAGS, &flags) != 0) return -1;
  return flags & FS_FL_USER_MODIFIABLE;
}

// Whether the file at `path` has the extended attributes (ACLs, security labels) and file flags
// of the open file `fd`, so that one may take the other's place with nothing lost.
bool sameAttributes(const std::string& path, int fd) {
  auto mine = xattrsOf("", fd);
  auto theirs = xattrsOf(path, -1);
  if (!mine || !theirs || *mine != *theirs) return false;
  FileDescriptor file(
      ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC));
  return file.get() >= 0 && userFlagsOf(file.get()) == userFlagsOf(fd);
}

Status writeAll(int fd, std::string_view data, std::string_view path) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(sysError("write", path));
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

}  // namespace

FormFile::FormFile(std::string name, std::size_t memoryLimit, std::string spoolDir,
                   std::string nearDir)
    : name_(std::move(name)),
      memoryLimit_(memoryLimit),
      spoolDir_(std::move(spoolDir)),
      nearDir_(std::move(nearDir)) {}

FormFile::~FormFile() {
  if (memory_ != nullptr) ::munmap(memory_, memoryLimit_);
  if (spoolFd_ >= 0) ::close(spoolFd_);
}

Status FormFile::openSpool() {
  // Unnamed from the start (O_TMPFILE) or unlinked at once: the space comes back when the
  // descriptor closes, however the request or the process ends.
  int fd = -1;
  if (!nearDir_.empty()) {
    fd = ::open(nearDir_.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
    linkable_ = fd >= 0;
  }
  if (fd < 0) {
    std::string dir = spoolDir_;
    if (dir.empty()) {
      std::error_code ec;
      dir = std::filesystem::temp_directory_path(ec).string();
      if (ec || dir.empty()) dir = "/tmp";
    }
    std::string path = dir + "/brovik-upload-XXXXXX";
    fd = ::mkostemp(path.data(), O_CLOEXEC);
    if (fd < 0) return fail(sysError("create spool file in", dir));
    ::unlink(path.c_str());
  }
  // The spool file holds the content from where memory ends; the head stays a hole.
  if (::lseek(fd, static_cast<off_t>(memorySize_), SEEK_SET) < 0) {
    Error error = sysError("seek", "upload spool file");
    ::close(fd);
    linkable_ = false;
    return fail(std::move(error));
  }
  spoolFd_ = fd;
  return {};
}

Status FormFile::append(std::string_view data) {
  std::string_view head = data.substr(0, std::min(memoryLimit_ - memorySize_, data.size()));
  std::string_view tail = data.substr(head.size());
  if (!head.empty()) {
    if (memory_ == nullptr) {
      void* mapped =
          ::mmap(nullptr, memoryLimit_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
      if (mapped == MAP_FAILED) return fail(sysError("map", "upload buffer"));
      memory_ = static_cast<char*>(mapped);
    }
    std::memcpy(memory_ + memorySize_, head.data(), head.size());
    memorySize_ += head.size();
  }
  if (!tail.empty()) {
    if (spoolFd_ < 0) {
      if (auto opened = openSpool(); !opened) return opened;
    }
    if (auto written = writeAll(spoolFd_, tail, "upload spool file"); !written) return written;
  }
  size_ += data.size();
  return {};
}

Status FormFile::read(const std::function<Status(std::string_view)>& sink) const {
  if (memorySize_ > 0) {
    if (auto s = sink(memory()); !s) return s;
  }
  std::uint64_t left = size_ - memorySize_;
  if (left == 0) return {};
  auto buffer = std::make_unique<char[]>(kCopyBuffer);
  auto offset = static_cast<off_t>(memorySize_);
  while (left > 0) {
    std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(left, kCopyBuffer));
    ssize_t n = ::pread(spoolFd_, buffer.get(), want, offset);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(sysError("read", "upload spool file"));
    if (n == 0) return fail("read upload spool file: unexpected end of file");
    if (auto s = sink(std::string_view(buffer.get(), static_cast<std::size_t>(n))); !s) return s;
    offset += n;
    left -= static_cast<std::uint64_t>(n);
  }
  return {};
}

Status FormFile::writeTo(int fd, std::string_view path) const {
  if (auto written = writeAll(fd, memory(), path); !written) return written;
  if (spoolFd_ < 0) return {};
  return copyData(spoolFd_, "upload spool file", static_cast<off_t>(memorySize_), fd, path);
}

bool FormFile::fillHead() {
  // Should this fail, the content is still whole for a copy.
  for (std::size_t done = 0; done < memorySize_;) {
    ssize_t n = ::pwrite(spoolFd_, memory_ + done, memorySize_ - done, static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

bool FormFile::linkTo(const std::string& path) {
  if (!linkable_ || !checkPath(path) || !fillHead()) return false;
  // linkat refuses an existing name, so an existing target is never replaced here.
  if (!linkUnnamed(spoolFd_, path)) return false;
  linkable_ = false;
  return true;
}

bool FormFile::replace(const std::string& path) {
  if (!linkable_ || !checkPath(path)) return false;
  // The file a rewrite would open, with every link on the way resolved.
  std::string file = resolvedPath(path);
  struct stat old {};
  struct stat spool {};
  if (::lstat(file.c_str(), &old) != 0 || ::fstat(spoolFd_, &spool) != 0) return false;
  if (!S_ISREG(old.st_mode) || old.st_nlink != 1 || old.st_uid != ::geteuid() ||
      (old.st_mode & (S_ISUID | S_ISGID)) != 0 || old.st_dev != spool.st_dev ||
      ::faccessat(AT_FDCWD, file.c_str(), R_OK | W_OK, AT_EACCESS) != 0 ||
      !sameAttributes(file, spoolFd_)) {
    return false;
  }
  if ((old.st_gid != spool.st_gid && ::fchown(spoolFd_, static_cast<uid_t>(-1), old.st_gid) != 0) ||
      ::fchmod(spoolFd_, old.st_mode & 07777) != 0 || !fillHead()) {
    return false;
  }
  // linkat cannot replace a name, so the content gets a passing name beside the file first.
  // Exchanged rather than renamed over it, the old file can be checked after the swap, when no
  // new link to it can come by its name any more; one that changed in between is put back.
  static std::atomic<unsigned> serial{0};
  std::string passing;
  for (int attempt = 0; passing.empty() && attempt < 10; ++attempt) {
    std::string name = fmt::format("{}/.brovik-upload-{}-{}-{}", directoryOf(file), ::getpid(),
                                   spool.st_ino, serial++);
    if (linkUnnamed(spoolFd_, name))
      passing = std::move(name);
    else if (errno != EEXIST)
      return false;
  }
  if (passing.empty()) return false;
  if (::renameat2(AT_FDCWD, passing.c_str(), AT_FDCWD, file.c_str(), RENAME_EXCHANGE) != 0) {
    ::unlink(passing.c_str());
    return false;
  }
  struct stat swapped {};
  bool same = ::lstat(passing.c_str(), &swapped) == 0 && swapped.st_dev == old.st_dev &&
              swapped.st_ino == old.st_ino && swapped.st_nlink == 1;
  if (!same &&
      ::renameat2(AT_FDCWD, passing.c_str(), AT_FDCWD, file.c_str(), RENAME_EXCHANGE) != 0) {
    // Cannot be put back: the upload stays in place, as a rename over the file would have left.
    same = true;
  }
  ::unlink(passing.c_str());
  if (!same) return false;
  linkable_ = false;
  return true;
}

Status FormFile::copyTo(const std::string& path) const {
  auto out = openDestination(path);
  if (!out) return fail(out.error());
  Status written = writeTo(out->get(), path);
  if (written) written = out->close(path);
  return written;
}

}  // namespace brovik
