#include "daemon/http/multipart.h"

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
#include <exception>
#include <filesystem>
#include <memory>

#include "daemon/base/file_util.h"
#include "daemon/base/sys_error.h"

namespace brovik {
namespace {

constexpr std::string_view kCrlf = "\r\n";
// Whitespace allowed between a boundary and its line end; a longer run is not a boundary line.
constexpr std::size_t kMaxPadding = 1024;
constexpr std::size_t kMaxBoundary = 70;
constexpr std::size_t kCopyBuffer = std::size_t{256} << 10;

bool isSpace(char c) { return c == ' ' || c == '\t'; }

bool isControl(char c) {
  auto u = static_cast<unsigned char>(c);
  return u < 0x20 || u == 0x7f;
}

bool isTSpecial(char c) {
  return std::string_view("()<>@,;:\\\"/[]?=").find(c) != std::string_view::npos;
}

bool isTokenChar(char c) {
  auto u = static_cast<unsigned char>(c);
  return u > 0x20 && u < 0x7f && !isTSpecial(c) && c != '{' && c != '}';
}

// Unquoted parameter values are read leniently: anything visible but ';' and '"'.
bool isBareValueChar(char c) { return !isControl(c) && c != ' ' && c != ';' && c != '"'; }

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool equalsIgnoreCase(std::string_view a, std::string_view b) { return lower(a) == lower(b); }

std::string_view trim(std::string_view text) {
  while (!text.empty() && isSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && isSpace(text.back())) text.remove_suffix(1);
  return text;
}

struct HeaderValue {
  std::string type;                           // lower case
  std::map<std::string, std::string> params;  // keys lower case
};

// `type; key=value; key="quoted \" value"`, the shape of Content-Type and Content-Disposition.
Result<HeaderValue> parseHeaderValue(std::string_view text) {
  HeaderValue out;
  std::size_t i = 0;
  auto skipSpace = [&] {
    while (i < text.size() && isSpace(text[i])) ++i;
  };
  auto readToken = [&] {
    std::size_t start = i;
    while (i < text.size() && isTokenChar(text[i])) ++i;
    return lower(text.substr(start, i - start));
  };
  skipSpace();
  std::size_t typeStart = i;
  while (i < text.size() && (isTokenChar(text[i]) || text[i] == '/')) ++i;
  out.type = lower(text.substr(typeStart, i - typeStart));
  if (out.type.empty()) return fail("missing type");
  for (;;) {
    skipSpace();
    if (i == text.size()) return out;
    if (text[i] != ';') return failf("unexpected character after {}", out.type);
    ++i;
    skipSpace();
    if (i == text.size()) return out;  // a trailing ';' is harmless
    std::string key = readToken();
    if (key.empty()) return fail("malformed parameter name");
    skipSpace();
    if (i == text.size() || text[i] != '=') return failf("parameter {} has no value", key);
    ++i;
    skipSpace();
    std::string value;
    if (i < text.size() && text[i] == '"') {
      ++i;
      bool closed = false;
      while (i < text.size()) {
        char c = text[i++];
        if (c == '"') {
          closed = true;
          break;
        }
        // A backslash escapes only a special character; before anything else it stays, as in
        // the unescaped Windows paths some clients send.
        if (c == '\\' && i < text.size() && isTSpecial(text[i])) c = text[i++];
        value += c;
      }
      if (!closed) return failf("unterminated quoted value of parameter {}", key);
    } else {
      std::size_t start = i;
      while (i < text.size() && isBareValueChar(text[i])) ++i;
      value = text.substr(start, i - start);
      if (value.empty()) return failf("parameter {} has no value", key);
    }
    if (!out.params.emplace(key, std::move(value)).second) {
      return failf("duplicate parameter {}", key);
    }
  }
}

// Only the last path element of a client's file name is ever used.
std::string lastPathElement(std::string_view name) {
  while (!name.empty() && (name.back() == '/' || name.back() == '\\')) name.remove_suffix(1);
  std::size_t slash = name.find_last_of("/\\");
  return std::string(slash == std::string_view::npos ? name : name.substr(slash + 1));
}

// `block` holds the header lines, each ending in CRLF.
Result<PartHeaders> parsePartHeaders(std::string_view block) {
  PartHeaders out;
  while (!block.empty()) {
    std::size_t end = block.find(kCrlf);
    std::string_view line = block.substr(0, end);
    block.remove_prefix(end + kCrlf.size());
    if (std::any_of(line.begin(), line.end(), [](char c) { return isControl(c) && c != '\t'; })) {
      return fail("control character in part header");
    }
    if (!line.empty() && isSpace(line.front())) {  // folded continuation of the previous line
      if (out.fields.empty()) return fail("part headers start with a continuation line");
      out.fields.back().second += ' ';
      out.fields.back().second += trim(line);
      continue;
    }
    std::size_t colon = line.find(':');
    std::string_view name = line.substr(0, colon);
    if (colon == std::string_view::npos || name.empty() ||
        !std::all_of(name.begin(), name.end(), isTokenChar)) {
      return fail("malformed part header line");
    }
    out.fields.emplace_back(std::string(name), std::string(trim(line.substr(colon + 1))));
  }
  bool haveDisposition = false;
  bool haveType = false;
  for (const auto& [name, value] : out.fields) {
    if (!haveDisposition && equalsIgnoreCase(name, "Content-Disposition")) {
      haveDisposition = true;
      auto parsed = parseHeaderValue(value);
      if (!parsed) return fail(wrap("malformed Content-Disposition", parsed.error()));
      out.disposition = parsed->type;
      if (auto it = parsed->params.find("name"); it != parsed->params.end()) out.name = it->second;
      if (auto it = parsed->params.find("filename"); it != parsed->params.end()) {
        out.filename = lastPathElement(it->second);
      }
    } else if (!haveType && equalsIgnoreCase(name, "Content-Type")) {
      haveType = true;
      out.contentType = value;
    }
  }
  return out;
}

// Where the tail of `data` that may begin a delimiter starts; data.size() when none can.
std::size_t heldBackFrom(std::string_view data, std::size_t pos, std::string_view delimiter) {
  for (std::size_t i = data.size() - std::min(data.size() - pos, delimiter.size() - 1);
       i < data.size(); ++i) {
    if (delimiter.starts_with(data.substr(i))) return i;
  }
  return data.size();
}

enum class After { kNeedMore, kNotBoundary, kNextPart, kClose };

// Classifies the bytes that follow a delimiter: "--" closes the body, optional padding and a
// CRLF open the next part, anything else means the delimiter was content. `used` is the count
// of bytes that belong to the boundary line, its CRLF left for the header block.
After afterDelimiter(std::string_view rest, std::size_t& used) {
  if (rest.empty()) return After::kNeedMore;
  if (rest[0] == '-') {
    if (rest.size() < 2) return After::kNeedMore;
    used = 2;
    return rest[1] == '-' ? After::kClose : After::kNotBoundary;
  }
  std::size_t i = 0;
  while (i < rest.size() && isSpace(rest[i])) ++i;
  if (i > kMaxPadding) return After::kNotBoundary;
  if (i == rest.size()) return After::kNeedMore;
  if (rest[i] != '\r') return After::kNotBoundary;
  if (i + 1 == rest.size()) return After::kNeedMore;
  used = i;
  return rest[i + 1] == '\n' ? After::kNextPart : After::kNotBoundary;
}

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

Result<std::string> multipartBoundary(std::string_view contentType) {
  auto parsed = parseHeaderValue(contentType);
  if (!parsed) return fail(wrap("malformed content type", parsed.error()));
  if (parsed->type != "multipart/form-data") {
    return failf("content type {} is not multipart/form-data", parsed->type);
  }
  auto it = parsed->params.find("boundary");
  if (it == parsed->params.end()) return fail("multipart content type has no boundary");
  const std::string& boundary = it->second;
  if (boundary.empty() || boundary.size() > kMaxBoundary || boundary.back() == ' ' ||
      !std::all_of(boundary.begin(), boundary.end(), [](char c) { return c >= ' ' && c <= '~'; })) {
    return fail("invalid multipart boundary");
  }
  return boundary;
}

// ---- MultipartParser

MultipartParser::MultipartParser(std::string boundary, MultipartHandler& handler)
    : delimiter_(fmt::format("\r\n--{}", boundary)), handler_(handler), pending_(kCrlf) {
  // The CRLF in front lets a boundary on the very first line match like any other.
}

Status MultipartParser::feed(std::string_view chunk) {
  if (error_) return fail(*error_);
  try {
    if (pending_.empty()) {
      auto used = process(chunk);
      if (!used) return stop(used.error());
      pending_.assign(chunk.substr(*used));
    } else {
      pending_.append(chunk);
      auto used = process(pending_);
      if (!used) return stop(used.error());
      pending_.erase(0, *used);
    }
  } catch (const std::exception& e) {  // allocation failure
    return stop(Error{fmt::format("multipart parse: {}", e.what())});
  }
  return {};
}

Status MultipartParser::finish() {
  if (error_) return fail(*error_);
  switch (state_) {
    case State::kEpilogue:
      return {};
    case State::kPreamble:
      return stop(Error{"multipart body has no boundary line"});
    default:
      return stop(Error{"multipart body ends before the closing boundary"});
  }
}

Status MultipartParser::stop(Error error) {
  error_ = error;
  pending_.clear();
  return fail(std::move(error));
}

Result<std::size_t> MultipartParser::process(std::string_view data) {
  std::size_t pos = 0;
  while (pos < data.size()) {
    if (state_ == State::kEpilogue) return data.size();
    if (state_ != State::kHeaders) {
      State before = state_;
      auto next = scan(data, pos);
      if (!next) return next;
      pos = *next;
      if (state_ == before) return pos;  // waiting for more bytes
      continue;
    }
    // The block starts with the boundary line's CRLF, so an empty block is just CRLF CRLF.
    std::string_view rest = data.substr(pos);
    std::size_t end = rest.find("\r\n\r\n", headerScanned_ > 3 ? headerScanned_ - 3 : 0);
    if (end == std::string_view::npos) {
      if (rest.size() > kMaxPartHeaderBytes + 3) {
        return failf("multipart part headers exceed {} bytes", kMaxPartHeaderBytes);
      }
      headerScanned_ = rest.size();
      return pos;
    }
    if (end > kMaxPartHeaderBytes) {
      return failf("multipart part headers exceed {} bytes", kMaxPartHeaderBytes);
    }
    if (auto begun = beginPart(rest.substr(kCrlf.size(), end)); !begun) {
      return std::unexpected(begun.error());
    }
    headerScanned_ = 0;
    state_ = State::kBody;
    pos += end + 4;
  }
  return pos;
}

// Preamble or body: hands content on up to the next boundary line, keeping back a tail that may
// be the start of a delimiter split across chunks.
Result<std::size_t> MultipartParser::scan(std::string_view data, std::size_t pos) {
  for (;;) {
    std::size_t at = data.find(delimiter_, pos);
    if (at == std::string_view::npos) {
      std::size_t keep = heldBackFrom(data, pos, delimiter_);
      if (auto s = emit(data.substr(pos, keep - pos)); !s) return std::unexpected(s.error());
      return keep;
    }
    std::size_t used = 0;
    After after = afterDelimiter(data.substr(at + delimiter_.size()), used);
    if (after == After::kNotBoundary) {
      // Only its CR is surely content; the search goes on from the next byte.
      if (auto s = emit(data.substr(pos, at + 1 - pos)); !s) return std::unexpected(s.error());
      pos = at + 1;
      continue;
    }
    if (auto s = emit(data.substr(pos, at - pos)); !s) return std::unexpected(s.error());
    if (after == After::kNeedMore) return at;
    if (state_ == State::kBody) {
      if (auto s = handler_.onPartEnd(); !s) return std::unexpected(s.error());
    }
    state_ = after == After::kNextPart ? State::kHeaders : State::kEpilogue;
    return at + delimiter_.size() + used;
  }
}

Status MultipartParser::emit(std::string_view content) {
  if (state_ != State::kBody || content.empty()) return {};
  return handler_.onPartData(content);
}

Status MultipartParser::beginPart(std::string_view block) {
  auto headers = parsePartHeaders(block);
  if (!headers) return fail(headers.error());
  return handler_.onPartBegin(*headers);
}

// ---- FormFile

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

// ---- MultipartForm

MultipartForm::MultipartForm(std::string boundary)
    : MultipartForm(std::move(boundary), Options{}) {}

MultipartForm::MultipartForm(std::string boundary, Options options)
    : options_(std::move(options)), parser_(std::move(boundary), *this) {}

std::optional<std::string> MultipartForm::value(const std::string& name) const {
  auto it = values_.find(name);
  if (it == values_.end()) return std::nullopt;
  return it->second;
}

Result<const FormFile*> MultipartForm::file() const {
  if (!file_) return failf("form has no file field \"{}\"", options_.fileField);
  return &*file_;
}

Result<FormFile*> MultipartForm::file() {
  if (!file_) return failf("form has no file field \"{}\"", options_.fileField);
  return &*file_;
}

Status MultipartForm::onPartBegin(const PartHeaders& headers) {
  target_ = Target::kNone;
  if (headers.disposition != "form-data" || headers.name.empty()) return {};
  // A part with an empty file name is what a form sends for a file input left empty.
  if (headers.filename && !headers.filename->empty()) {
    if (headers.name == options_.fileField && !file_) {
      Result<std::string> near = std::string();
      if (options_.spoolNear) near = options_.spoolNear(*this, *headers.filename);
      if (!near) return fail(near.error());
      file_.emplace(*headers.filename, options_.memoryLimit, options_.spoolDir, std::move(*near));
      target_ = Target::kFile;
    }
    return {};
  }
  if (values_.contains(headers.name)) return {};  // the first value of a name counts
  if (valuesTotal_ + headers.name.size() > kMaxFormValuesTotal) {
    return failf("form values exceed {} bytes", kMaxFormValuesTotal);
  }
  valuesTotal_ += headers.name.size();
  current_ = &*values_.emplace(headers.name, std::string()).first;
  target_ = Target::kValue;
  return {};
}

Status MultipartForm::onPartData(std::string_view data) {
  switch (target_) {
    case Target::kFile:
      return file_->append(data);
    case Target::kValue:
      if (current_->second.size() + data.size() > kMaxFormValueBytes) {
        return failf("form field {} exceeds {} bytes", current_->first, kMaxFormValueBytes);
      }
      if (valuesTotal_ + data.size() > kMaxFormValuesTotal) {
        return failf("form values exceed {} bytes", kMaxFormValuesTotal);
      }
      valuesTotal_ += data.size();
      current_->second += data;
      return {};
    case Target::kNone:
      return {};
  }
  return {};
}

Status MultipartForm::onPartEnd() {
  target_ = Target::kNone;
  current_ = nullptr;
  return {};
}

}  // namespace brovik
