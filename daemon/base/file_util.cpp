#include "daemon/base/file_util.h"

#include <dirent.h>
#include <fcntl.h>
#include <glob.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>

#include "daemon/base/sys_error.h"

namespace brovik {
namespace {

// Shared by formatTime and formatTimeFraction, which differ only in whether a non-zero fraction is
// written. A time that localtime_r cannot break down comes out as "@" and its seconds since the
// epoch.
std::string formatTimeImpl(std::chrono::system_clock::time_point time, bool fraction) {
  // floor rounds towards the past, so the remainder is never negative even before 1970: a quarter
  // second before the epoch becomes second -1 with 750000000 nanoseconds.
  auto seconds = std::chrono::floor<std::chrono::seconds>(time);
  auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(time - seconds).count();
  std::time_t whole = std::chrono::system_clock::to_time_t(seconds);
  std::tm tm{};
  if (::localtime_r(&whole, &tm) == nullptr) return fmt::format("@{}", whole);
  std::string out = fmt::format("{:04d}-{:02d}-{:02d}T{:02d}:{:02d}:{:02d}", tm.tm_year + 1900,
                                tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  if (fraction && nanos != 0) {
    // Padding to nine digits keeps the leading zeros that carry the value: 5000000 ns becomes
    // "005000000", and dropping the trailing zeros leaves ".005". As nanos is not zero here, at
    // least one digit stays.
    std::string digits = fmt::format("{:09d}", nanos);
    digits.erase(digits.find_last_not_of('0') + 1);
    out += '.';
    out += digits;
  }
  long offset = tm.tm_gmtoff;
  if (offset == 0) {
    out += 'Z';
  } else {
    char sign = offset < 0 ? '-' : '+';
    // The sign is taken off before dividing, so hours and minutes are both positive: -12600
    // seconds gives '-', 3 and 30, written "-03:30".
    offset = offset < 0 ? -offset : offset;
    out += fmt::format("{}{:02d}:{:02d}", sign, offset / 3600, offset % 3600 / 60);
  }
  return out;
}

// glob(3) with GLOB_PERIOD lets '*' match "." and ".." too; listing through this reader keeps
// them out, as a plain directory listing would.
dirent* readEntry(void* dir) {
  for (;;) {
    dirent* entry = ::readdir(static_cast<DIR*>(dir));
    if (entry == nullptr ||
        (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)) {
      return entry;
    }
  }
}
// glob_t's directory callbacks pass the handle as void*, so these two wrap the DIR* versions.
void* openDir(const char* path) { return ::opendir(path); }
void closeDir(void* dir) { ::closedir(static_cast<DIR*>(dir)); }

// Byte order with '/' below every other byte: each directory's names sorted, as a walk would.
bool pathLess(const std::string& a, const std::string& b) {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    // Adding 1 to every other byte leaves 0 to '/' alone. "a/b" therefore sorts before "a-b",
    // though '-' is the lower byte in ASCII; the unsigned cast keeps bytes from 0x80 up above the
    // ASCII ones.
    auto key = [](char c) { return c == '/' ? 0 : static_cast<unsigned char>(c) + 1; };
    return key(x) < key(y);
  });
}

// Decodes one UTF-8 character at `i`, advancing past it; nullopt for an invalid byte.
std::optional<char32_t> nextCodePoint(std::string_view text, std::size_t& i) {
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  unsigned char lead = byte(i);
  std::size_t length = lead < 0x80   ? 1
                       : lead < 0xC2 ? 0
                       : lead < 0xE0 ? 2
                       : lead < 0xF0 ? 3
                       : lead < 0xF5 ? 4
                                     : 0;
  // A bad lead byte or a sequence cut off by the end of the text consumes one byte only, so the
  // caller moves on and the following bytes are each judged afresh. `i` must be below text.size()
  // on entry.
  if (length == 0 || i + length > text.size()) {
    ++i;
    return std::nullopt;
  }
  if (length == 1) return byte(i++);
  // The second byte's range rules out overlong forms, surrogates and values past U+10FFFF.
  unsigned char low = lead == 0xE0 ? 0xA0 : lead == 0xF0 ? 0x90 : 0x80;
  unsigned char high = lead == 0xED ? 0x9F : lead == 0xF4 ? 0x8F : 0xBF;
  // The shift leaves just the payload bits of the lead byte: 0x1F, 0x0F or 0x07 for lengths 2, 3
  // and 4. For E2 82 AC, cp starts as 2, then becomes 0x82 and finally 0x20AC.
  char32_t cp = lead & (0x7F >> length);
  for (std::size_t k = 1; k < length; ++k) {
    unsigned char c = byte(i + k);
    if (c < (k == 1 ? low : 0x80) || c > (k == 1 ? high : 0xBF)) {
      ++i;
      return std::nullopt;
    }
    cp = (cp << 6) | (c & 0x3F);
  }
  i += length;
  return cp;
}

// The inverse of nextCodePoint. It does not check `cp`, so callers must pass a valid code point,
// not a surrogate or a value past U+10FFFF.
void appendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Characters that may stand unescaped in an extended header value such as filename*; the rest,
// including '%', the single quote and the space, must be percent-encoded.
bool isAttrChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         std::string_view("!#$&+-.^_`|~").find(c) != std::string_view::npos;
}

}  // namespace

std::string permissionString(mode_t mode) {
  // Append-only, exclusive-use and temporary files (a, l, T) have no stat bits on this system.
  bool known = S_ISREG(mode) || S_ISDIR(mode) || S_ISLNK(mode) || S_ISBLK(mode) || S_ISCHR(mode) ||
               S_ISFIFO(mode) || S_ISSOCK(mode);
  // The order of this table is the order of the letters in the result. More than one can apply: a
  // character device gives both 'D' and 'c'.
  const std::pair<char, bool> special[] = {
      {'d', S_ISDIR(mode)},
      {'L', S_ISLNK(mode)},
      {'D', S_ISBLK(mode) || S_ISCHR(mode)},
      {'p', S_ISFIFO(mode)},
      {'S', S_ISSOCK(mode)},
      {'u', (mode & S_ISUID) != 0},
      {'g', (mode & S_ISGID) != 0},
      {'c', S_ISCHR(mode)},
      {'t', (mode & S_ISVTX) != 0},
      {'?', !known},
  };
  std::string out;
  for (auto [letter, set] : special) {
    if (set) out += letter;
  }
  if (out.empty()) out = "-";
  const char* rwx = "rwxrwxrwx";
  // 0400 is the owner's read bit, and each shift moves to the next letter of `rwx`. A directory
  // with mode 0755 gives "drwxr-xr-x", a regular file with 0644 gives "-rw-r--r--".
  for (int bit = 0; bit < 9; ++bit) out += (mode & (0400 >> bit)) ? rwx[bit] : '-';
  return out;
}

std::chrono::system_clock::time_point toTimePoint(const std::timespec& time) {
  using Clock = std::chrono::system_clock;
  // One second short of the clock's maximum, which leaves room for tv_nsec to be added. The clamp
  // has to come before that sum, because the sum is in nanoseconds and a far-off tv_sec would
  // overflow there.
  constexpr auto kLimit = std::chrono::duration_cast<std::chrono::seconds>(Clock::duration::max()) -
                          std::chrono::seconds(1);
  auto seconds = std::clamp(std::chrono::seconds(time.tv_sec), -kLimit, kLimit);
  auto since = seconds + std::chrono::nanoseconds(time.tv_nsec);
  return std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(since));
}

std::string formatTime(std::chrono::system_clock::time_point time) {
  return formatTimeImpl(time, false);
}

std::string formatTimeFraction(std::chrono::system_clock::time_point time) {
  return formatTimeImpl(time, true);
}

Status checkPath(std::string_view path) {
  if (path.find('\0') == std::string_view::npos) return {};
  std::string shown;
  for (char c : path) shown += c == '\0' ? std::string_view("\\0") : std::string_view(&c, 1);
  return failf("\"{}\" holds a NUL byte", shown);
}

std::string directoryOf(const std::string& path) {
  std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  // A slash at index 0 is the root itself, so "/a" gives "/" rather than an empty string; "a/b"
  // gives "a".
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string resolvedPath(const std::string& path) {
  // With a null second argument realpath allocates the result with malloc, so it must be released
  // with free.
  std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr),
                                                       &std::free);
  return resolved ? std::string(resolved.get()) : path;
}

std::string_view fileKind(mode_t mode) {
  if (S_ISREG(mode)) return "a regular file";
  if (S_ISDIR(mode)) return "a directory";
  if (S_ISFIFO(mode)) return "a named pipe";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISLNK(mode)) return "a symbolic link";
  return "a file of unknown type";
}

Error notRegularFile(std::string_view op, std::string_view path, mode_t mode) {
  // EISDIR is passed explicitly because no system call has failed at this point and errno would
  // say nothing about the directory.
  if (S_ISDIR(mode)) return sysError(op, path, EISDIR);
  return Error{fmt::format("{} {}: is {}, not a regular file", op, path, fileKind(mode))};
}

Status FileDescriptor::close(std::string_view path) {
  // The member is cleared before the call, so the destructor cannot close the same number again
  // after a failure, when it may already belong to another file. Closing an empty or already
  // closed descriptor succeeds.
  int fd = std::exchange(fd_, -1);
  if (fd >= 0 && ::close(fd) != 0) return fail(sysError("close", path));
  return {};
}

Result<OpenFile> openNonBlocking(const std::string& path, int flags, mode_t mode) {
  if (auto valid = checkPath(path); !valid) return fail(valid.error());
  // O_NOCTTY: a terminal swapped in for the file must not become the daemon's.
  OpenFile out{
      FileDescriptor(::open(path.c_str(), flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, mode)), {}};
  if (out.fd.get() < 0) return fail(sysError("open", path));
  // The status comes from the descriptor, not the path, so it describes the file that was really
  // opened.
  if (::fstat(out.fd.get(), &out.st) != 0) return fail(sysError("stat", path));
  if (S_ISREG(out.st.st_mode) &&
      ::fcntl(out.fd.get(), F_SETFL, ::fcntl(out.fd.get(), F_GETFL) & ~O_NONBLOCK) != 0) {
    return fail(sysError("open", path));
  }
  return out;
}

bool linkUnnamed(int fd, const std::string& path) {
  // The /proc form needs no privilege; AT_EMPTY_PATH serves where /proc is not mounted.
  std::string self = fmt::format("/proc/self/fd/{}", fd);
  if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0) return true;
  if (errno == EEXIST) return false;
  return ::linkat(fd, "", AT_FDCWD, path.c_str(), AT_EMPTY_PATH) == 0;
}

Status refuseSpecialFile(const std::string& path) {
  if (auto valid = checkPath(path); !valid) return valid;
  struct stat st {};
  // A failing stat of any kind passes here, not just a missing file; the open that follows reports
  // the cause.
  if (::stat(path.c_str(), &st) != 0 || S_ISREG(st.st_mode) || S_ISDIR(st.st_mode)) return {};
  return fail(notRegularFile("open", path, st.st_mode));
}

Result<FileDescriptor> openDestination(const std::string& path) {
  // The status query first keeps a device from even being opened; the descriptor's own status
  // then settles it, should the path have changed in between. Truncated only once known to be
  // a regular file.
  if (auto plain = refuseSpecialFile(path); !plain) return fail(plain.error());
  auto opened = openNonBlocking(path, O_RDWR | O_CREAT, 0666);
  if (!opened) return fail(opened.error());
  if (!S_ISREG(opened->st.st_mode)) return fail(notRegularFile("open", path, opened->st.st_mode));
  if (::ftruncate(opened->fd.get(), 0) != 0) return fail(sysError("truncate", path));
  // FileDescriptor can only be moved, and a member of `opened` is not moved implicitly on return.
  return std::move(opened->fd);
}

Status checkGlobPattern(std::string_view pattern) {
  if (auto valid = checkPath(pattern); !valid) return valid;
  std::size_t n = pattern.size();
  for (std::size_t i = 0; i < n; ++i) {
    if (pattern[i] == '\\') {
      // The backslash takes the next character with it, so "\[" does not start a class.
      if (++i == n) return fail("syntax error in pattern: trailing backslash");
      continue;
    }
    if (pattern[i] != '[') continue;
    // The class must close within its path element, as glob(3) reads it.
    std::size_t j = i + 1;
    if (j < n && (pattern[j] == '!' || pattern[j] == '^')) ++j;
    if (j < n && pattern[j] == ']') ++j;  // a ']' first in the class is a member
    // A '/' ends the scan as well, so "[a/b]" is refused as unclosed. In "[]a]" the first ']' has
    // been stepped over already and the one at index 3 closes.
    while (j < n && pattern[j] != ']' && pattern[j] != '/') {
      if (pattern[j] == '[' && j + 1 < n &&
          std::string_view(":.=").find(pattern[j + 1]) != std::string_view::npos) {
        // [:alpha:], [.x.], [=x=]: their own ']' does not close the class.
        const char close[] = {pattern[j + 1], ']', '\0'};
        std::size_t end = pattern.find(close, j + 2);
        if (end != std::string_view::npos &&
            pattern.substr(j, end - j).find('/') == std::string_view::npos) {
          // In "[[:alpha:]]" the inner ":]" is found at index 8, so the scan resumes at 10, the
          // ']' that closes the class.
          j = end + 2;
          continue;
        }
      }
      // An escaped character is skipped as a pair, which can carry j past the end; the check after
      // the loop tests j >= n before reading pattern[j] for that reason.
      j += pattern[j] == '\\' ? 2 : 1;
    }
    if (j >= n || pattern[j] != ']') return fail("syntax error in pattern: unclosed \"[\"");
    i = j;
  }
  return {};
}

Result<std::vector<std::string>> globFiles(std::string_view pattern) {
  if (auto valid = checkGlobPattern(pattern); !valid) return fail(valid.error());
  glob_t found{};
  // GLOB_ALTDIRFUNC makes glob use all five callbacks, so each must be set, including the two that
  // are the plain system calls.
  found.gl_opendir = openDir;
  found.gl_readdir = readEntry;
  found.gl_closedir = closeDir;
  found.gl_stat = ::stat;
  found.gl_lstat = ::lstat;
  std::string text(pattern);
  int rc = ::glob(text.c_str(), GLOB_PERIOD | GLOB_NOSORT | GLOB_ALTDIRFUNC, nullptr, &found);
  std::vector<std::string> paths;
  // The paths are copied out before globfree releases them. No match is not an error: it leaves
  // the list empty, and of glob's failures only running out of memory is reported.
  if (rc == 0) paths.assign(found.gl_pathv, found.gl_pathv + found.gl_pathc);
  ::globfree(&found);
  if (rc == GLOB_NOSPACE) return fail("out of memory while matching the pattern");
  std::sort(paths.begin(), paths.end(), pathLess);
  return paths;
}

std::string attachmentDisposition(std::string_view name) {
  // One cleaned text for both forms: control characters become '_', broken UTF-8 U+FFFD.
  std::string clean;
  bool ascii = true;
  for (std::size_t i = 0; i < name.size();) {
    char32_t cp = nextCodePoint(name, i).value_or(U'\uFFFD');
    if (cp < 0x20 || (cp >= 0x7F && cp < 0xA0)) cp = U'_';
    if (cp >= 0x80) ascii = false;
    appendUtf8(clean, cp);
  }
  std::string out = "attachment; filename=\"";
  for (std::size_t i = 0; i < clean.size();) {
    // `clean` was written by appendUtf8 from decoded or replaced characters, so decoding it again
    // always yields a value.
    char32_t cp = *nextCodePoint(clean, i);
    if (cp == U'"' || cp == U'\\') out += '\\';
    out += cp < 0x80 ? static_cast<char>(cp) : '_';
  }
  out += '"';
  // A name "é.txt" gives filename="_.txt" followed by filename*=UTF-8''%C3%A9.txt: one '_' per
  // character in the plain form, one escape per byte in the other.
  if (!ascii) {
    out += "; filename*=UTF-8''";
    for (char c : clean) {
      if (isAttrChar(c)) {
        out += c;
      } else {
        out += fmt::format("%{:02X}", static_cast<unsigned char>(c));
      }
    }
  }
  return out;
}

Status copyData(int in, std::string_view inName, off_t offset, int out, std::string_view outName) {
  constexpr std::size_t kChunk = std::size_t{1} << 20;
  // `offset` is this function's own copy and serves as the shared read position: copy_file_range
  // advances it through the pointer, and pread later starts from there. When null, both loops use
  // the descriptor's position instead.
  off_t* from = offset >= 0 ? &offset : nullptr;
  // copy_file_range keeps the bytes out of user space (and may share blocks). Where the pair
  // of descriptors does not allow it, or it fails, the loop below carries on from where it
  // stopped and reports the failing side precisely; its end is confirmed there as well, as
  // some files (procfs) report an end to copy_file_range that a read does not.
  for (;;) {
    ssize_t n = ::copy_file_range(in, from, out, nullptr, kChunk, 0);
    if (n > 0) continue;
    if (n < 0 && errno == EINTR) continue;
    break;
  }
  auto buffer = std::make_unique<char[]>(kChunk);
  for (;;) {
    ssize_t n = from ? ::pread(in, buffer.get(), kChunk, *from) : ::read(in, buffer.get(), kChunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(sysError("read", inName));
    if (n == 0) return {};
    // pread leaves the descriptor's position alone, so the offset is moved on by hand.
    if (from) *from += n;
    // write may take only part of the chunk; the rest is offered again until nothing is left,
    // before the next read reuses the buffer.
    for (std::string_view left(buffer.get(), static_cast<std::size_t>(n)); !left.empty();) {
      ssize_t w = ::write(out, left.data(), left.size());
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) return fail(sysError("write", outName));
      left.remove_prefix(static_cast<std::size_t>(w));
    }
  }
}

}  // namespace brovik
