#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <istream>
#include <string>
#include <string_view>

#include "brovik/client_result.h"

namespace brovik::client::detail {

// Where a 200 reply's body goes instead of HttpReply::body, chunk by chunk.
struct BodySink {
  std::function<Status()> open;  // once the 200 header is in, before the first chunk
  std::function<Status(std::string_view chunk)> write;
};

struct HttpRequest {
  std::string_view method;  // "GET" or "POST"
  std::string target;       // "/status", "/command", "/download?path=..."
  // The body: `body`, then `fileSize` bytes read from `file` (if any), then `trailer`.
  std::string body = {};
  std::istream* file = nullptr;
  std::uint64_t fileSize = 0;
  std::string trailer = {};
  std::string contentType = {};  // sent only with a body
  // When false, a reply whose status is not 200 comes back without its body, unread.
  bool readBodyOnError = true;
  BodySink* sink = nullptr;
  std::string session = {};  // sent as X-Brovik-Session when not empty
};

struct HttpReply {
  unsigned status = 0;
  std::string body = {};       // empty when a sink took it
  std::string errorKind = {};  // the X-Brovik-Error-Kind header; empty when absent
};

// Where requests go and what every one of them carries.
struct Endpoint {
  std::string_view host;
  int port = 0;
  std::string_view serverURL;   // the prefix of error messages
  std::string_view socketPath;  // not empty: the daemon's Unix socket, instead of host:port
  std::string_view token;       // sent as "Authorization: Bearer <token>" when not empty
};

// One request on a connection of its own, bounded as a whole (resolve, connect, write, read)
// by `timeout`. Errors read "<METHOD> <url>: <what failed>"; they are ErrorKind::transport,
// except ErrorKind::localFile for the file and the sink.
Result<HttpReply> roundTrip(const Endpoint& to, const HttpRequest& request,
                            std::chrono::milliseconds timeout);

}  // namespace brovik::client::detail
