#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "brovik/client_result.h"

namespace brovik::client::detail {

struct HttpRequest {
  std::string_view method;  // "GET" or "POST"
  std::string_view target;  // "/status", "/command"
  std::string body = {};
  std::string contentType = {};  // sent only with a body
  // When false, a reply whose status is not 200 comes back without its body, unread.
  bool readBodyOnError = true;
};

struct HttpReply {
  unsigned status = 0;
  std::string body = {};
};

// One request on a connection of its own, bounded as a whole (resolve, connect, write, read)
// by `timeout`. Errors read "<METHOD> <url>: <what failed>".
Result<HttpReply> roundTrip(std::string_view host, int port, std::string_view serverURL,
                            const HttpRequest& request, std::chrono::milliseconds timeout);

}  // namespace brovik::client::detail
