#include "daemon/core/browser_address.h"

#include <boost/json/parse.hpp>
#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>
#include <sstream>

#include "daemon/cdp/browser.h"
#include "daemon/cdp/connection.h"
#include "daemon/cdp/port_owner.h"
#include "daemon/http/client.h"

namespace brovik {

namespace {

// The checks never wait on the browser for longer than these.
constexpr auto kReachabilityLimit = std::chrono::seconds(2);
constexpr auto kProbeLimit = std::chrono::seconds(5);

bool isLocalhost(const std::string& host) { return host == "localhost"; }

// How the texts name the address: "port 9222" on localhost, as they always have, else
// "host:port".
std::string where(const BrowserAddress& address) {
  if (isLocalhost(address.host)) return fmt::format("port {}", address.port);
  return fmt::format("{}:{}", address.host, address.port);
}

Error notRunning(const BrowserAddress& address) {
  return Error{fmt::format(
      "Chromium is not running with remote debugging enabled on {1}.\n\n"
      "To start Chromium with remote debugging:\n"
      "  chromium --remote-debugging-port={0} --user-data-dir=/tmp/chromium-debug &\n"
      "  # or\n"
      "  google-chrome --remote-debugging-port={0} --user-data-dir=/tmp/chrome-debug &\n\n"
      "Note: The --user-data-dir flag is required to avoid conflicts with existing browser "
      "instances.",
      address.port, where(address))};
}

Error notDevTools(const BrowserAddress& address) {
  return Error{
      fmt::format("Something is listening on {1} but it's not Chromium DevTools protocol.\n\n"
                  "This might be:\n"
                  "1. Chromium running without --remote-debugging-port={0}\n"
                  "2. Another application using port {0}\n\n"
                  "Try stopping the process on port {0} and starting Chromium with:\n"
                  "  chromium --remote-debugging-port={0} --user-data-dir=/tmp/chromium-debug &",
                  address.port, where(address))};
}

// The host as /json/version is asked on: localhost is asked as 127.0.0.1, as it always was.
std::string probeHost(const BrowserAddress& address) {
  return isLocalhost(address.host) ? "127.0.0.1" : address.host;
}

// /json/version's webSocketDebuggerUrl, as given.
Result<boost::urls::url> announcedEndpoint(const BrowserAddress& address) {
  std::string host = probeHost(address);
  auto reply = httpGet(host, address.port, "/json/version", kProbeLimit);
  if (!reply) return fail(reply.error());
  if (reply->status != 200)
    return failf("GET http://{}:{}/json/version answered status {}", host, address.port,
                 reply->status);
  // With an error code the parser reports bad JSON here instead of throwing, so a broken body
  // becomes an ordinary failure.
  boost::system::error_code ec;
  auto document = boost::json::parse(reply->body, ec);
  if (ec || !document.is_object()) return fail("/json/version did not answer a JSON object");
  auto* field = document.get_object().if_contains("webSocketDebuggerUrl");
  if (!field || !field->is_string() || field->get_string().empty())
    return fail("/json/version gave no webSocketDebuggerUrl");
  auto parsed = boost::urls::parse_uri(std::string_view(field->get_string()));
  if (!parsed)
    return failf("webSocketDebuggerUrl \"{}\" is not a URL: {}",
                 std::string_view(field->get_string()), parsed.error().message());
  // The parsed view points into the reply's body, which ends with this function, so the caller
  // gets a copy that owns its text.
  return boost::urls::url(*parsed);
}

// The browser WebSocket at `path` on the address (the browser may announce another host
// name than the one it is reached by).
std::string endpointAt(const BrowserAddress& address, std::string_view path) {
  std::string host = probeHost(address);
  if (host.find(':') != std::string::npos) host = "[" + host + "]";
  return fmt::format("ws://{}:{}{}", host, address.port, path);
}

Result<std::string> locateByProfile(const BrowserTarget& target, BrowserAddress address) {
  std::string file = target.profile + "/DevToolsActivePort";
  std::ifstream in(file);
  if (!in)
    return failf(ErrorKind::connectionClosed,
                 "cannot read {}: {} (is the browser running with --user-data-dir={} and "
                 "--remote-debugging-port?)",
                 file, std::strerror(errno), target.profile);
  std::stringstream text;
  text << in.rdbuf();
  auto active = parseActivePort(text.str(), file);
  if (!active) return fail(active.error());
  // The file's port replaces the one in the target's URL, which is why the address is taken by
  // value; the checks below and the result all use the new one.
  address.port = active->port;
  // Only the browser that wrote the file will do: a stale file's port may be anybody's now.
  auto refused = [&](std::string_view found) {
    return Error{fmt::format("{} names the browser at {}{}, but what answers there is not it: {}",
                             file, endpointAt(address, ""), active->path, found),
                 ErrorKind::connectionClosed};
  };
  if (!checkChromeRunning(address.host, address.port))
    return fail(refused("nothing accepts connections on the port"));
  // Must stay ahead of announcedEndpoint, so that nothing is requested from a port whose owner
  // check failed.
  if (auto held = cdp::checkPortOwner(target.owner, address.port); !held) return fail(held.error());
  auto announced = announcedEndpoint(address);
  if (!announced) return fail(refused(announced.error().message));
  // The path carries the browser's ID, so it tells two browsers on one port apart: a file naming
  // /devtools/browser/a1 is refused when the port announces /devtools/browser/b2.
  if (announced->encoded_path() != active->path)
    return fail(refused(fmt::format("it announces {}", std::string(announced->encoded_path()))));
  return endpointAt(address, active->path);
}

}  // namespace

bool checkChromeRunning(const std::string& host, int port) {
  return tcpReachable(host, port, kReachabilityLimit);
}

// Looks at the status alone, and no reply counts as false. Another web server answering 200 passes
// here and is turned down only when announcedEndpoint reads the body.
bool checkChromeDevTools(const std::string& host, int port) {
  auto reply = httpGet(host, port, "/json/version", kProbeLimit);
  return reply && reply->status == 200;
}

Result<BrowserAddress> parseBrowserUrl(std::string_view url) {
  auto parsed = boost::urls::parse_uri(url);
  if (!parsed) return failf("\"{}\" is not a URL: {}", url, parsed.error().message());
  BrowserAddress address;
  std::string scheme(parsed->scheme());
  if (scheme != "http" && scheme != "ws")
    return failf("\"{}\": the scheme must be http or ws, not {}", url, scheme);
  address.host = std::string(parsed->host_address());
  if (address.host.empty()) return failf("\"{}\" names no host", url);
  if (!parsed->has_port() || parsed->port_number() == 0) return failf("\"{}\" names no port", url);
  address.port = parsed->port_number();
  std::string path(parsed->path());
  if (scheme == "ws") {
    if (path.empty() || path == "/")
      return failf("\"{}\" names no browser path (ws://host:port/devtools/browser/ID)", url);
    address.path = std::move(path);
  } else if (!path.empty() && path != "/") {
    return failf("\"{}\": an http URL names the DevTools endpoint only (http://host:port)", url);
  }
  // BrowserAddress has no field for these parts, so they are refused instead of being dropped
  // silently.
  if (parsed->has_query() || parsed->has_fragment() || parsed->has_userinfo())
    return failf("\"{}\" may have no user, query or fragment", url);
  return address;
}

Result<ActivePort> parseActivePort(std::string_view text, const std::string& file) {
  auto bad = [&] {
    return Error{fmt::format("{} does not hold a port and a /devtools/browser/ path", file),
                 ErrorKind::connectionClosed};
  };
  // The line break after the port is required: without one there is no path line, as when the file
  // is only partly written.
  size_t end = text.find('\n');
  if (end == std::string_view::npos) return fail(bad());
  std::string_view portLine = text.substr(0, end);
  std::string_view pathLine = text.substr(end + 1);
  // The path's own line break is optional: when none is found, substr takes the rest. Later lines
  // are ignored.
  pathLine = pathLine.substr(0, pathLine.find('\n'));
  if (!portLine.empty() && portLine.back() == '\r') portLine.remove_suffix(1);
  if (!pathLine.empty() && pathLine.back() == '\r') pathLine.remove_suffix(1);
  ActivePort active;
  auto [stop, ec] =
      std::from_chars(portLine.data(), portLine.data() + portLine.size(), active.port);
  // The number must fill its whole line, so "9222x" and an empty line both fail. The path needs
  // something after the prefix, since the bare prefix names no browser.
  if (ec != std::errc() || stop != portLine.data() + portLine.size() || active.port < 1 ||
      active.port > 65535 || !pathLine.starts_with("/devtools/browser/") ||
      pathLine.size() == std::string_view("/devtools/browser/").size())
    return fail(bad());
  active.path = std::string(pathLine);
  return active;
}

Error browserConnectFailed(const BrowserTarget& target, std::string_view endpoint,
                           const Error& cause) {
  // Named as the target names its host, on the port connected to (a profile's own).
  auto address = parseBrowserUrl(target.url).value_or(BrowserAddress{"localhost", kBrowserPort});
  if (auto connected = parseBrowserUrl(endpoint)) address.port = connected->port;
  return Error{
      fmt::format("Chromium DevTools is responding on {1} but {2} connection failed: {3}\n\n"
                  "This is unexpected. Try restarting Chromium with:\n"
                  "  chromium --remote-debugging-port={0} --user-data-dir=/tmp/chromium-debug &",
                  address.port, where(address), cdp::Browser::kClientName, cause.message)};
}

Result<std::string> locateBrowser(const BrowserTarget& target) {
  auto parsed = parseBrowserUrl(target.url);
  if (!parsed) return fail(parsed.error());
  const BrowserAddress& address = *parsed;
  // This check needs only the host, so it runs before the profile's file is read or a connection
  // is tried.
  if (!target.owner.empty())
    if (auto local = cdp::checkOwnerHost(address.host); !local) return fail(local.error());
  // A profile wins over a path in the URL: from here only the URL's host is used.
  if (!target.profile.empty()) return locateByProfile(target, address);

  // The order decides which failure the user reads: nothing listening, then the wrong owner, then
  // something that is not DevTools.
  if (!checkChromeRunning(address.host, address.port)) return fail(notRunning(address));
  if (auto held = cdp::checkPortOwner(target.owner, address.port); !held) return fail(held.error());
  if (!address.path.empty()) return endpointAt(address, address.path);
  if (!checkChromeDevTools(address.host, address.port)) return fail(notDevTools(address));
  auto announced = announcedEndpoint(address);
  // Reached when /json/version answered 200 just before but the second request failed or its body
  // gave no usable URL, hence a text of its own beside notDevTools.
  if (!announced)
    return fail(wrap(fmt::format("Chromium DevTools is responding on {} but its WebSocket "
                                 "endpoint could not be resolved",
                                 where(address)),
                     announced.error()));
  return endpointAt(address, announced->encoded_path());
}

}  // namespace brovik
