#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "daemon/base/error.h"

namespace brovik {

// A listening stream socket the server accepts on.
struct Listener {
  int fd = -1;
  bool unixSocket = false;  // AF_UNIX: its file's permissions decide who connects
  std::string name;         // "127.0.0.1:8989", "[::1]:8989", "unix:/run/brovik/brovikd.sock"
  int port = 0;             // of a TCP socket
  // The socket file this process made, removed again when serving ends ("" when none).
  std::string ownedPath;
  dev_t ownedDevice = 0;
  ino_t ownedInode = 0;
};

inline constexpr std::string_view kUnixPrefix = "unix:";
inline constexpr std::string_view kSystemdListen = "systemd";

// What the server is given to listen on: the -listen value itself for "unix:PATH" and
// "systemd", else "host:port".
std::string listenAddress(const std::string& host, long long port);

// A Unix stream socket bound at `path` with file mode `mode` from the start. A socket file left
// by a daemon that is gone is replaced; a live socket or anything that is not a socket is not.
Result<Listener> listenUnix(const std::string& path, mode_t mode);

// How many sockets systemd passed (from LISTEN_PID and LISTEN_FDS, the values as found, nullopt
// when unset), or why none can be used.
Result<int> passedSocketCount(std::optional<std::string_view> listenPid,
                              std::optional<std::string_view> listenFds, pid_t self);

// The sockets passed by systemd socket activation, from descriptor 3 on: each must be a listening
// stream socket (TCP or Unix). The LISTEN_* variables are cleared, so that nothing this process
// starts takes them for its own.
Result<std::vector<Listener>> passedSockets();

// The name of a bound socket as the start-up line gives it.
std::string socketName(int fd);

}  // namespace brovik
