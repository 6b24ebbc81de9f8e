#pragma once

#include <string>
#include <string_view>

namespace brovik {

// The header that names a request in the daemon's log lines; echoed on every reply.
inline constexpr std::string_view kRequestIdHeader = "X-Request-Id";

// Whether a client's X-Request-Id is taken as it is: 1 to 128 printable ASCII characters, no
// spaces (it goes into log lines and a reply header unquoted).
bool acceptableRequestId(std::string_view id);
// A fresh id: 16 random hex digits.
std::string makeRequestId();
// The request's id: the client's when acceptable, else a fresh one.
std::string requestIdFor(std::string_view sent);

}  // namespace brovik
