/*
 * Loads an access token from a file and checks an Authorization value against a token.
 * readTokenFile rejects an unsuitable file before it reads the text, then trims and checks it;
 * bearerMatches trims the client's part the same way before comparing. The two share no state.
 */
#include "daemon/http/access_token.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "daemon/base/file_util.h"
#include "daemon/base/sha256.h"
#include "daemon/base/sys_error.h"
#include "daemon/base/text.h"

namespace brovik {

namespace {

// A token file is a few bytes; anything this large is not one.
constexpr size_t kTokenFileLimit = 4096;

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string_view trim(std::string_view text) {
  while (!text.empty() && isSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && isSpace(text.back())) text.remove_suffix(1);
  return text;
}

}  // namespace

Result<std::string> readTokenFile(const std::string& path) {
  auto bad = [&](std::string_view why) { return failf("token file {}: {}", path, why); };
  // O_NONBLOCK keeps the open from hanging on a FIFO that has no writer. The checks below use the
  // open descriptor, so they concern the very file that is read even if the path is replaced
  // meanwhile.
  FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (fd.get() < 0) return fail(sysError("token file: open", path));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return fail(sysError("token file: stat", path));
  if (!S_ISREG(st.st_mode)) return bad(fmt::format("{}, not a regular file", fileKind(st.st_mode)));
  if (st.st_mode & S_IROTH)
    return bad(
        fmt::format("readable by every user (mode {:04o}); chmod o-r it", st.st_mode & 07777));
  // The extra byte reveals a file that is too large: 4096 bytes pass, a 4097th fails. The loop
  // thus returns before the buffer is full, and read is never asked for zero bytes, which would
  // look like the end.
  std::string text(kTokenFileLimit + 1, '\0');
  size_t size = 0;
  for (;;) {
    ssize_t n = ::read(fd.get(), text.data() + size, text.size() - size);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(sysError("token file: read", path));
    if (n == 0) break;
    size += static_cast<size_t>(n);
    if (size > kTokenFileLimit) return bad("larger than a token");
  }
  std::string_view token = trim(std::string_view(text).substr(0, size));
  // A header of just "Bearer " trims to an empty string, which would equal an empty token.
  if (token.empty()) return bad("empty");
  for (char c : token)
    if (static_cast<unsigned char>(c) <= ' ' || c == '\x7f')
      return bad("the token has white space or control characters inside");
  return std::string(token);
}

bool bearerMatches(std::optional<std::string_view> authorization, std::string_view token) {
  static constexpr std::string_view kScheme = "bearer";
  if (!authorization || authorization->size() <= kScheme.size()) return false;
  for (size_t i = 0; i < kScheme.size(); ++i)
    if (lowerAscii((*authorization)[i]) != kScheme[i]) return false;
  // The size check above leaves at least one byte here, so front() is defined; "Bearerabc" fails
  // for want of the space.
  std::string_view rest = authorization->substr(kScheme.size());
  if (rest.front() != ' ') return false;
  std::string_view given = trim(rest);
  // Digests of both sides are compared whole: neither the bytes that match nor the token's
  // length show in the time taken.
  std::string a = sha256Hex(given), b = sha256Hex(token);
  unsigned char diff = 0;
  for (size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

}  // namespace brovik
