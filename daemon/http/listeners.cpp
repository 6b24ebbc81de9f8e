/*
 * Provides the listening sockets, either by binding a Unix socket at a path or by taking over
 * descriptors that systemd passed, and describes each as a Listener. For passed sockets,
 * passedSocketCount first decides from the environment values whether they are meant for this
 * process; passedSockets then checks each descriptor and takes its name from socketName. Failures
 * come back as errors that start with the kind of listener, and the first unusable descriptor
 * fails the whole set.
 */
#include "daemon/http/listeners.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <charconv>
#include <cstdlib>

#include "daemon/base/file_util.h"
#include "daemon/base/sys_error.h"

namespace brovik {

namespace {

// The first descriptor systemd passes.
constexpr int kFirstPassedFd = 3;

// The whole text must be a number: "12x", " 12" and "" give nullopt. A minus sign is accepted, so
// callers check the range themselves.
std::optional<long long> parseCount(std::string_view text) {
  long long value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::optional<std::string_view> env(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::optional<std::string_view>(value) : std::nullopt;
}

Error unixError(const std::string& path, std::string_view what) {
  return Error{fmt::format("listen unix {}: {}", path, what)};
}

Error unixSysError(const std::string& path, std::string_view op, int err = errno) {
  return wrap("listen unix", sysError(op, path, err));
}

}  // namespace

std::string listenAddress(const std::string& host, long long port) {
  if (host.starts_with(kUnixPrefix) || host == kSystemdListen) return host;
  return fmt::format("{}:{}", host, port);
}

std::string socketName(int fd) {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) return "?";
  char text[INET6_ADDRSTRLEN] = {};
  switch (address.ss_family) {
    case AF_UNIX: {
      const auto& local = reinterpret_cast<const sockaddr_un&>(address);
      // The kernel's length bounds the scan, since sun_path need not end in a NUL. An unnamed
      // socket has no path bytes at all and gives just "unix:".
      size_t size = length > offsetof(sockaddr_un, sun_path)
                        ? strnlen(local.sun_path, length - offsetof(sockaddr_un, sun_path))
                        : 0;
      return fmt::format("{}{}", kUnixPrefix, std::string_view(local.sun_path, size));
    }
    case AF_INET: {
      const auto& ip = reinterpret_cast<const sockaddr_in&>(address);
      inet_ntop(AF_INET, &ip.sin_addr, text, sizeof text);
      return fmt::format("{}:{}", text, ntohs(ip.sin_port));
    }
    case AF_INET6: {
      const auto& ip = reinterpret_cast<const sockaddr_in6&>(address);
      inet_ntop(AF_INET6, &ip.sin6_addr, text, sizeof text);
      return fmt::format("[{}]:{}", text, ntohs(ip.sin6_port));
    }
  }
  return fmt::format("family {}", address.ss_family);
}

Result<Listener> listenUnix(const std::string& path, mode_t mode) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.empty()) return fail(unixError(path, "empty path"));
  // A path that fills the array is refused too, so the zeroed address keeps a NUL after the path.
  if (path.size() >= sizeof address.sun_path) return fail(unixError(path, "path too long"));
  path.copy(address.sun_path, path.size());
  auto* raw = reinterpret_cast<const sockaddr*>(&address);

  struct stat existing {};
  // lstat does not follow a symbolic link, so a link at the path counts as something in the way
  // even when it points to a socket. If lstat fails, bind below reports whatever is wrong with the
  // path.
  if (::lstat(path.c_str(), &existing) == 0) {
    if (!S_ISSOCK(existing.st_mode))
      return fail(unixError(
          path, fmt::format("{} is in the way, not a socket", fileKind(existing.st_mode))));
    // A socket nobody accepts on is what a daemon that died leaves behind.
    FileDescriptor probe(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (probe.get() >= 0 && ::connect(probe.get(), raw, sizeof address) == 0)
      return fail(unixError(path, "another process is listening on it"));
    // Only a refused connection shows that nobody listens. After any other error, such as a denied
    // permission or a probe socket that could not be made, the owner may still be alive, so the
    // file stays. The stale file has to go because bind fails on a path that exists.
    if (errno != ECONNREFUSED) return fail(unixSysError(path, "connect"));
    if (::unlink(path.c_str()) != 0) return fail(unixSysError(path, "remove stale socket"));
  }

  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return fail(unixSysError(path, "socket"));
  auto failed = [&](Error error) {
    ::close(fd);
    return fail(std::move(error));
  };
  // The socket file gets its mode as it is made, so it is never open to more than `mode`
  // allows. The umask is the process's: it only ever takes bits away, for a moment.
  mode_t previous = ::umask(~mode & 0777);
  // For mode 0660 the umask is ~0660 & 0777 = 0117, and the file is made with 0777 less those
  // bits, which is 0660.
  int bound = ::bind(fd, raw, sizeof address);
  int bindErrno = errno;
  ::umask(previous);
  if (bound != 0) return failed(unixSysError(path, "bind", bindErrno));
  struct stat made {};
  // The device and inode identify the file made here, so it can later be told from another one put
  // at the same path. Without them the listener is given up and the file removed.
  if (::listen(fd, SOMAXCONN) != 0 || ::lstat(path.c_str(), &made) != 0) {
    // Saved first, because unlink may overwrite errno.
    int err = errno;
    ::unlink(path.c_str());
    return failed(unixSysError(path, "listen", err));
  }
  return Listener{.fd = fd,
                  .unixSocket = true,
                  .name = fmt::format("{}{}", kUnixPrefix, path),
                  .ownedPath = path,
                  .ownedDevice = made.st_dev,
                  .ownedInode = made.st_ino};
}

// Takes the values and the process ID as arguments, so the result depends on nothing else.
Result<int> passedSocketCount(std::optional<std::string_view> listenPid,
                              std::optional<std::string_view> listenFds, pid_t self) {
  if (!listenFds || !listenPid)
    return fail("listen systemd: no sockets were passed (LISTEN_FDS and LISTEN_PID are not set)");
  auto pid = parseCount(*listenPid);
  if (!pid) return failf("listen systemd: LISTEN_PID \"{}\" is not a process ID", *listenPid);
  // Environment variables are inherited, so they may have been meant for a parent process; its
  // descriptor numbers would mean something else here.
  if (*pid != self)
    return failf("listen systemd: the sockets were passed to process {}, not to this one ({})",
                 *pid, self);
  auto count = parseCount(*listenFds);
  // The upper bound also keeps the conversion to int below from losing anything.
  if (!count || *count < 0 || *count > 1024)
    return failf("listen systemd: LISTEN_FDS \"{}\" is not a count of descriptors", *listenFds);
  if (*count == 0) return fail("listen systemd: no sockets were passed (LISTEN_FDS is 0)");
  return static_cast<int>(*count);
}

Result<std::vector<Listener>> passedSockets() {
  // The values are views into the environment itself, so they are used up, error text included,
  // before the variables are unset. A second call finds none and fails.
  auto count = passedSocketCount(env("LISTEN_PID"), env("LISTEN_FDS"), ::getpid());
  ::unsetenv("LISTEN_PID");
  ::unsetenv("LISTEN_FDS");
  ::unsetenv("LISTEN_FDNAMES");
  if (!count) return fail(count.error());
  std::vector<Listener> listeners;
  // Passed descriptors are consecutive: a count of 2 means 3 and 4.
  for (int fd = kFirstPassedFd; fd < kFirstPassedFd + *count; ++fd) {
    int type = 0, listening = 0;
    socklen_t size = sizeof type;
    bool stream = ::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &size) == 0 && type == SOCK_STREAM;
    // getsockopt writes the length back, so it is set anew for each call.
    size = sizeof listening;
    bool accepting =
        ::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &size) == 0 && listening;
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    bool named = ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0;
    // These are the families that socketName can spell out. If getsockname fails, the zeroed
    // address matches none of them.
    bool known = address.ss_family == AF_UNIX || address.ss_family == AF_INET ||
                 address.ss_family == AF_INET6;
    if (!stream || !accepting || !named || !known)
      return failf("listen systemd: descriptor {} is not a listening TCP or Unix stream socket",
                   fd);
    ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    // Accepting blocks, as on a socket of our own.
    if (int flags = ::fcntl(fd, F_GETFL); flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    Listener listener{.fd = fd, .unixSocket = address.ss_family == AF_UNIX, .name = socketName(fd)};
    // The port is stored in network byte order, at a place that depends on the family; a Unix
    // socket keeps port 0.
    if (!listener.unixSocket)
      listener.port = ntohs(address.ss_family == AF_INET
                                ? reinterpret_cast<const sockaddr_in&>(address).sin_port
                                : reinterpret_cast<const sockaddr_in6&>(address).sin6_port);
    listeners.push_back(std::move(listener));
  }
  return listeners;
}

}  // namespace brovik
