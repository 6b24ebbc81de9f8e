#pragma once

#include <chrono>
#include <string>

#include "daemon/base/error.h"

namespace brovik {

struct HttpReply {
  unsigned status = 0;
  std::string body;
};

// A plain HTTP/1.1 GET of `path` on host:port, all of it (resolve, connect, reply) bounded
// by `limit`. Used for the browser's /json endpoints.
Result<HttpReply> httpGet(const std::string& host, int port, const std::string& path,
                          std::chrono::milliseconds limit);

// Whether a TCP connection to host:port opens within `limit`.
bool tcpReachable(const std::string& host, int port, std::chrono::milliseconds limit);

}  // namespace brovik
