#pragma once

// Where the daemon finds its browser (-browser-url, -browser-profile) and the checks that what
// answers there is that browser, made before every attach.

#include <chrono>
#include <string>
#include <string_view>

#include "daemon/base/error.h"

namespace brovik {

inline constexpr int kBrowserPort = 9222;
inline constexpr std::string_view kDefaultBrowserUrl = "http://localhost:9222";
// How long opening the browser WebSocket may take.
inline constexpr auto kBrowserConnectLimit = std::chrono::seconds(10);

// How the daemon reaches the browser.
struct BrowserTarget {
  std::string url = std::string(kDefaultBrowserUrl);  // http://host:port or ws://host:port/path
  std::string profile;  // the browser's user-data-dir: its DevToolsActivePort names the browser
  std::string owner;    // the user whose socket the DevTools port must be ("" for no check)
};

// A -browser-url taken apart.
struct BrowserAddress {
  std::string host;
  int port = 0;
  std::string path;  // a ws:// URL's path: the browser WebSocket to connect to straight away
};

// Reads "http://host:port" (the DevTools HTTP endpoint) or "ws://host:port/devtools/browser/ID".
Result<BrowserAddress> parseBrowserUrl(std::string_view url);

// What Chromium writes into DevToolsActivePort in its user-data-dir: the port on line 1, the
// browser WebSocket's path on line 2.
struct ActivePort {
  int port = 0;
  std::string path;
};
// `file` names the file in the failure.
Result<ActivePort> parseActivePort(std::string_view text, const std::string& file);

// The WebSocket URL of the browser `target` names, once it answered as that browser. The
// failures for the default target are the start-up texts users know ("Chromium is not running
// with remote debugging enabled on port 9222. ...").
Result<std::string> locateBrowser(const BrowserTarget& target);

// The failure of connecting to `endpoint`, the WebSocket locateBrowser gave for `target`.
Error browserConnectFailed(const BrowserTarget& target, std::string_view endpoint,
                           const Error& cause);

// Whether the browser accepts a TCP connection on host:port within 2 seconds.
bool checkChromeRunning(const std::string& host, int port);
// Whether GET /json/version on host:port answers 200.
bool checkChromeDevTools(const std::string& host, int port);

}  // namespace brovik
