// Uses the installed client library: its headers, its records and one (failing) request to a
// loopback port where nothing listens. It names nothing but the package and the standard library.
#include <cstdio>

#include "brovik/client.h"

int main() {
  const auto client = brovik::client::NewClient("127.0.0.1", 1);
  if (client.serverURL() != "http://127.0.0.1:1") {
    std::fprintf(stderr, "unexpected server URL %s\n", client.serverURL().c_str());
    return 1;
  }
  auto running = client.CheckStatus();
  if (running || running.error().kind != brovik::client::ErrorKind::transport) {
    std::fprintf(stderr, "status check did not fail in transport against a closed port\n");
    return 1;
  }
  auto json = brovik::client::Json::parse(R"({"nodes":[{"nodeId":"1","ignored":false}]})");
  if (!json) {
    std::fprintf(stderr, "could not parse JSON: %s\n", json.error().message.c_str());
    return 1;
  }
  auto tree = brovik::client::parseAccessibilityTreeResult(*json);
  if (!tree || !tree->nodes || tree->nodes->size() != 1) {
    std::fprintf(stderr, "could not read an accessibility result\n");
    return 1;
  }
  if (!brovik::client::Target::Ref("e1").isRef() || brovik::client::Target("#go").isRef()) {
    std::fprintf(stderr, "a ref and a selector read alike\n");
    return 1;
  }
  std::printf("client package works: %s\n", running.error().message.c_str());
  return 0;
}
