// Uses the installed client library: its headers, its records and one (failing) request to a
// loopback port where nothing listens.
#include <boost/json/parse.hpp>
#include <cstdio>

#include "brovik/client.h"

int main() {
  const auto client = brovik::client::NewClient("127.0.0.1", 1);
  if (client.serverURL() != "http://127.0.0.1:1") {
    std::fprintf(stderr, "unexpected server URL %s\n", client.serverURL().c_str());
    return 1;
  }
  auto running = client.CheckStatus();
  if (running) {
    std::fprintf(stderr, "status check succeeded against a closed port\n");
    return 1;
  }
  auto tree = brovik::client::parseAccessibilityTreeResult(
      boost::json::parse(R"({"nodes":[{"nodeId":"1","ignored":false}]})"));
  if (!tree || !tree->nodes || tree->nodes->size() != 1) {
    std::fprintf(stderr, "could not read an accessibility result\n");
    return 1;
  }
  std::printf("client package works: %s\n", running.error().message.c_str());
  return 0;
}
