#pragma once

// The end-to-end environment: one headless Chromium on port 9222 (reused when one already
// answers there), one brovikd process attached to it, and a fixture web server on 127.0.0.1.
// Each test opens and closes its own tabs.

#include <boost/json/value.hpp>
#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace brovik::e2e {

struct HttpResult {
  unsigned status = 0;
  std::string body;
  std::map<std::string, std::string> headers;  // names in lower case
};

// A raw HTTP request to the daemon (or to any loopback port).
HttpResult http(const std::string& method, const std::string& target, const std::string& body = "",
                const std::map<std::string, std::string>& headers = {}, int port = 0);

// Posts {"action":..., "params":{...}} to /command and returns the parsed reply object.
boost::json::object command(const std::string& action,
                            const std::map<std::string, std::string>& params = {});
// The `error` of a reply, or "" when it succeeded.
std::string errorOf(const boost::json::object& reply);
// The `data` string of a successful reply (fails the test otherwise).
std::string dataString(const boost::json::object& reply);
// The ref ("e14") of the first line of a `snapshot` reply's outline (data.text) that holds
// `lineContains`; "" (and a test failure naming the outline) when no such line has a ref.
std::string refOf(const boost::json::object& snapshotReply, std::string_view lineContains);
// GET /status, parsed `data`.
boost::json::object status();

int daemonPort();

// Seconds since `start`, for the generous time bounds tests check.
inline double secondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}
// What the daemon has written so far.
std::string daemonStdout();
std::string daemonStderr();

// A tab opened through the daemon, closed when the object goes away.
class Tab {
 public:
  Tab();
  ~Tab();
  Tab(const Tab&) = delete;
  Tab& operator=(const Tab&) = delete;
  const std::string& id() const { return id_; }
  // Runs `action` with `tab` set to this tab.
  boost::json::object run(const std::string& action,
                          std::map<std::string, std::string> params = {}) const;
  // eval-js in this tab; returns `data` (fails the test on an error).
  std::string eval(const std::string& code) const;
  // load-url in this tab; fails the test on an error.
  void load(const std::string& url) const;

 private:
  std::string id_;
};

struct FixtureReply {
  unsigned status = 200;
  std::string contentType = "text/html; charset=utf-8";
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
};

// The fixture server: files from tests/e2e/pages, plus routes the tests add. Handlers run on
// the connection's own thread and may sleep to simulate a slow server.
class PageServer {
 public:
  using Handler = std::function<FixtureReply(const std::string& target)>;
  int port() const;
  // http://127.0.0.1:<port><path>
  std::string url(const std::string& path) const;
  // The same server under another site (http://localhost:<port><path>): a cross-origin URL.
  std::string crossOriginUrl(const std::string& path) const;
  // Serves `path` (exact, query ignored) with `handler`; replaces an earlier handler.
  void handle(const std::string& path, Handler handler);
  // The method and headers (names in lower case) of the last request for `path`, query ignored;
  // empty before the first.
  std::map<std::string, std::string> lastRequest(const std::string& path) const;
};
PageServer& pages();

// A second brovikd process of a test's own, on a free port, with its output in files.
struct DaemonProcess {
  int pid = -1;
  int port = 0;
  std::string dir;
  std::string out() const;
  std::string err() const;
  // Waits for the exit and returns its status code, or -1 if it did not exit within `limit`.
  int waitExit(std::chrono::milliseconds limit = std::chrono::seconds(10)) const;
};
DaemonProcess startDaemon(const std::vector<std::string>& extraArgs = {});
int freePort();

// A daemon process of a test's own, serving once made; at the end SIGTERM, and it must exit 0.
struct OwnDaemon {
  DaemonProcess process;
  explicit OwnDaemon(const std::vector<std::string>& extraArgs = {});
  ~OwnDaemon();
  OwnDaemon(const OwnDaemon&) = delete;
  OwnDaemon& operator=(const OwnDaemon&) = delete;
  // A command's reply, raw and decoded.
  HttpResult post(const std::string& action, const std::map<std::string, std::string>& params = {});
  boost::json::object run(const std::string& action,
                          const std::map<std::string, std::string>& params = {});
};

// A headless Chromium of a test's own, with remote debugging on `port` (0: the browser picks
// one and writes it in DevToolsActivePort) and its user data in `profile`, started as the
// harness starts its own; its output goes beside the profile. The pid, or -1.
int spawnChromium(int port, const std::string& profile);

// The browser's own DevTools endpoint, for tests that compare with raw protocol traffic.
std::string browserWebSocketUrl();

// The fixture server over HTTPS under a public host name (that of treewalk's test page): the
// Chromium the harness starts resolves the host to 127.0.0.1:port and accepts the server's
// self-signed certificate. A browser that was already running does neither; then `problem`
// says why the site is unusable, and nothing may load it (the request would leave the machine).
struct MappedSite {
  std::string host;
  int port = 0;
  std::string problem;  // empty when the mapping is in place
  // https://<host><path>
  std::string url(const std::string& path) const;
};
const MappedSite& mappedSite();

// Waits until `condition` holds or `limit` passes; returns whether it held.
bool eventually(const std::function<bool()>& condition,
                std::chrono::milliseconds limit = std::chrono::seconds(10));

}  // namespace brovik::e2e
