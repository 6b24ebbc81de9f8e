#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "daemon/base/error.h"
#include "daemon/http/listeners.h"
#include "daemon/http/routes.h"

namespace boost::asio {
class io_context;
}

namespace brovik {

struct HttpConnection;

// Why a request body could not be read.
struct BodyError {
  enum class Kind {
    tooLarge,    // more than the caller's limit
    malformed,   // bad chunk framing, or the body ended short of its length
    clientGone,  // the connection failed or went quiet: nothing can be sent back
  };
  Kind kind;
  std::string message;
};

// One request as the handler sees it: the header is read; the body is read on demand, whole
// or in chunks, straight from the socket.
class HttpRequest {
 public:
  explicit HttpRequest(HttpConnection& connection) : connection_(connection) {}

  std::string_view method() const;
  std::string_view target() const;  // path and query as sent
  std::string_view path() const;
  std::string_view query() const;  // without the "?"
  // The segment of the path that the route's "{name}" took, percent-decoded ("" when none).
  std::string_view pathValue(std::string_view name) const;
  // Set by the server from the route the path reached.
  void setPathValues(PathValues values) { pathValues_ = std::move(values); }
  // The value of a header field ("" when absent) and whether it is present.
  std::string_view header(std::string_view name) const;
  bool hasHeader(std::string_view name) const;
  std::optional<uint64_t> contentLength() const;
  // The request's id: its X-Request-Id when acceptable (request_id.h), else one made for it.
  // Every reply to the request carries it.
  const std::string& requestId() const;

  // The whole body, failing when it is larger than `limit` bytes.
  std::expected<std::string, BodyError> readBody(size_t limit);
  // Up to `size` bytes of the body into `out`; 0 once the body is done.
  Result<size_t> readSome(char* out, size_t size);
  bool bodyDone() const;

  // Whether the client closed its end (or the connection failed) since the request came: a
  // cheap look at the socket that takes nothing from it. Bytes of a next request waiting on a
  // kept-alive connection mean the client is still there.
  bool clientGone() const;

  // Whether the request came over a Unix socket, whose file permissions already decided who
  // may connect.
  bool overUnixSocket() const;

 private:
  HttpConnection& connection_;
  PathValues pathValues_;
};

// The reply to one request: either whole with `send`, or streamed with `start` + `write` or
// `writeFile`.
class HttpResponse {
 public:
  using Headers = std::vector<std::pair<std::string, std::string>>;

  explicit HttpResponse(HttpConnection& connection) : connection_(connection) {}

  void send(unsigned status, std::string_view contentType, std::string body,
            const Headers& headers = {});
  // A plain-text error reply: the text and a newline, with "nosniff" and `headers`.
  void sendText(unsigned status, std::string_view text, const Headers& headers = {});
  // Status line and headers of a streamed body of `length` bytes; false if the client is gone.
  bool start(unsigned status, const Headers& headers, uint64_t length);
  // Status line and headers of a body without a length that ends with the connection (an
  // event stream): the connection closes after this reply. False if the client is gone.
  bool startUnbounded(unsigned status, const Headers& headers);
  bool write(std::string_view chunk);
  // Writes `length` bytes of the open file `fd`, from its start, as the body begun by `start`,
  // never waiting longer than the transfer timeout for the client to take more. Fails with
  // "read <name>: ..." when the file fails or ends short of `length`, and with "write to
  // client: connection lost" when the client is gone or stopped reading.
  Status writeFile(int fd, uint64_t length, std::string_view name);
  bool started() const;
  // Closes the connection after this reply: the way to tell the client a streamed body fell
  // short of its length.
  void abort();

 private:
  HttpConnection& connection_;
};

using RouteHandler = std::function<void(HttpRequest&, HttpResponse&)>;
// Why the server itself turned a client away, before any route saw its request.
enum class HttpRefusal {
  connectionLimit,  // maxConnections were open (503)
  threadLimit,      // no thread could be started for the connection (503)
  headerTooLarge,   // the header passed headerLimit (431)
  headerTimeout,    // the header did not arrive within headerTimeout (408)
};
// Told of each refusal, on the thread that refused; must not block.
using RefusalObserver = std::function<void(HttpRefusal)>;
// Runs before routing; returns false when it has already replied (the request is refused).
using RequestGuard = std::function<bool(HttpRequest&, HttpResponse&)>;

// How long and how much the server waits for and takes from a client.
struct HttpLimits {
  // The whole request header must arrive this soon after it is first awaited.
  std::chrono::milliseconds headerTimeout = std::chrono::seconds(10);
  // A keep-alive connection with no next request is closed after this long.
  std::chrono::milliseconds idleTimeout = std::chrono::seconds(60);
  // A body being read, or a reply being written, fails after this long without progress.
  std::chrono::milliseconds transferTimeout = std::chrono::seconds(60);
  // Request line and header fields together; larger gets 431.
  uint32_t headerLimit = 64 * 1024;
  // Open connections; past this, a new connection gets 503 and is closed.
  size_t maxConnections = 1024;
};

// An HTTP/1.1 server: one thread per connection, keep-alive on the same thread, routes by
// exact path or path template (routes.h). Stop closes the listener and every open connection
// at once. Every wait on a client is bounded (see Limits), so quiet or slow clients cannot
// pile up threads and memory.
class HttpServer {
 public:
  static constexpr std::string_view kServerClosed = "http: Server closed";

  using Limits = HttpLimits;
  // Runs a connection's work on a thread of its own; throws std::system_error when no thread
  // can be made. Replaceable so tests can make thread creation fail.
  using ThreadStarter = std::function<void(std::function<void()>)>;

  // `address` is "host:port", "unix:PATH" (a Unix stream socket made at PATH) or "systemd" (the
  // sockets passed by socket activation, TCP and Unix alike).
  explicit HttpServer(std::string address, Limits limits = {});
  ~HttpServer();

  const std::string& address() const { return address_; }
  void route(std::string path, RouteHandler handler);
  void setGuard(RequestGuard guard) { guard_ = std::move(guard); }
  // Set before serve().
  void setRefusalObserver(RefusalObserver observer) { refused_ = std::move(observer); }
  void setThreadStarter(ThreadStarter starter) { startThread_ = std::move(starter); }
  // A header field that every reply carries, from every route and from the server itself (404,
  // 400, 503 refusals); it replaces a field of the same name that a handler set. Call before
  // `serve`.
  void setReplyHeader(std::string name, std::string value) {
    replyHeaders_.emplace_back(std::move(name), std::move(value));
  }
  // The file mode of the socket made for "unix:PATH" (default 0660).
  void setSocketMode(mode_t mode) { socketMode_ = mode; }

  // Listens and serves until `stop`, accepting on the calling thread (and on one more thread
  // for each further socket); returns the listen failure, or "http: Server closed" (kind
  // serverClosed) after `stop`.
  Error serve();
  // The port actually bound (useful with port 0), once serving; of the first TCP socket.
  int boundPort() const { return boundPort_.load(); }
  Status stop();

  // Connections open now, and accepted since start (those refused at once included).
  size_t openConnections() const;
  uint64_t acceptedConnections() const { return accepted_.load(); }

 private:
  friend struct HttpConnection;
  Result<std::vector<Listener>> openListeners();
  Result<Listener> listenTcp();
  void acceptOn(const Listener& listener);
  void serveConnection(std::shared_ptr<HttpConnection> connection);
  void forget(const std::shared_ptr<HttpConnection>& connection);
  // Logs a refused connection, at most once every few seconds with a count (no log flood).
  void noteRefused(std::string_view why);

  std::string address_;
  Limits limits_;
  ThreadStarter startThread_;
  mode_t socketMode_ = 0660;
  std::mutex refusalMu_;  // guards the two fields below: every accept thread refuses
  std::chrono::steady_clock::time_point lastRefusalLog_{};
  int refusedSinceLog_ = 0;
  // Outlives every connection's socket: the destructor waits for the connection threads.
  std::unique_ptr<boost::asio::io_context> ioc_;
  Routes<RouteHandler> routes_;
  RequestGuard guard_;
  HttpResponse::Headers replyHeaders_;  // fixed before serving: read without the lock
  std::atomic<int> boundPort_{0};
  std::atomic<uint64_t> accepted_{0};
  RefusalObserver refused_;
  void noteRefusal(HttpRefusal why) const {
    if (refused_) refused_(why);
  }

  mutable std::mutex mu_;  // guards the fields below
  bool stopped_ = false;
  std::vector<int> listenFds_;
  std::set<std::shared_ptr<HttpConnection>> open_;
  int running_ = 0;  // connection threads still alive
  std::condition_variable idle_;
};

// Splits "host:port" the way the listener reads it: brackets around an IPv6 host, and more
// than one colon outside brackets is an error.
Result<std::pair<std::string, std::string>> splitHostPort(std::string_view address);

}  // namespace brovik
