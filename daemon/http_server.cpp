/*
 * Serves HTTP/1.1 over blocking sockets, with a detached thread for each accepted connection. The
 * accept loop in `serve` registers a connection and starts its thread, which loops in
 * `serveConnection`: read a header, run the guard, call the handler for the path, then go round
 * again or close. Request and response objects are thin views over the one HttpConnection, whose
 * parser and flags they share. Replying also settles whether the connection survives, so handlers
 * should read the body they need before they reply. `mu_` ties `stop`, the accept loop and the
 * ending threads together.
 */
#include "daemon/http_server.h"

#include <sys/socket.h>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <charconv>
#include <condition_variable>
#include <thread>

namespace brovik {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

// Unconsumed request bodies up to this size are read and dropped so the connection can be
// kept alive; larger ones end the connection after the reply.
constexpr uint64_t kDrainLimit = 256 * 1024;
// Socket read size while a body streams in.
constexpr size_t kBodyReadSize = 64 * 1024;

}  // namespace

// State of one client connection, used by its own thread; `stop` touches only the socket's
// descriptor, from another thread. The parser and the per-request flags are reset for each
// request, while `broken` stays set once raised.
struct HttpConnection {
  explicit HttpConnection(tcp::socket s) : socket(std::move(s)) {}

  tcp::socket socket;
  // Kept across requests, since a read may already have pulled in the start of the next request.
  beast::flat_buffer buffer;
  std::optional<http::request_parser<http::buffer_body>> parser;
  bool responded = false;
  bool keepAlive = false;
  bool continueSent = false;
  bool broken = false;  // the socket failed; stop after this request

  const http::request<http::buffer_body>& request() const { return parser->get(); }

  // Sends the interim reply at most once per request, and only when the body is first read, so a
  // handler that refuses a large upload can answer before the client sends it.
  void sendContinueIfAsked() {
    if (continueSent) return;
    continueSent = true;
    auto expect = request()[http::field::expect];
    if (!beast::iequals(expect, "100-continue")) return;
    static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
    beast::error_code ec;
    asio::write(socket, asio::buffer(kContinue.data(), kContinue.size()), ec);
    if (ec) broken = true;
  }

  // Points the parser's body at the caller's memory and reads until that is full or the body ends.
  // Returns 0 at the end of the body, and also for a zero `size`, so callers that loop must pass a
  // real buffer.
  Result<size_t> readSome(char* out, size_t size) {
    if (parser->is_done() || size == 0) return size_t{0};
    sendContinueIfAsked();
    auto& body = parser->get().body();
    body.data = out;
    body.size = size;
    // Beast reads as much as the buffer has room for: without room, a large body would come
    // in 512-byte reads.
    if (buffer.capacity() < kBodyReadSize) buffer.reserve(kBodyReadSize);
    beast::error_code ec;
    http::read(socket, buffer, *parser, ec);
    // The parser reports need_buffer when `out` is full and more body remains; that is the normal
    // end of a partial read, not a failure.
    if (ec == http::error::need_buffer) ec = {};
    if (ec) {
      broken = true;
      return fail(ec.message());
    }
    // The parser lowers `body.size` as it fills `out`: with a size of 8192 and 10 body bytes left,
    // it ends at 8182 and this returns 10.
    return size - body.size;
  }

  // Reads and drops a small rest of the body, so the connection can serve the next request.
  bool drain() {
    if (parser->is_done()) return true;
    auto length = parser->content_length_remaining();
    // A chunked body has no known remaining length, so it is never drained and the connection
    // closes after the reply. With a Content-Length, what counts is the part still unread, not the
    // whole body.
    if (!length || *length > kDrainLimit) return false;
    char scratch[8192];
    while (!parser->is_done()) {
      auto got = readSome(scratch, sizeof scratch);
      if (!got || *got == 0) return parser->is_done();
    }
    return true;
  }

  // Must run before the reply header is written, because the result goes into that header. `drain`
  // comes last in the chain so that nothing is read for a connection that will close anyway.
  bool decideKeepAlive() {
    keepAlive = !broken && request().keep_alive() && drain();
    return keepAlive;
  }
};

// ---- HttpRequest ---------------------------------------------------------------------------

std::string_view HttpRequest::method() const { return connection_.request().method_string(); }

std::string_view HttpRequest::target() const { return connection_.request().target(); }

// Without a "?", `find` gives npos and `substr` returns the whole target. "/a?x=1" gives "/a" here
// and "x=1" from `query`.
std::string_view HttpRequest::path() const {
  auto t = target();
  return t.substr(0, t.find('?'));
}

std::string_view HttpRequest::query() const {
  auto t = target();
  auto q = t.find('?');
  return q == std::string_view::npos ? std::string_view() : t.substr(q + 1);
}

// The view points into the parser's message, so it must not be kept past the current request.
std::string_view HttpRequest::header(std::string_view name) const {
  return connection_.request()[name];
}

bool HttpRequest::hasHeader(std::string_view name) const {
  return connection_.request().find(name) != connection_.request().end();
}

// Empty when the request declares no length, as with a chunked body.
std::optional<uint64_t> HttpRequest::contentLength() const {
  auto length = connection_.parser->content_length();
  if (!length) return std::nullopt;
  return *length;
}

// A declared length over the limit fails before any body is read. The check is repeated in the
// loop for chunked bodies, which declare none. A body of exactly `limit` bytes passes.
Result<std::string> HttpRequest::readBody(size_t limit) {
  std::string body;
  if (auto length = contentLength()) {
    if (*length > limit) return failf("request body larger than {} bytes", limit);
    body.reserve(*length);
  }
  char chunk[64 * 1024];
  for (;;) {
    auto got = connection_.readSome(chunk, sizeof chunk);
    if (!got) return fail(got.error());
    if (*got == 0) break;
    // Tested before appending, so `body` never grows past the limit: with limit 10 and 8 bytes
    // held, a further 3 fail.
    if (body.size() + *got > limit) return failf("request body larger than {} bytes", limit);
    body.append(chunk, *got);
  }
  return body;
}

Result<size_t> HttpRequest::readSome(char* out, size_t size) {
  return connection_.readSome(out, size);
}

bool HttpRequest::bodyDone() const { return connection_.parser->is_done(); }

// ---- HttpResponse --------------------------------------------------------------------------

void HttpResponse::send(unsigned status, std::string_view contentType, std::string body,
                        const Headers& headers) {
  // The first reply wins: a second `send` is silently ignored.
  if (connection_.responded) return;
  connection_.responded = true;
  http::response<http::string_body> reply{static_cast<http::status>(status),
                                          connection_.request().version()};
  if (!contentType.empty()) reply.set(http::field::content_type, contentType);
  // `set` replaces a field of the same name, so a Content-Type given in `headers` overrides
  // `contentType`.
  for (const auto& [name, value] : headers) reply.set(name, value);
  reply.body() = std::move(body);
  reply.keep_alive(connection_.decideKeepAlive());
  reply.prepare_payload();
  beast::error_code ec;
  http::write(connection_.socket, reply, ec);
  if (ec) connection_.broken = true;  // the client went away; nothing more to do
}

void HttpResponse::sendText(unsigned status, std::string_view text) {
  std::string body(text);
  body += '\n';
  send(status, "text/plain; charset=utf-8", std::move(body),
       {{"X-Content-Type-Options", "nosniff"}});
}

// Writes only the header; the caller then owes exactly `length` bytes through `write`, which does
// not count them. A false result means a reply had already begun or the header could not be sent.
bool HttpResponse::start(unsigned status, const Headers& headers, uint64_t length) {
  if (connection_.responded) return false;
  connection_.responded = true;
  http::response<http::empty_body> reply{static_cast<http::status>(status),
                                         connection_.request().version()};
  for (const auto& [name, value] : headers) reply.set(name, value);
  reply.content_length(length);
  reply.keep_alive(connection_.decideKeepAlive());
  http::response_serializer<http::empty_body> serializer{reply};
  beast::error_code ec;
  http::write_header(connection_.socket, serializer, ec);
  if (ec) connection_.broken = true;
  return !ec;
}

bool HttpResponse::write(std::string_view chunk) {
  if (connection_.broken) return false;
  beast::error_code ec;
  asio::write(connection_.socket, asio::buffer(chunk.data(), chunk.size()), ec);
  if (ec) connection_.broken = true;
  return !ec;
}

bool HttpResponse::started() const { return connection_.responded; }

// Marks the connection as failed, so later writes return false and `serveConnection` ends it even
// if the header promised keep-alive.
void HttpResponse::abort() { connection_.broken = true; }

// ---- HttpServer ----------------------------------------------------------------------------

Result<std::pair<std::string, std::string>> splitHostPort(std::string_view address) {
  auto missingPort = [&] { return failf("address {}: missing port in address", address); };
  if (!address.empty() && address.front() == '[') {
    auto close = address.find(']');
    if (close == std::string_view::npos)
      return failf("address {}: missing ']' in address", address);
    if (close + 1 >= address.size() || address[close + 1] != ':') return missingPort();
    // For "[::1]:8080" the bracket closes at index 4, giving host "::1" and port "8080".
    return std::pair{std::string(address.substr(1, close - 1)),
                     std::string(address.substr(close + 2))};
  }
  // An empty host or port is accepted here: ":8080" gives an empty host, which `serve` takes as
  // every local address.
  auto colon = address.rfind(':');
  if (colon == std::string_view::npos) return missingPort();
  if (address.substr(0, colon).find(':') != std::string_view::npos)
    return failf("address {}: too many colons in address", address);
  return std::pair{std::string(address.substr(0, colon)), std::string(address.substr(colon + 1))};
}

HttpServer::HttpServer(std::string address)
    : address_(std::move(address)), ioc_(std::make_unique<asio::io_context>()) {}

// `running_` counts connection threads only, so `serve` must have returned before the server is
// destroyed.
HttpServer::~HttpServer() {
  stop();
  // Connection threads use this object until they end.
  std::unique_lock lock(mu_);
  idle_.wait(lock, [&] { return running_ == 0; });
}

// A later handler for the same path replaces the earlier one. Connection threads read `routes_`
// without a lock, so register routes before calling `serve`.
void HttpServer::route(std::string path, RouteHandler handler) {
  routes_.insert_or_assign(std::move(path), std::move(handler));
}

Error HttpServer::serve() {
  auto parts = splitHostPort(address_);
  if (!parts) return wrap("listen tcp", parts.error());
  auto [host, portText] = *parts;
  int port = -1;
  auto [end, ec] = std::from_chars(portText.data(), portText.data() + portText.size(), port);
  // The end check rejects trailing text such as "80a", and the range check rejects "-1" and
  // "70000".
  if (ec != std::errc() || end != portText.data() + portText.size() || port < 0 || port > 65535)
    return Error{fmt::format("listen tcp: address {}: invalid port", address_)};

  asio::io_context& ioc = *ioc_;
  tcp::endpoint endpoint;
  if (host.empty()) {
    endpoint = tcp::endpoint(tcp::v6(), static_cast<unsigned short>(port));
  } else {
    tcp::resolver resolver(ioc);
    beast::error_code rec;
    auto found = resolver.resolve(host, portText, rec);
    if (rec || found.empty())
      return Error{
          fmt::format("listen tcp: lookup {}: {}", host, rec ? rec.message() : "no such host")};
    endpoint = found.begin()->endpoint();
    for (const auto& entry : found)  // a name with both families listens on its IPv4 address
      if (entry.endpoint().address().is_v4()) {
        endpoint = entry.endpoint();
        break;
      }
  }

  tcp::acceptor acceptor(ioc);
  beast::error_code aec;
  acceptor.open(endpoint.protocol(), aec);
  // Clearing v6_only lets an IPv6 listener take IPv4 clients too, which the empty-host case relies
  // on. It must be set before `bind`. Each step runs only if the previous ones succeeded, so `aec`
  // keeps the first error.
  if (!aec && endpoint.address().is_v6()) acceptor.set_option(asio::ip::v6_only(false), aec);
  if (!aec) acceptor.set_option(asio::socket_base::reuse_address(true), aec);
  if (!aec) acceptor.bind(endpoint, aec);
  if (!aec) acceptor.listen(asio::socket_base::max_listen_connections, aec);
  if (aec) return Error{fmt::format("listen tcp {}: bind: {}", address_, aec.message())};
  // Asks the socket rather than reusing `port`, since with port 0 the system picks the number.
  boundPort_ = acceptor.local_endpoint().port();

  {
    // Checking `stopped_` and publishing the descriptor under one lock means that either this sees
    // an earlier `stop`, or a later `stop` finds the listener to shut down.
    std::lock_guard lock(mu_);
    if (stopped_) return Error{std::string(kServerClosed)};
    listenFd_ = acceptor.native_handle();
  }
  for (;;) {
    beast::error_code cec;
    tcp::socket socket(ioc);
    acceptor.accept(socket, cec);
    {
      std::lock_guard lock(mu_);
      // Tested before `cec`, because `stop` makes `accept` fail and that must end the loop rather
      // than be retried.
      if (stopped_) {
        listenFd_ = -1;
        return Error{std::string(kServerClosed)};
      }
    }
    if (cec) {
      // Out of descriptors and the like: back off briefly, as a busy server would.
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      continue;
    }
    socket.set_option(tcp::no_delay(true), cec);
    auto connection = std::make_shared<HttpConnection>(std::move(socket));
    {
      // Counted before the thread starts, so its decrement cannot come first.
      std::lock_guard lock(mu_);
      open_.insert(connection);
      ++running_;
    }
    // The count drops only after `forget` has closed the socket. Notifying with `mu_` held keeps
    // the waiting destructor from finishing while `idle_` is still in use.
    std::thread([this, connection] {
      serveConnection(connection);
      forget(connection);
      std::lock_guard lock(mu_);
      if (--running_ == 0) idle_.notify_all();
    }).detach();
  }
}

void HttpServer::serveConnection(std::shared_ptr<HttpConnection> connection) {
  for (;;) {
    // A parser handles a single message, so each request gets a new one.
    connection->parser.emplace();
    connection->parser->header_limit(1 << 20);
    // Lifts the parser's own body limit; the size is bounded by the limit given to `readBody`, and
    // a handler using `readSome` must do its own counting.
    connection->parser->body_limit(boost::none);
    connection->responded = false;
    connection->continueSent = false;
    connection->keepAlive = false;

    beast::error_code ec;
    http::read_header(connection->socket, connection->buffer, *connection->parser, ec);
    if (ec) {
      // A malformed header gets the standard reply; a closed or reset socket gets nothing.
      if (connection->parser->got_some() && ec != http::error::end_of_stream &&
          ec != asio::error::eof && ec != asio::error::connection_reset) {
        static constexpr std::string_view kBadRequest =
            "HTTP/1.1 400 Bad Request\r\nContent-Type: text/plain; charset=utf-8\r\n"
            "Connection: close\r\n\r\n400 Bad Request";
        beast::error_code ignored;
        asio::write(connection->socket, asio::buffer(kBadRequest.data(), kBadRequest.size()),
                    ignored);
      }
      return;
    }

    HttpRequest request(*connection);
    HttpResponse response(*connection);
    // A guard that returns false has already replied, so routing is skipped, but the connection
    // may still serve another request.
    if (!guard_ || guard_(request, response)) {
      auto route = routes_.find(request.path());
      if (route == routes_.end())
        response.sendText(404, "404 page not found");
      else
        route->second(request, response);
    }
    // A handler that wrote nothing (its client went away mid-body) ends the connection.
    if (!response.started() || !connection->keepAlive || connection->broken) return;
  }
}

// Erasing and closing under the same lock keeps `stop`, which walks `open_`, from calling shutdown
// on a descriptor that is closed and perhaps reused.
void HttpServer::forget(const std::shared_ptr<HttpConnection>& connection) {
  beast::error_code ignored;
  connection->socket.shutdown(tcp::socket::shutdown_both, ignored);
  std::lock_guard lock(mu_);
  open_.erase(connection);
  connection->socket.close(ignored);
}

// Returns without waiting for the threads to finish; the destructor does that. Repeated calls do
// nothing.
Status HttpServer::stop() {
  std::lock_guard lock(mu_);
  if (stopped_) return {};
  stopped_ = true;
  // shutdown(2) wakes the threads blocked in accept and read; they then close their sockets.
  if (listenFd_ >= 0) ::shutdown(listenFd_, SHUT_RDWR);
  for (const auto& connection : open_) ::shutdown(connection->socket.native_handle(), SHUT_RDWR);
  return {};
}

}  // namespace brovik
