#include "http.h"

#include <fmt/format.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>

namespace brovik::client::detail {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

// Whole accessibility trees of large pages come back in one reply.
constexpr std::uint64_t kMaxBodyBytes = 512ull << 20;

std::string describe(std::chrono::milliseconds timeout) {
  if (timeout.count() % 1000 == 0) return fmt::format("{} seconds", timeout.count() / 1000);
  return fmt::format("{} ms", timeout.count());
}

// The asynchronous chain of one request; every step reports into `failure` or `done`.
struct Exchange {
  Exchange(asio::io_context& ioc, const HttpRequest& request)
      : resolver(ioc), stream(ioc), request(request) {}

  void fail(const char* stage, beast::error_code ec) {
    failure = fmt::format("{}: {}", stage, ec.message());
    finished = true;
  }

  void start(const std::string& host, const std::string& port) {
    resolver.async_resolve(
        host, port, [this](beast::error_code ec, tcp::resolver::results_type endpoints) {
          if (ec) return fail("resolve", ec);
          stream.async_connect(endpoints, [this](beast::error_code ec, const tcp::endpoint&) {
            if (ec) return fail("connect", ec);
            http::async_write(stream, message, [this](beast::error_code ec, std::size_t) {
              if (ec) return fail("write", ec);
              readHeader();
            });
          });
        });
  }

  void readHeader() {
    parser.body_limit(kMaxBodyBytes);
    http::async_read_header(stream, buffer, parser, [this](beast::error_code ec, std::size_t) {
      if (ec) return fail("read", ec);
      if (parser.get().result_int() != 200 && !request.readBodyOnError) {
        finished = true;
        return;
      }
      http::async_read(stream, buffer, parser, [this](beast::error_code ec, std::size_t) {
        if (ec) return fail("read", ec);
        finished = true;
      });
    });
  }

  tcp::resolver resolver;
  beast::tcp_stream stream;
  const HttpRequest& request;
  http::request<http::string_body> message;
  beast::flat_buffer buffer;
  http::response_parser<http::string_body> parser;
  std::string failure;
  bool finished = false;
};

}  // namespace

Result<HttpReply> roundTrip(std::string_view host, int port, std::string_view serverURL,
                            const HttpRequest& request, std::chrono::milliseconds timeout) {
  auto failed = [&](std::string_view what) {
    return std::unexpected(
        Error{fmt::format("{} {}{}: {}", request.method, serverURL, request.target, what)});
  };
  try {
    asio::io_context ioc;
    Exchange exchange(ioc, request);
    auto& message = exchange.message;
    message.method_string(request.method);
    message.target(request.target);
    message.version(11);
    // An IPv6 literal may come bare or in brackets: the resolver wants it bare, the header
    // bracketed.
    std::string_view bare = host;
    if (bare.size() > 2 && bare.front() == '[' && bare.back() == ']') {
      bare = bare.substr(1, bare.size() - 2);
    }
    const bool ipv6 = bare.find(':') != std::string_view::npos;
    message.set(http::field::host,
                ipv6 ? fmt::format("[{}]:{}", bare, port) : fmt::format("{}:{}", bare, port));
    message.set(http::field::user_agent, "brovik-client");
    message.keep_alive(false);
    if (!request.body.empty()) {
      message.set(http::field::content_type, request.contentType);
      message.body() = request.body;
    }
    message.prepare_payload();

    exchange.start(std::string(bare), std::to_string(port));
    // One deadline for the whole exchange. Leaving before the handlers ran is safe: they are
    // destroyed, not called, when `ioc` goes away.
    ioc.run_for(timeout);
    if (!exchange.finished)
      return failed(fmt::format("request timed out after {}", describe(timeout)));
    if (!exchange.failure.empty()) return failed(exchange.failure);
    auto& reply = exchange.parser.get();
    return HttpReply{reply.result_int(), std::move(reply.body())};
  } catch (const std::exception& e) {
    return failed(e.what());
  }
}

}  // namespace brovik::client::detail
