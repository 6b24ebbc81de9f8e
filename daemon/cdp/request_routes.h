#pragma once

// The mocked requests of one tab: routes that answer the page's requests in the daemon,
// through the Fetch domain of the tab's session. Each paused request is answered on the
// connection's reader thread at once (by the first route that matches, or let go on unchanged),
// so no request ever waits on a client or a command.

#include <re2/re2.h>

#include <boost/json/object.hpp>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "daemon/base/error.h"
#include "daemon/cdp/connection.h"
#include "daemon/cdp/deadline.h"

namespace brovik::cdp {

// Fails for a glob pattern Fetch would read otherwise: empty, or ending in a lone '\'.
Status checkGlob(std::string_view pattern);
// Fails unless `reason` is one of Fetch's Network.ErrorReason names ("Failed", "Aborted", ...).
Status checkErrorReason(std::string_view reason);
const std::vector<std::string>& errorReasons();

struct RequestRoute {
  enum class Kind { abort, fulfill, resume };
  std::string id;       // "route-<n>", unique in the tab
  std::string pattern;  // a glob as Fetch reads it, or an RE2 expression when `regex`
  bool regex = false;
  Kind kind = Kind::fulfill;
  std::string errorReason;  // abort
  int status = 200;         // fulfil
  // fulfil: the response's headers; continue: headers replacing the request's of the same
  // name (an empty value drops one).
  std::vector<std::pair<std::string, std::string>> headers;
  std::string bodyBase64;  // fulfil: the body, as the browser takes it
  size_t bodySize = 0;     // its bytes
  std::string bodySource;  // "text", "base64" or the file's path, for the listing
  // continue: what replaces the request's own; empty keeps it.
  std::string method, url;
  std::optional<std::string> postData;
  uint64_t hits = 0;  // requests it answered
};

std::string_view kindName(RequestRoute::Kind kind);

class RequestRoutes : public std::enable_shared_from_this<RequestRoutes> {
 public:
  static constexpr size_t kMaxRoutes = 100;

  RequestRoutes(std::shared_ptr<Connection> connection, std::string sessionId);
  ~RequestRoutes();
  RequestRoutes(const RequestRoutes&) = delete;
  RequestRoutes& operator=(const RequestRoutes&) = delete;

  // Adds `route` after the others (it gets its ID here) and has the browser pause what any
  // route may match. Fails, keeping the routes as they were, for a bad regex, one route too
  // many, or a browser that refuses.
  Result<RequestRoute> add(RequestRoute route, const Deadline& deadline);
  // Removes the route `id`, or every route when `id` is empty; gives how many went.
  Result<size_t> remove(const std::string& id, const Deadline& deadline);
  std::vector<RequestRoute> list() const;

 private:
  struct Entry {
    RequestRoute route;
    std::shared_ptr<const RE2> expression;  // for a regex route
  };
  // The Fetch.enable patterns of `entries` ("*" once any regex is among them).
  static boost::json::array fetchPatterns(const std::vector<Entry>& entries);
  // Tells the browser what to pause for `entries` (nothing pauses when empty).
  Status apply(const std::vector<Entry>& entries, const Deadline& deadline);
  void onPaused(const boost::json::object& params);

  std::shared_ptr<Connection> connection_;
  std::string session_;
  std::mutex changeMu_;  // one change (add, remove) at a time, with its Fetch.enable
  mutable std::mutex mu_;
  std::vector<Entry> entries_;
  uint64_t nextId_ = 1;
  std::shared_ptr<Subscription> subscription_;
};

}  // namespace brovik::cdp
