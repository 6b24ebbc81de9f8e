#include "http.h"

#include <fmt/format.h>

#include <array>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace brovik::client::detail {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using unix_socket = asio::local::stream_protocol;

// Whole accessibility trees of large pages come back in one reply. A sink takes any size.
constexpr std::uint64_t kMaxBodyBytes = 512ull << 20;
// Files move through one buffer of this size; nothing holds a whole file.
constexpr std::size_t kChunkBytes = 256 << 10;

std::string_view bareHost(std::string_view host) {
  if (host.size() > 2 && host.front() == '[' && host.back() == ']')
    return host.substr(1, host.size() - 2);
  return host;
}

// 30000 ms reads "30 seconds", while 1500 ms stays "1500 ms" rather than being rounded.
std::string describe(std::chrono::milliseconds timeout) {
  if (timeout.count() % 1000 == 0) return fmt::format("{} seconds", timeout.count() / 1000);
  return fmt::format("{} ms", timeout.count());
}

// At most this many idle connections stay open per pool; more are closed when given back.
constexpr std::size_t kMaxIdle = 8;

// A TCP or Unix connection with its own event loop, so that any thread may run its next
// request; `buffer` holds what was read past the last reply.
template <class Stream>
struct Connection {
  asio::io_context ioc;
  Stream stream{ioc};
  beast::flat_buffer buffer;
};

}  // namespace

struct Pool {
  std::mutex mu;
  std::vector<std::unique_ptr<Connection<beast::tcp_stream>>> tcp;
  std::vector<std::unique_ptr<Connection<unix_socket::socket>>> unix;

  template <class Stream>
  auto& idle() {
    if constexpr (std::is_same_v<Stream, beast::tcp_stream>) {
      return tcp;
    } else {
      return unix;
    }
  }
  template <class Stream>
  std::unique_ptr<Connection<Stream>> take() {
    std::lock_guard lock(mu);
    auto& list = idle<Stream>();
    if (list.empty()) return nullptr;
    auto connection = std::move(list.back());
    list.pop_back();
    return connection;
  }
  template <class Stream>
  void giveBack(std::unique_ptr<Connection<Stream>> connection) {
    std::lock_guard lock(mu);
    auto& list = idle<Stream>();
    if (list.size() < kMaxIdle) list.push_back(std::move(connection));
  }
};

std::shared_ptr<Pool> newPool() { return std::make_shared<Pool>(); }

namespace {

// The asynchronous chain of one request over a TCP or Unix `Stream`; every step reports into
// `failure` or `finished`.
template <class Stream>
struct Exchange {
  Exchange(Connection<Stream>& connection, const HttpRequest& request)
      : stream(connection.stream),
        buffer(connection.buffer),
        request(request),
        fileLeft(request.fileSize) {}

  void fail(const char* stage, beast::error_code ec) {
    finish(fmt::format("{}: {}", stage, ec.message()));
  }

  // An empty text means success, so a failure has to bring a non-empty one. finished is set in
  // both cases and tells an ended chain from one cut off by the deadline.
  void finish(std::string what = {}, ErrorKind kind = ErrorKind::transport) {
    failure = std::move(what);
    failureKind = kind;
    finished = true;
  }

  // The connection is made (or failed): the request goes out.
  void connected(beast::error_code ec) {
    if (ec) return fail("connect", ec);
    http::async_write_header(stream, serializer, [this](beast::error_code ec, std::size_t) {
      if (ec) return failWrite(ec);
      writeBytes(request.body, [this] { writeFile(); });
    });
  }

  template <class Next>
  void writeBytes(std::string_view bytes, Next next) {
    if (bytes.empty()) return next();
    asio::async_write(stream, asio::buffer(bytes.data(), bytes.size()),
                      [this, next](beast::error_code ec, std::size_t) {
                        if (ec) return failWrite(ec);
                        next();
                      });
  }

  // The daemon runs a request only once it has all of it, so a write that failed left nothing
  // run.
  void failWrite(beast::error_code ec) {
    unanswered = true;
    fail("write", ec);
  }

  void writeFile() {
    // Without a file fileLeft starts at 0, so the null stream pointer is never touched. A 300 KiB
    // file takes two rounds, 262144 bytes and then 45056, before the trailer goes out.
    if (fileLeft == 0) return writeBytes(request.trailer, [this] { readHeader(); });
    request.file->read(chunk.data(),
                       std::streamsize(std::min<std::uint64_t>(fileLeft, chunk.size())));
    const auto got = static_cast<std::size_t>(request.file->gcount());
    // Content-Length has already promised the full size, so a file that runs dry cannot be
    // completed and the exchange ends.
    if (got == 0) return finish("reading the file: it ended before its size", ErrorKind::localFile);
    fileLeft -= got;
    // The next read into chunk waits for this write to complete; earlier it would overwrite bytes
    // still being sent.
    writeBytes(std::string_view(chunk.data(), got), [this] { writeFile(); });
  }

  void readHeader() {
    if (request.sink) {
      parser.body_limit(boost::none);
    } else {
      parser.body_limit(kMaxBodyBytes);
    }
    http::async_read_header(stream, buffer, parser, [this](beast::error_code ec, std::size_t) {
      if (ec) {
        // Closed or reset before a byte of the reply. The daemon closes a kept connection only
        // between requests (idle timeout, restart), so on a reused connection this means the
        // request came too late to be read, not that it ran and its reply was lost.
        unanswered = !parser.got_some() && buffer.size() == 0 &&
                     (ec == http::error::end_of_stream || ec == asio::error::eof ||
                      ec == asio::error::connection_reset || ec == asio::error::broken_pipe);
        return fail("read", ec);
      }
      const unsigned status = parser.get().result_int();
      if (status != 200 && !request.readBodyOnError) return finish();
      toSink = request.sink && status == 200;
      if (toSink) {
        if (auto opened = request.sink->open(); !opened)
          return finish(opened.error().message, ErrorKind::localFile);
      }
      readBody();
    });
  }

  void readBody() {
    if (parser.is_done()) return finish();
    auto& body = parser.get().body();
    // The body's pointer and room are set anew for each read, because the parser moves them on as
    // it fills the chunk.
    body.data = chunk.data();
    body.size = chunk.size();
    http::async_read_some(stream, buffer, parser, [this](beast::error_code ec, std::size_t) {
      // need_buffer only says that the chunk is full. Its bytes are handed on below and reading
      // continues with the whole chunk free again.
      if (ec == http::error::need_buffer) ec = {};
      if (ec) return fail("read", ec);
      // size now holds the room left over: 262000 left of 262144 means 144 bytes arrived.
      const std::string_view got(chunk.data(), chunk.size() - parser.get().body().size);
      if (toSink) {
        if (auto written = request.sink->write(got); !written)
          return finish(written.error().message, ErrorKind::localFile);
      } else {
        replyBody.append(got);
      }
      readBody();
    });
  }

  // The reply is read whole and the connection may carry another request.
  bool reusable() const {
    return finished && failure.empty() && parser.is_done() && parser.get().keep_alive();
  }

  std::optional<tcp::resolver> resolver;  // of a TCP exchange
  Stream& stream;
  beast::flat_buffer& buffer;
  const HttpRequest& request;
  http::request<http::empty_body> message;
  http::request_serializer<http::empty_body> serializer{message};
  std::uint64_t fileLeft;
  std::array<char, kChunkBytes> chunk{};
  http::response_parser<http::buffer_body> parser;
  bool toSink = false;
  std::string replyBody;
  std::string failure;
  ErrorKind failureKind = ErrorKind::transport;
  bool finished = false;
  bool unanswered = false;  // it failed with no byte of the reply in and nothing run
};

// Runs one request: on a kept connection of `to.pool`, or on a new one that `connect` opens.
template <class Stream, class Connect>
Result<HttpReply> exchangeOver(const Endpoint& to, const HttpRequest& request,
                               std::chrono::milliseconds timeout, Connect connect) {
  auto failed = [&](std::string_view what, ErrorKind kind = ErrorKind::transport) {
    return std::unexpected(Error{
        .message = fmt::format("{} {}{}: {}", request.method, to.serverURL, request.target, what),
        .kind = kind});
  };
  try {
    http::request<http::empty_body> message;
    message.method_string(request.method);
    message.target(request.target);
    message.version(11);
    if (!to.socketPath.empty()) {
      message.set(http::field::host, "localhost");  // what curl --unix-socket sends
    } else {
      // An IPv6 literal may come bare or in brackets: the header wants it bracketed.
      std::string_view bare = bareHost(to.host);
      const bool ipv6 = bare.find(':') != std::string_view::npos;
      message.set(http::field::host, ipv6 ? fmt::format("[{}]:{}", bare, to.port)
                                          : fmt::format("{}:{}", bare, to.port));
    }
    message.set(http::field::user_agent, "brovik-client");
    if (!to.token.empty())
      message.set(http::field::authorization, fmt::format("Bearer {}", to.token));
    if (!request.session.empty()) message.set("X-Brovik-Session", request.session);
    message.keep_alive(to.pool != nullptr);
    const std::uint64_t length =
        request.body.size() + (request.file ? request.fileSize : 0) + request.trailer.size();
    if (length > 0) {
      message.set(http::field::content_type, request.contentType);
      message.content_length(length);
    }

    // One deadline for the whole request, a retry included.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // A file cannot be sent again, so its request never takes a connection that may be stale.
    auto connection = to.pool && !request.file ? to.pool->take<Stream>() : nullptr;
    for (;;) {
      const bool reused = connection != nullptr;
      if (!reused) connection = std::make_unique<Connection<Stream>>();
      auto exchange = std::make_unique<Exchange<Stream>>(*connection, request);
      exchange->message = message;
      if (reused) {
        exchange->connected({});
      } else {
        connect(connection->ioc, *exchange);
      }
      // Leaving before the handlers ran is safe: they are destroyed, not called, when the
      // connection (and its loop) goes away.
      connection->ioc.restart();
      connection->ioc.run_until(deadline);
      if (!exchange->finished)
        return failed(fmt::format("request timed out after {}", describe(timeout)));
      // Only a reused connection is retried, and only once: the daemon may have closed it
      // while it sat idle.
      if (reused && exchange->unanswered) {
        exchange.reset();
        connection.reset();
        continue;
      }
      if (!exchange->failure.empty()) return failed(exchange->failure, exchange->failureKind);
      const auto& head = exchange->parser.get();
      HttpReply reply{head.result_int(), std::move(exchange->replyBody),
                      std::string(head["X-Brovik-Error-Kind"])};
      if (to.pool && exchange->reusable()) {
        exchange.reset();
        to.pool->giveBack(std::move(connection));
      }
      return reply;
    }
  } catch (const std::exception& e) {
    return failed(e.what());
  }
}

}  // namespace

Result<HttpReply> roundTrip(const Endpoint& to, const HttpRequest& request,
                            std::chrono::milliseconds timeout) {
  if (!to.socketPath.empty()) {
    unix_socket::endpoint where{std::string(to.socketPath)};
    return exchangeOver<unix_socket::socket>(
        to, request, timeout, [&where](asio::io_context&, Exchange<unix_socket::socket>& exchange) {
          exchange.stream.async_connect(
              where, [&exchange](beast::error_code ec) { exchange.connected(ec); });
        });
  }
  // The resolver wants an IPv6 literal bare.
  const std::string host(bareHost(to.host)), port = std::to_string(to.port);
  return exchangeOver<beast::tcp_stream>(
      to, request, timeout, [&](asio::io_context& ioc, Exchange<beast::tcp_stream>& exchange) {
        exchange.resolver.emplace(ioc);
        exchange.resolver->async_resolve(
            host, port, [&exchange](beast::error_code ec, tcp::resolver::results_type endpoints) {
              if (ec) return exchange.fail("resolve", ec);
              exchange.stream.async_connect(
                  endpoints, [&exchange](beast::error_code ec, const tcp::endpoint&) {
                    // The header and the body go in separate writes: without this the body
                    // waits for the ACK of the header, which a kept connection delays ~40 ms.
                    beast::error_code ignored;
                    if (!ec) exchange.stream.socket().set_option(tcp::no_delay(true), ignored);
                    exchange.connected(ec);
                  });
            });
      });
}

}  // namespace brovik::client::detail
