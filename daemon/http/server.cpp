#include "daemon/http/server.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <charconv>
#include <condition_variable>
#include <sstream>
#include <system_error>
#include <thread>

#include "daemon/base/log.h"
#include "daemon/base/memory_release.h"
#include "daemon/base/sys_error.h"
#include "daemon/http/request_id.h"

namespace brovik {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
// A connection's socket: TCP or Unix, whichever listener it came from.
using Socket = asio::generic::stream_protocol::socket;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

namespace {

// Unconsumed request bodies up to this size are read and dropped so the connection can be
// kept alive; larger ones end the connection after the reply.
constexpr uint64_t kDrainLimit = 256 * 1024;
// Socket read size while a body streams in.
constexpr size_t kBodyReadSize = 64 * 1024;
// After an error reply the rest of the request is read and dropped for this long before the
// socket closes, so the client reads the reply instead of a reset.
constexpr milliseconds kLingerTime{1000};
constexpr size_t kLingerBytes = 1024 * 1024;
// Read and send size of a file body: few system calls, and small enough to stay in the cache.
constexpr size_t kFileBufferSize = size_t{256} << 10;
// Refused connections are logged at most this often.
constexpr auto kRefusalLogInterval = std::chrono::seconds(10);

// The server's own fields (HttpServer::setReplyHeader), added last to every reply written.
void addServerFields(http::fields& reply, const HttpResponse::Headers& fields) {
  for (const auto& [name, value] : fields) reply.set(name, value);
}

// A plain-text reply that ends the connection, for answers given before any handler runs.
std::string closingReply(unsigned status, std::string_view text,
                         const HttpResponse::Headers& serverFields) {
  http::response<http::string_body> reply{static_cast<http::status>(status), 11};
  reply.set(http::field::content_type, "text/plain; charset=utf-8");
  reply.set("X-Content-Type-Options", "nosniff");
  addServerFields(reply, serverFields);
  reply.keep_alive(false);
  reply.body() = std::string(text) + "\n";
  reply.prepare_payload();
  std::ostringstream out;
  out << reply;
  return out.str();
}

// Answers a connection no thread will serve, from the accepting thread: without blocking,
// best effort, then closed.
void refuseConnection(Socket& socket, unsigned status, std::string_view text,
                      const HttpResponse::Headers& serverFields) {
  beast::error_code ec;
  socket.non_blocking(true, ec);
  char scratch[4096];
  while (!ec && socket.read_some(asio::buffer(scratch), ec) > 0) {
  }
  auto reply = closingReply(status, text, serverFields);
  ec = {};
  socket.write_some(asio::buffer(reply), ec);
  socket.shutdown(Socket::shutdown_send, ec);
  socket.close(ec);
}

}  // namespace

// The connection's socket with every wait bounded: a read waits until the read deadline and
// at most `readIdle` for its next byte; a write at most `writeIdle` for room. Beast reads and
// writes through it as through the socket.
class TimedSocket {
 public:
  using executor_type = Socket::executor_type;

  explicit TimedSocket(Socket socket) : socket_(std::move(socket)) {}
  executor_type get_executor() { return socket_.get_executor(); }
  Socket& socket() { return socket_; }

  void limitReads(Clock::time_point deadline, milliseconds idle) {
    readDeadline_ = deadline;
    readIdle_ = idle;
  }
  void limitWrites(milliseconds idle) { writeIdle_ = idle; }

  // Waits until there is something to read; false on timeout or failure.
  bool waitReadable(milliseconds limit) {
    beast::error_code ec;
    return wait(POLLIN, Clock::now() + limit, ec);
  }
  // Waits as a write does for room to write; false on timeout or failure.
  bool waitWritable() {
    beast::error_code ec;
    return wait(POLLOUT, Clock::now() + writeIdle_, ec);
  }

  template <class Buffers>
  size_t read_some(const Buffers& buffers, beast::error_code& ec) {
    auto deadline = std::min(readDeadline_, Clock::now() + readIdle_);
    if (!wait(POLLIN, deadline, ec)) return 0;
    return socket_.read_some(buffers, ec);
  }
  // A reply nearly always finds room in the socket: it is tried at once, and the bounded wait
  // comes only when the socket is full.
  template <class Buffers>
  size_t write_some(const Buffers& buffers, beast::error_code& ec) {
    if (size_t n = writeNow(buffers, ec); n > 0 || ec) return n;
    if (!wait(POLLOUT, Clock::now() + writeIdle_, ec)) return 0;
    return socket_.write_some(buffers, ec);
  }
  template <class Buffers>
  size_t read_some(const Buffers& buffers) {
    beast::error_code ec;
    auto n = read_some(buffers, ec);
    if (ec) throw beast::system_error(ec);
    return n;
  }
  template <class Buffers>
  size_t write_some(const Buffers& buffers) {
    beast::error_code ec;
    auto n = write_some(buffers, ec);
    if (ec) throw beast::system_error(ec);
    return n;
  }

 private:
  // Writes what fits without waiting; 0 without an error when nothing does (or nothing was
  // given).
  template <class Buffers>
  size_t writeNow(const Buffers& buffers, beast::error_code& ec) {
    constexpr size_t kParts = 16;
    iovec parts[kParts];
    size_t count = 0;
    for (auto it = asio::buffer_sequence_begin(buffers);
         it != asio::buffer_sequence_end(buffers) && count < kParts; ++it) {
      asio::const_buffer part(*it);
      if (part.size() > 0) parts[count++] = {const_cast<void*>(part.data()), part.size()};
    }
    if (count == 0) return 0;
    msghdr message{};
    message.msg_iov = parts;
    message.msg_iovlen = count;
    for (;;) {
      ssize_t n = ::sendmsg(socket_.native_handle(), &message, MSG_DONTWAIT | MSG_NOSIGNAL);
      if (n >= 0) return static_cast<size_t>(n);
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK)
        ec = beast::error_code(errno, beast::system_category());
      return 0;
    }
  }

  bool wait(short events, Clock::time_point deadline, beast::error_code& ec) {
    for (;;) {
      auto left = std::chrono::ceil<milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) {
        ec = beast::error::timeout;
        return false;
      }
      pollfd entry{socket_.native_handle(), events, 0};
      int ready = ::poll(&entry, 1, static_cast<int>(std::min<long long>(left, 1 << 30)));
      if (ready > 0) return true;  // readable, writable, or failed: the call itself will tell
      if (ready < 0 && errno != EINTR) {
        ec = beast::error_code(errno, beast::system_category());
        return false;
      }
    }
  }

  Socket socket_;
  Clock::time_point readDeadline_ = Clock::time_point::max();
  milliseconds readIdle_{std::chrono::seconds(60)};
  milliseconds writeIdle_{std::chrono::seconds(60)};
};

struct HttpConnection {
  HttpConnection(Socket s, bool overUnix, milliseconds writeIdle,
                 const HttpResponse::Headers& fields)
      : stream(std::move(s)), unixSocket(overUnix), serverFields(fields) {
    stream.limitWrites(writeIdle);
  }

  TimedSocket stream;
  const bool unixSocket;
  const HttpResponse::Headers& serverFields;  // the server's, outliving the connection
  beast::flat_buffer buffer;
  std::optional<http::request_parser<http::buffer_body>> parser;
  bool responded = false;
  bool keepAlive = false;
  bool continueSent = false;
  bool broken = false;                       // the socket failed; stop after this request
  size_t transferred = 0;                    // body and reply bytes of this request
  std::optional<BodyError::Kind> bodyFault;  // why the last body read failed
  // Bytes of the body still to come once it is read past the parser (see readSome).
  std::optional<uint64_t> rawLeft;
  std::string requestId;  // the request's X-Request-Id, echoed on its reply

  // Every reply to a request carries its id and the server's own fields.
  template <class Reply>
  void stamp(Reply& reply) const {
    reply.set(kRequestIdHeader, requestId);
    addServerFields(reply, serverFields);
  }

  Socket& socket() { return stream.socket(); }
  const http::request<http::buffer_body>& request() const { return parser->get(); }

  void sendContinueIfAsked() {
    if (continueSent) return;
    continueSent = true;
    auto expect = request()[http::field::expect];
    if (!beast::iequals(expect, "100-continue")) return;
    static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
    beast::error_code ec;
    asio::write(stream, asio::buffer(kContinue.data(), kContinue.size()), ec);
    if (ec) broken = true;
  }

  // The body is done: all of its Content-Length read past the parser, or the parser done.
  bool bodyDone() const { return rawLeft ? *rawLeft == 0 : parser->is_done(); }
  std::optional<uint64_t> bodyLeft() const {
    if (rawLeft) return rawLeft;
    auto left = parser->content_length_remaining();
    return left ? std::optional<uint64_t>(*left) : std::nullopt;
  }

  Result<size_t> readSome(char* out, size_t size) {
    if (bodyDone() || size == 0) return size_t{0};
    sendContinueIfAsked();
    auto& body = parser->get().body();
    body.data = out;
    body.size = size;
    // A body of a known length comes from the socket straight into `out`, in reads as large as
    // the caller's, once the parser has handed on the bytes it read with the header: one copy
    // and most system calls less than through the parser's buffer.
    if (!rawLeft && !parser->chunked() && parser->content_length_remaining()) {
      if (buffer.size() == 0) {
        rawLeft = *parser->content_length_remaining();
      } else {
        beast::error_code ec;
        buffer.consume(parser->put(buffer.data(), ec));
        if (ec == http::error::need_buffer) ec = {};
        if (ec) return bodyFailed(ec);
        if (body.size < size) return size - body.size;
      }
    }
    if (rawLeft) {
      beast::error_code ec;
      size_t n = stream.read_some(asio::buffer(out, std::min<uint64_t>(size, *rawLeft)), ec);
      // The socket's end before the body's is a body cut short, as the parser would say.
      if (ec == asio::error::eof) ec = http::error::partial_message;
      if (ec) return bodyFailed(ec);
      *rawLeft -= n;
      transferred += n;
      return n;
    }
    // Beast reads as much as the buffer has room for: without room, a large body would come
    // in 512-byte reads.
    if (buffer.capacity() < kBodyReadSize) buffer.reserve(kBodyReadSize);
    beast::error_code ec;
    http::read(stream, buffer, *parser, ec);
    if (ec == http::error::need_buffer) ec = {};
    if (ec) return bodyFailed(ec);
    transferred += size - body.size;
    return size - body.size;
  }

  std::unexpected<Error> bodyFailed(const beast::error_code& ec) {
    broken = true;
    // The parser's own errors (bad chunk framing, a body cut short by a half-close) are the
    // client's mistake; anything from the socket means nobody is listening any more.
    bodyFault = ec.category() == http::make_error_code(http::error::bad_chunk).category() ||
                        ec == http::error::partial_message
                    ? BodyError::Kind::malformed
                    : BodyError::Kind::clientGone;
    return fail(ec.message());
  }

  // Reads and drops a small rest of the body, so the connection can serve the next request.
  bool drain() {
    if (bodyDone()) return true;
    auto length = bodyLeft();
    if (!length || *length > kDrainLimit) return false;
    char scratch[8192];
    while (!bodyDone()) {
      auto got = readSome(scratch, sizeof scratch);
      if (!got || *got == 0) return bodyDone();
    }
    return true;
  }

  bool decideKeepAlive() {
    keepAlive = !broken && request().keep_alive() && drain();
    return keepAlive;
  }

  // Sends a closing error reply before any handler ran.
  void sendClosing(unsigned status, std::string_view text) {
    auto reply = closingReply(status, text, serverFields);
    beast::error_code ec;
    asio::write(stream, asio::buffer(reply), ec);
    if (ec) broken = true;
  }

  // Ends the sending side and reads what the client still sends, briefly, so that closing
  // with unread data does not reset the connection before the client has read the reply.
  void lingerClose() {
    beast::error_code ec;
    socket().shutdown(Socket::shutdown_send, ec);
    stream.limitReads(Clock::now() + kLingerTime, kLingerTime);
    char scratch[8192];
    size_t total = 0;
    while (!ec && total < kLingerBytes) total += stream.read_some(asio::buffer(scratch), ec);
  }
};

// ---- HttpRequest ---------------------------------------------------------------------------

std::string_view HttpRequest::method() const { return connection_.request().method_string(); }

std::string_view HttpRequest::target() const { return connection_.request().target(); }

std::string_view HttpRequest::path() const {
  auto t = target();
  return t.substr(0, t.find('?'));
}

std::string_view HttpRequest::query() const {
  auto t = target();
  auto q = t.find('?');
  return q == std::string_view::npos ? std::string_view() : t.substr(q + 1);
}

std::string_view HttpRequest::pathValue(std::string_view name) const {
  for (const auto& [key, value] : pathValues_)
    if (key == name) return value;
  return {};
}

std::string_view HttpRequest::header(std::string_view name) const {
  return connection_.request()[name];
}

bool HttpRequest::hasHeader(std::string_view name) const {
  return connection_.request().find(name) != connection_.request().end();
}

std::optional<uint64_t> HttpRequest::contentLength() const {
  auto length = connection_.parser->content_length();
  if (!length) return std::nullopt;
  return *length;
}

std::expected<std::string, BodyError> HttpRequest::readBody(size_t limit) {
  auto tooLarge = [&] {
    return std::unexpected(BodyError{BodyError::Kind::tooLarge,
                                     fmt::format("request body larger than {} bytes", limit)});
  };
  std::string body;
  if (auto length = contentLength()) {
    if (*length > limit) return tooLarge();
    body.reserve(*length);
  }
  char chunk[64 * 1024];
  for (;;) {
    auto got = connection_.readSome(chunk, sizeof chunk);
    if (!got)
      return std::unexpected(BodyError{connection_.bodyFault.value_or(BodyError::Kind::clientGone),
                                       got.error().message});
    if (*got == 0) break;
    if (body.size() + *got > limit) return tooLarge();
    body.append(chunk, *got);
  }
  return body;
}

Result<size_t> HttpRequest::readSome(char* out, size_t size) {
  return connection_.readSome(out, size);
}

bool HttpRequest::bodyDone() const { return connection_.bodyDone(); }

const std::string& HttpRequest::requestId() const { return connection_.requestId; }

bool HttpRequest::clientGone() const {
  if (connection_.broken) return true;
  char byte;
  ssize_t n =
      ::recv(connection_.stream.socket().native_handle(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
  if (n > 0) return false;  // a pipelined request
  if (n == 0) return true;  // the client's end is closed
  return errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR;
}

bool HttpRequest::overUnixSocket() const { return connection_.unixSocket; }

// ---- HttpResponse --------------------------------------------------------------------------

void HttpResponse::send(unsigned status, std::string_view contentType, std::string body,
                        const Headers& headers) {
  if (connection_.responded) return;
  connection_.responded = true;
  http::response<http::string_body> reply{static_cast<http::status>(status),
                                          connection_.request().version()};
  if (!contentType.empty()) reply.set(http::field::content_type, contentType);
  for (const auto& [name, value] : headers) reply.set(name, value);
  connection_.stamp(reply);
  connection_.transferred += body.size();
  reply.body() = std::move(body);
  reply.keep_alive(connection_.decideKeepAlive());
  reply.prepare_payload();
  beast::error_code ec;
  http::write(connection_.stream, reply, ec);
  if (ec) connection_.broken = true;  // the client went away; nothing more to do
}

void HttpResponse::sendText(unsigned status, std::string_view text, const Headers& headers) {
  std::string body(text);
  body += '\n';
  Headers all{{"X-Content-Type-Options", "nosniff"}};
  all.insert(all.end(), headers.begin(), headers.end());
  send(status, "text/plain; charset=utf-8", std::move(body), all);
}

bool HttpResponse::start(unsigned status, const Headers& headers, uint64_t length) {
  if (connection_.responded) return false;
  connection_.responded = true;
  http::response<http::empty_body> reply{static_cast<http::status>(status),
                                         connection_.request().version()};
  for (const auto& [name, value] : headers) reply.set(name, value);
  connection_.stamp(reply);
  reply.content_length(length);
  reply.keep_alive(connection_.decideKeepAlive());
  http::response_serializer<http::empty_body> serializer{reply};
  beast::error_code ec;
  http::write_header(connection_.stream, serializer, ec);
  if (ec) connection_.broken = true;
  return !ec;
}

bool HttpResponse::startUnbounded(unsigned status, const Headers& headers) {
  if (connection_.responded) return false;
  connection_.responded = true;
  connection_.keepAlive = false;
  http::response<http::empty_body> reply{static_cast<http::status>(status),
                                         connection_.request().version()};
  for (const auto& [name, value] : headers) reply.set(name, value);
  connection_.stamp(reply);
  reply.keep_alive(false);  // no length: the end of the body is the end of the connection
  http::response_serializer<http::empty_body> serializer{reply};
  beast::error_code ec;
  http::write_header(connection_.stream, serializer, ec);
  if (ec) connection_.broken = true;
  return !ec;
}

bool HttpResponse::write(std::string_view chunk) {
  if (connection_.broken) return false;
  connection_.transferred += chunk.size();
  beast::error_code ec;
  asio::write(connection_.stream, asio::buffer(chunk.data(), chunk.size()), ec);
  if (ec) connection_.broken = true;
  return !ec;
}

Status HttpResponse::writeFile(int fd, uint64_t length, std::string_view name) {
  auto lost = [&] {
    connection_.broken = true;
    return fail("write to client: connection lost");
  };
  if (connection_.broken) return lost();
  // Non-blocking while the body goes out, so every wait for the client is a bounded poll; the
  // descriptor's own mode comes back after.
  const int socket = connection_.socket().native_handle();
  const int flags = ::fcntl(socket, F_GETFL);
  if (flags < 0 || ::fcntl(socket, F_SETFL, flags | O_NONBLOCK) != 0) return lost();
  struct Restore {
    int socket, flags;
    ~Restore() { ::fcntl(socket, F_SETFL, flags); }
  } restore{socket, flags};

  // Through a buffer that stays in the processor's cache rather than by sendfile(2): the client
  // then copies bytes that are still in the cache out of the socket, where sendfile would hand
  // it pages straight from memory, which on loopback makes the whole transfer slower.
  auto buffer = std::make_unique<char[]>(kFileBufferSize);
  for (uint64_t offset = 0; offset < length;) {
    ssize_t n = ::pread(fd, buffer.get(), std::min<uint64_t>(length - offset, kFileBufferSize),
                        static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(sysError("read", name));
    if (n == 0) return failf("read {}: file ended after {} of {} bytes", name, offset, length);
    for (std::string_view left(buffer.get(), static_cast<size_t>(n)); !left.empty();) {
      ssize_t sent = ::send(socket, left.data(), left.size(), MSG_NOSIGNAL);
      if (sent < 0 && errno == EINTR) continue;
      if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        if (!connection_.stream.waitWritable()) return lost();
        continue;
      }
      if (sent < 0) return lost();
      left.remove_prefix(static_cast<size_t>(sent));
    }
    offset += static_cast<uint64_t>(n);
  }
  return {};
}

bool HttpResponse::started() const { return connection_.responded; }

void HttpResponse::abort() { connection_.broken = true; }

// ---- HttpServer ----------------------------------------------------------------------------

Result<std::pair<std::string, std::string>> splitHostPort(std::string_view address) {
  auto missingPort = [&] { return failf("address {}: missing port in address", address); };
  if (!address.empty() && address.front() == '[') {
    auto close = address.find(']');
    if (close == std::string_view::npos)
      return failf("address {}: missing ']' in address", address);
    if (close + 1 >= address.size() || address[close + 1] != ':') return missingPort();
    return std::pair{std::string(address.substr(1, close - 1)),
                     std::string(address.substr(close + 2))};
  }
  auto colon = address.rfind(':');
  if (colon == std::string_view::npos) return missingPort();
  if (address.substr(0, colon).find(':') != std::string_view::npos)
    return failf("address {}: too many colons in address", address);
  return std::pair{std::string(address.substr(0, colon)), std::string(address.substr(colon + 1))};
}

HttpServer::HttpServer(std::string address, Limits limits)
    : address_(std::move(address)),
      limits_(limits),
      startThread_([](std::function<void()> run) { std::thread(std::move(run)).detach(); }),
      ioc_(std::make_unique<asio::io_context>()) {}

HttpServer::~HttpServer() {
  stop();
  // Connection threads use this object until they end.
  std::unique_lock lock(mu_);
  idle_.wait(lock, [&] { return running_ == 0; });
}

void HttpServer::route(std::string path, RouteHandler handler) {
  routes_.add(std::move(path), std::move(handler));
}

Result<Listener> HttpServer::listenTcp() {
  auto parts = splitHostPort(address_);
  if (!parts) return fail(wrap("listen tcp", parts.error()));
  auto [host, portText] = *parts;
  int port = -1;
  auto [end, ec] = std::from_chars(portText.data(), portText.data() + portText.size(), port);
  if (ec != std::errc() || end != portText.data() + portText.size() || port < 0 || port > 65535)
    return failf("listen tcp: address {}: invalid port", address_);

  asio::io_context& ioc = *ioc_;
  tcp::endpoint endpoint;
  if (host.empty()) {
    endpoint = tcp::endpoint(tcp::v6(), static_cast<unsigned short>(port));
  } else {
    tcp::resolver resolver(ioc);
    beast::error_code rec;
    auto found = resolver.resolve(host, portText, rec);
    if (rec || found.empty())
      return failf("listen tcp: lookup {}: {}", host, rec ? rec.message() : "no such host");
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
  if (!aec && endpoint.address().is_v6()) acceptor.set_option(asio::ip::v6_only(false), aec);
  if (!aec) acceptor.set_option(asio::socket_base::reuse_address(true), aec);
  if (!aec) acceptor.bind(endpoint, aec);
  if (!aec) acceptor.listen(asio::socket_base::max_listen_connections, aec);
  if (aec) return failf("listen tcp {}: bind: {}", address_, aec.message());
  // The address actually bound: with port 0 the one the system chose.
  auto bound = acceptor.local_endpoint();
  auto boundHost = bound.address().to_string();
  if (bound.address().is_v6()) boundHost = "[" + boundHost + "]";
  Listener listener{.name = fmt::format("{}:{}", boundHost, bound.port()), .port = bound.port()};
  listener.fd = acceptor.release(aec);
  if (aec) return failf("listen tcp {}: {}", address_, aec.message());
  return listener;
}

Result<std::vector<Listener>> HttpServer::openListeners() {
  if (address_ == kSystemdListen) return passedSockets();
  if (address_.starts_with(kUnixPrefix)) {
    auto listener = listenUnix(address_.substr(kUnixPrefix.size()), socketMode_);
    if (!listener) return fail(listener.error());
    return std::vector{std::move(*listener)};
  }
  auto listener = listenTcp();
  if (!listener) return fail(listener.error());
  return std::vector{std::move(*listener)};
}

Error HttpServer::serve() {
  auto listeners = openListeners();
  if (!listeners) return listeners.error();
  // Made by this server, so removed again; a socket file someone put in its place stays.
  auto closeAll = [&] {
    for (const auto& listener : *listeners) {
      ::close(listener.fd);
      struct stat now {};
      if (!listener.ownedPath.empty() && ::lstat(listener.ownedPath.c_str(), &now) == 0 &&
          now.st_dev == listener.ownedDevice && now.st_ino == listener.ownedInode)
        ::unlink(listener.ownedPath.c_str());
    }
  };
  for (const auto& listener : *listeners)
    if (!listener.unixSocket) {
      boundPort_ = listener.port;
      break;
    }
  {
    std::lock_guard lock(mu_);
    if (stopped_) {
      closeAll();
      return Error{std::string(kServerClosed), ErrorKind::serverClosed};
    }
    for (const auto& listener : *listeners) listenFds_.push_back(listener.fd);
  }
  bool passed = address_ == kSystemdListen;
  for (const auto& listener : *listeners)
    logf("Listening on {}{}", listener.name, passed ? " (passed by systemd)" : "");
  std::vector<std::thread> others;
  for (size_t i = 1; i < listeners->size(); ++i)
    others.emplace_back([this, &listener = (*listeners)[i]] { acceptOn(listener); });
  acceptOn(listeners->front());
  for (auto& thread : others) thread.join();
  {
    std::lock_guard lock(mu_);
    listenFds_.clear();
  }
  closeAll();
  return Error{std::string(kServerClosed), ErrorKind::serverClosed};
}

void HttpServer::acceptOn(const Listener& listener) {
  sockaddr_storage bound{};
  socklen_t length = sizeof bound;
  ::getsockname(listener.fd, reinterpret_cast<sockaddr*>(&bound), &length);
  const asio::generic::stream_protocol protocol(bound.ss_family,
                                                listener.unixSocket ? 0 : IPPROTO_TCP);
  for (;;) {
    int accepted = ::accept4(listener.fd, nullptr, nullptr, SOCK_CLOEXEC);
    {
      std::lock_guard lock(mu_);
      if (stopped_) {
        if (accepted >= 0) ::close(accepted);
        return;
      }
    }
    if (accepted < 0) {
      // Out of descriptors and the like: back off briefly, as a busy server would.
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      continue;
    }
    ++accepted_;
    beast::error_code cec;
    Socket socket(*ioc_);
    socket.assign(protocol, accepted, cec);
    if (cec) {
      ::close(accepted);
      continue;
    }
    if (!listener.unixSocket) socket.set_option(tcp::no_delay(true), cec);
    bool full = false;
    {
      std::lock_guard lock(mu_);
      full = open_.size() >= limits_.maxConnections;
    }
    if (full) {
      noteRefusal(HttpRefusal::connectionLimit);
      noteRefused("too many open connections");
      refuseConnection(socket, 503, "Service unavailable", replyHeaders_);
      continue;
    }
    auto connection = std::make_shared<HttpConnection>(std::move(socket), listener.unixSocket,
                                                       limits_.transferTimeout, replyHeaders_);
    {
      std::lock_guard lock(mu_);
      open_.insert(connection);
      ++running_;
    }
    try {
      startThread_([this, connection] {
        serveConnection(connection);
        forget(connection);
        std::lock_guard lock(mu_);
        if (--running_ == 0) idle_.notify_all();
      });
    } catch (const std::system_error& e) {
      // Out of threads (a process limit): this client is turned away, the server goes on.
      {
        std::lock_guard lock(mu_);
        open_.erase(connection);
        if (--running_ == 0) idle_.notify_all();
      }
      noteRefusal(HttpRefusal::threadLimit);
      noteRefused(fmt::format("cannot start a connection thread: {}", e.what()));
      refuseConnection(connection->socket(), 503, "Service unavailable", replyHeaders_);
    }
  }
}

size_t HttpServer::openConnections() const {
  std::lock_guard lock(mu_);
  return open_.size();
}

void HttpServer::noteRefused(std::string_view why) {
  std::lock_guard lock(refusalMu_);
  ++refusedSinceLog_;
  auto now = Clock::now();
  if (lastRefusalLog_ != Clock::time_point{} && now - lastRefusalLog_ < kRefusalLogInterval) return;
  logf("HTTP server refused {} connection(s) with 503: {}", refusedSinceLog_, why);
  lastRefusalLog_ = now;
  refusedSinceLog_ = 0;
}

void HttpServer::serveConnection(std::shared_ptr<HttpConnection> connection) {
  auto& stream = connection->stream;
  bool first = true;
  for (;;) {
    // A new connection's header is due within the header timeout; a kept-alive one may first
    // sit idle for the idle timeout (unless the next request is already buffered).
    if (!first && connection->buffer.size() == 0 && !stream.waitReadable(limits_.idleTimeout))
      return;
    first = false;
    stream.limitReads(Clock::now() + limits_.headerTimeout, limits_.headerTimeout);
    connection->parser.emplace();
    connection->parser->header_limit(limits_.headerLimit);
    connection->parser->body_limit(boost::none);
    connection->responded = false;
    connection->continueSent = false;
    connection->keepAlive = false;
    connection->bodyFault.reset();
    connection->rawLeft.reset();
    connection->transferred = 0;

    beast::error_code ec;
    http::read_header(stream, connection->buffer, *connection->parser, ec);
    if (ec) {
      // A malformed, oversized or too slow header gets a reply; a closed or reset socket, or
      // one that never sent a byte, gets nothing.
      bool gone = ec == http::error::end_of_stream || ec == asio::error::eof ||
                  ec == asio::error::connection_reset || ec == asio::error::broken_pipe;
      if (gone || !connection->parser->got_some()) return;
      if (ec == http::error::header_limit) {
        noteRefusal(HttpRefusal::headerTooLarge);
        connection->sendClosing(431, "Request Header Fields Too Large");
      } else if (ec == beast::error::timeout) {
        noteRefusal(HttpRefusal::headerTimeout);
        connection->sendClosing(408, "Request Timeout");
      } else
        connection->sendClosing(400, "Bad Request");
      if (!connection->broken) connection->lingerClose();
      return;
    }
    // HTTP/1.1 requires exactly one Host field.
    const auto& header = connection->request();
    if (header.version() >= 11 && header.count(http::field::host) != 1) {
      connection->sendClosing(400, "Bad Request");
      if (!connection->broken) connection->lingerClose();
      return;
    }
    connection->requestId = requestIdFor(header[kRequestIdHeader]);
    // A handler reading the body may wait for each byte up to the transfer timeout.
    stream.limitReads(Clock::time_point::max(), limits_.transferTimeout);

    HttpRequest request(*connection);
    HttpResponse response(*connection);
    if (!guard_ || guard_(request, response)) {
      auto route = routes_.find(request.path());
      if (!route) {
        response.sendText(404, "404 page not found");
      } else {
        request.setPathValues(std::move(route->values));
        (*route->handler)(request, response);
      }
    }
    // What a large request body or reply took is free again now.
    noteLargeBuffer(connection->transferred);
    // A handler that wrote nothing (its client went away mid-body) ends the connection.
    if (!response.started() || connection->broken) return;
    if (!connection->keepAlive) {
      connection->lingerClose();
      return;
    }
  }
}

void HttpServer::forget(const std::shared_ptr<HttpConnection>& connection) {
  beast::error_code ignored;
  connection->socket().shutdown(Socket::shutdown_both, ignored);
  std::lock_guard lock(mu_);
  open_.erase(connection);
  connection->socket().close(ignored);
}

Status HttpServer::stop() {
  std::lock_guard lock(mu_);
  if (stopped_) return {};
  stopped_ = true;
  // shutdown(2) wakes the threads blocked in accept and read; they then close their sockets.
  for (int fd : listenFds_) ::shutdown(fd, SHUT_RDWR);
  for (const auto& connection : open_) ::shutdown(connection->socket().native_handle(), SHUT_RDWR);
  return {};
}

}  // namespace brovik
