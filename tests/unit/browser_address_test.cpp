/*
 * Checks two parsers against tables: parseBrowserUrl, which splits a browser URL into host, port
 * and path, and parseActivePort, which reads a port and a path from a file's text. A row describes
 * either a success or a refusal, and its error text or port 0 tells the loop which checks to make.
 * The rows share no state, so their order does not matter.
 */
#include "daemon/core/browser_address.h"

#include <gtest/gtest.h>

namespace brovik {
namespace {

TEST(BrowserUrl, EndpointsAndRefusals) {
  struct Case {
    std::string url;
    std::string host;
    int port;
    std::string path;
    std::string error;  // a part of the failure; "" when it parses
  };
  // An http URL yields an empty path with or without its final slash, while a ws URL must carry a
  // browser path and keeps it. Port 0 is refused with the same words as an absent port.
  const Case cases[] = {
      {"http://localhost:9222", "localhost", 9222, "", ""},
      {"http://127.0.0.1:9333/", "127.0.0.1", 9333, "", ""},
      {"http://[::1]:9222", "::1", 9222, "", ""},
      {"ws://127.0.0.1:9222/devtools/browser/4d2a", "127.0.0.1", 9222, "/devtools/browser/4d2a",
       ""},
      {"ws://127.0.0.1:9222", "", 0, "", "names no browser path"},
      {"http://localhost", "", 0, "", "names no port"},
      {"http://localhost:0", "", 0, "", "names no port"},
      {"https://localhost:9222", "", 0, "", "the scheme must be http or ws"},
      {"http://localhost:9222/json/version", "", 0, "", "names the DevTools endpoint only"},
      {"http://localhost:9222?x=1", "", 0, "", "no user, query or fragment"},
      {"localhost:9222", "", 0, "", "the scheme must be http or ws"},
      {"not a url", "", 0, "", "is not a URL"},
  };
  for (const auto& c : cases) {
    auto parsed = parseBrowserUrl(c.url);
    // The result of a refused row holds no value, so the loop must move on before the field checks
    // dereference it.
    if (!c.error.empty()) {
      ASSERT_FALSE(parsed) << c.url;
      EXPECT_NE(parsed.error().message.find(c.error), std::string::npos)
          << c.url << ": " << parsed.error().message;
      continue;
    }
    ASSERT_TRUE(parsed) << c.url << ": " << parsed.error().message;
    EXPECT_EQ(parsed->host, c.host) << c.url;
    EXPECT_EQ(parsed->port, c.port) << c.url;
    EXPECT_EQ(parsed->path, c.path) << c.url;
  }
}

TEST(ActivePortFile, PortAndPath) {
  struct Case {
    std::string text;
    int port;  // 0: refused
    std::string path;
  };
  // Both lines are required, and the path needs something after its last slash. 70000 is refused
  // because a port ends at 65535.
  const Case cases[] = {
      {"41234\n/devtools/browser/0f9e-11\n", 41234, "/devtools/browser/0f9e-11"},
      {"9222\n/devtools/browser/ab", 9222, "/devtools/browser/ab"},  // no final newline
      {"9222\r\n/devtools/browser/ab\r\n", 9222, "/devtools/browser/ab"},
      {"", 0, ""},
      {"9222\n", 0, ""},
      {"9222", 0, ""},
      {"9222\n/devtools/browser/\n", 0, ""},
      {"9222\n/json/version\n", 0, ""},
      {"92x2\n/devtools/browser/ab\n", 0, ""},
      {"70000\n/devtools/browser/ab\n", 0, ""},
      {"0\n/devtools/browser/ab\n", 0, ""},
      {" 9222\n/devtools/browser/ab\n", 0, ""},
  };
  for (const auto& c : cases) {
    auto parsed = parseActivePort(c.text, "/p/DevToolsActivePort");
    if (c.port == 0) {
      ASSERT_FALSE(parsed) << c.text;
      EXPECT_EQ(parsed.error().message,
                "/p/DevToolsActivePort does not hold a port and a /devtools/browser/ path");
      continue;
    }
    ASSERT_TRUE(parsed) << c.text << ": " << parsed.error().message;
    EXPECT_EQ(parsed->port, c.port);
    EXPECT_EQ(parsed->path, c.path);
  }
}

}  // namespace
}  // namespace brovik
