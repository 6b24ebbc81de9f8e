#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <istream>
#include <memory>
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

// The idle kept-alive connections of one daemon address, shared by the clients copied from one
// another; safe to use from any number of threads.
struct Pool;
std::shared_ptr<Pool> newPool();

// Where requests go and what every one of them carries.
struct Endpoint {
  std::string_view host;
  int port = 0;
  std::string_view serverURL;   // the prefix of error messages
  std::string_view socketPath;  // not empty: the daemon's Unix socket, instead of host:port
  std::string_view token;       // sent as "Authorization: Bearer <token>" when not empty
  Pool* pool = nullptr;         // kept connections to reuse; null: one connection per request
};

// One request, on an idle connection of `to.pool` if there is one (a request with a file always
// on a new one), else on a new connection; bounded as a whole (resolve, connect, write, read,
// and the one retry described in http.cpp) by `timeout`. A connection whose reply was read
// whole and that the daemon keeps open goes back to the pool.
// Errors read "<METHOD> <url>: <what failed>"; they are ErrorKind::transport, except
// ErrorKind::localFile for the file and the sink.
Result<HttpReply> roundTrip(const Endpoint& to, const HttpRequest& request,
                            std::chrono::milliseconds timeout);

}  // namespace brovik::client::detail
