#include "daemon/http/request_id.h"

#include <fmt/format.h>

#include <random>

namespace brovik {

bool acceptableRequestId(std::string_view id) {
  if (id.empty() || id.size() > 128) return false;
  for (unsigned char c : id)
    if (c <= ' ' || c > '~') return false;
  return true;
}

std::string makeRequestId() {
  thread_local std::mt19937_64 random{(uint64_t(std::random_device{}()) << 32) ^
                                      std::random_device{}()};
  return fmt::format("{:016x}", random());
}

std::string requestIdFor(std::string_view sent) {
  return acceptableRequestId(sent) ? std::string(sent) : makeRequestId();
}

}  // namespace brovik
